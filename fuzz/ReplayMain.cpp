#include "FuzzTarget.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <iostream>

// Stands in for libFuzzer's driver where there is none: runs every file given, or every
// file in every folder given, through the fuzz target once.
int main (int argc, char** argv)
{
    int replayed = 0;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File argument (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        auto files = argument.isDirectory() ? argument.findChildFiles (juce::File::findFiles, false)
                                            : juce::Array<juce::File> { argument };
        files.sort();

        for (const auto& file : files)
        {
            juce::MemoryBlock bytes;
            if (! file.loadFileAsData (bytes))
            {
                std::cerr << "cannot read " << file.getFullPathName() << "\n";
                return 1;
            }

            LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
            ++replayed;
        }
    }

    std::cout << "replayed " << replayed << " inputs\n";
    return replayed > 0 ? 0 : 1;
}
