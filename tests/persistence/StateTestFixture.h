/*
 * Gives each persistence test a processor on two fake MIDI ports, with restore and save helpers
 * that exchange blocks as plain byte vectors.
 */
#pragma once

#include "processor/PluginProcessor.h"
#include "support/FakeMidiDevices.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

/** A processor on two fake devices, restored from and saved to plain bytes. */
class StateTestFixture : public ::testing::Test
{
protected:
    std::shared_ptr<FakeMidiDevices> devices = makeFakeDevices ({ { "port-1", "Synth" }, { "port-2", "Keys" } });
    VeltraneProcessor processor { devices };

    /* The size is narrowed to int, the type setStateInformation takes. */
    void restore (const Bytes& bytes) { processor.setStateInformation (bytes.data(), (int) bytes.size()); }

    Bytes save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto* data = static_cast<const std::uint8_t*> (block.getData());
        return Bytes (data, data + block.getSize());
    }
};
