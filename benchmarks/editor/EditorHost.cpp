// A host process for the editor probes: two plug-in instances whose editors are opened and
// closed on command, each in a window of its own, with the real helper and local web app.
//
//   overdeck_editor_host <helper executable>
//
// Commands, one per line on standard input: "open N", "close N" (N is 1 or 2), "stalls",
// "quit". Editor 1's window is at (0, 0), editor 2's at (1440, 0). After each command it
// prints to standard error, beside the plug-in's own trace:
//   "[Host] opened N in T ms"   T: how long creating and showing the editor held the
//                               message thread
//   "[Host] closed N"
//   "[Host] longest stall S ms" S: the longest the message thread went without serving a
//                               1 ms timer since the last "stalls" (less that 1 ms)

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace
{
struct Instance
{
    VeltraneProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

void say (const std::string& text)
{
    std::fprintf (stderr, "[Host] %s\n", text.c_str());
    std::fflush (stderr);
}

/** How late a 1 ms timer comes: the message thread's longest stall. */
class StallWatch final : public juce::Timer
{
public:
    StallWatch() { startTimer (1); }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0)
            longest = juce::jmax (longest, now - last - 1.0);
        last = now;
    }

    double take() { return std::exchange (longest, 0.0); }

private:
    double last = 0, longest = 0;
};

StallWatch* stallWatch = nullptr;

void run (std::array<Instance, 2>& instances, const std::string& command)
{
    if (command == "stalls")
    {
        say ("longest stall " + juce::String (stallWatch->take(), 1).toStdString() + " ms");
        return;
    }

    const auto space = command.find (' ');
    const auto verb = command.substr (0, space);
    const int index = space == std::string::npos ? 0 : std::atoi (command.c_str() + space + 1);

    if (index < 1 || index > 2)
    {
        say ("unknown command: " + command);
        return;
    }

    auto& instance = instances[(size_t) index - 1];

    if (verb == "open" && instance.editor == nullptr)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        instance.editor.reset (instance.processor.createEditor());
        instance.editor->setName ("Overdeck editor " + juce::String (index));
        instance.editor->setTopLeftPosition (index == 1 ? 0 : 1440, 0);
        instance.editor->addToDesktop (0);
        instance.editor->setVisible (true);
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        say ("opened " + std::to_string (index) + " in " + juce::String (took, 1).toStdString() + " ms");
    }
    else if (verb == "close" && instance.editor != nullptr)
    {
        instance.editor.reset();
        say ("closed " + std::to_string (index));
    }
    else
    {
        say ("ignored: " + command);
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: overdeck_editor_host <helper executable>\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    setWebViewHelperExecutable (juce::File (argv[1]));

    {
        std::array<Instance, 2> instances;
        StallWatch watch;
        stallWatch = &watch;

        std::thread reader ([&instances]
                            {
            std::string line;
            while (std::getline (std::cin, line) && line != "quit")
                juce::MessageManager::callAsync ([&instances, line] { run (instances, line); });
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); }); });

        juce::MessageManager::getInstance()->runDispatchLoop();
        reader.join();

        for (auto& instance : instances)
            instance.editor.reset();
    }

    return 0;
}
