/*
 * Builds the fixed-size list of scales the block picks from for a random-scale trigger. Each id is
 * copied into a plain array with its root and class marker key worked out here, so the audio
 * thread only reads values.
 */
#include "processor/PageState.h"

#include "engine/ScaleModel.h"

bool ScaleChoices::from (const juce::StringArray& ids, ScaleChoices& result, juce::String& refusal)
{
    // For example, 65 ids against a capacity of 64 refuse the whole list.
    if (ids.size() > capacity)
    {
        refusal = juce::String (ids.size()) + " scales are more than the " + juce::String (capacity) + " the trigger takes";
        return false;
    }

    ScaleChoices built;
    for (const auto& id : ids)
    {
        const auto bytes = id.getNumBytesAsUTF8();
        if (bytes > (size_t) ScalePick::maxIdBytes)
        {
            refusal = "a scale id of " + juce::String ((int) bytes) + " bytes is longer than " + juce::String (ScalePick::maxIdBytes);
            return false;
        }

        // The size check above keeps count within capacity. An id of at most 47 bytes in a zeroed
        // 48-byte array always stays terminated.
        auto& pick = built.scales[(size_t) built.count++];
        pick.valid = true;
        pick.root = ScaleModel::parseRoot (id);
        const auto hostScaleIndex = ScaleModel::hostScaleIndexOfToken (ScaleModel::parseClassToken (id));
        // Masked to 0..127 so it is a MIDI key; -1 means the class has no marker.
        pick.markerKey = hostScaleIndex >= 0 ? (hostScaleIndex & 0x7f) : -1;
        std::memcpy (pick.id.data(), id.toRawUTF8(), bytes);
    }

    // Assigned only once every id has passed, so a refused list leaves result as it was.
    result = built;
    return true;
}
