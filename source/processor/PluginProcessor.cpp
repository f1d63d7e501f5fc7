#include "PluginProcessor.h"

#include "../editor/PluginEditor.h"
#include "../persistence/BlockTap.h"
#include "../persistence/DiagLog.h"
#include "HostParameters.h"

VeltraneProcessor::VeltraneProcessor (std::shared_ptr<MidiDevices> devices)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", HostParameters::createLayout()),
      midiDevices (devices != nullptr ? std::move (devices) : MidiDevices::createSystemDevices()),
      worker (*this)
{
    // Reserved once so that queueing marker notes never allocates.
    pendingHostMidi.ensureSize ((size_t) pendingHostMidiCapacityBytes);
    scaleNameKeepAlive = scaleName;
    publishSketchpadSnapshot();

    const std::string rule (40, '=');
    DiagLog::log (rule);
    DiagLog::log ("PLUGIN INSTANCE CREATED - NEW SESSION");
    DiagLog::log (rule);

    scaleRootParam = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (HostParameters::scaleRoot));
    scaleClassParam = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (HostParameters::scaleClass));
    nextChordParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (HostParameters::nextChord));
    rndAdjacentParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (HostParameters::rndAdjacent));
    rndPivotParam = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (HostParameters::rndPivot));
    sketchpadNodeParam = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (HostParameters::sketchpadNode));

    if (auto* sketchpad = dynamic_cast<SketchpadNodeParameter*> (sketchpadNodeParam))
        sketchpad->processor.store (this);

    blockTap = BlockTap::createIfRequested (wrapperType);
}

VeltraneProcessor::~VeltraneProcessor()
{
    if (auto* sketchpad = dynamic_cast<SketchpadNodeParameter*> (sketchpadNodeParam))
        sketchpad->processor.store (nullptr);
}

const juce::String VeltraneProcessor::getName() const
{
    return "Overdeck-Beta-1.1.5";
}

bool VeltraneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* VeltraneProcessor::createEditor()
{
    return new VeltraneEditor (*this);
}

void VeltraneProcessor::waitForPendingWork()
{
    worker.waitUntilIdle();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeltraneProcessor();
}
