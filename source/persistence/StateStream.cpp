/*
 * Reads a saved binary value-tree block into SavedProperties while treating every byte as
 * untrusted. A TreeReader cursor walks the block: read takes the type name, a compressed property
 * count, then name / value pairs. Each value is kept under its name when the name is a fixed key,
 * or under a family and index when the name is a numbered stem plus a decimal suffix; other names
 * are dropped. Every read is bounded by the bytes left, reads past the end give zeros, malformed
 * UTF-8 is replaced, and array nesting is capped. The getters then convert only the kept values.
 */
#include "persistence/StateStream.h"

#include "common/UntrustedText.h"
#include "common/Utf8Text.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace StateStream
{
namespace
{
// The var markers of JUCE's binary var stream.
enum VarMarker : juce::uint8
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

// At this depth readVar stops recursing and jumps to the block's end, so at most 17 readVar calls
// are ever nested.
constexpr int maxArrayDepth = 16;

/** Text from stream bytes: ends at the first NUL; malformed UTF-8 becomes U+FFFD, so no
    malformed sequence ever reaches juce::String. */
juce::String textFromBytes (const juce::uint8* bytes, size_t numBytes)
{
    // Cutting at the first NUL before decoding makes "ab\0cd" read as "ab".
    const auto* nul = static_cast<const juce::uint8*> (std::memchr (bytes, 0, numBytes));
    if (nul != nullptr)
        numBytes = (size_t) (nul - bytes);

    std::string clean;
    bool wasClean = true;

    for (size_t i = 0; i < numBytes;)
    {
        const auto length = Utf8Text::sequenceLength (bytes + i, numBytes - i);

        // The valid prefix is copied only at the first bad sequence, so a fully valid text never
        // builds a second buffer.
        if (length == 0 && wasClean)
        {
            clean.assign (reinterpret_cast<const char*> (bytes), i);
            wasClean = false;
        }

        if (length == 0)
        {
            // Each byte that starts no valid sequence becomes one U+FFFD, written as its three
            // UTF-8 bytes, and scanning resumes at the next byte.
            clean += "\xef\xbf\xbd";
            ++i;
            continue;
        }

        if (! wasClean)
            clean.append (reinterpret_cast<const char*> (bytes + i), length);
        i += length;
    }

    if (wasClean)
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) numBytes);

    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}

/** The decimal index after a stem: digits only, no leading zero, fits in an int. */
int indexSuffix (const juce::String& name, int stemLength)
{
    const auto suffix = name.substring (stemLength);
    // Ten digits can still overflow an int: "9999999999" passes this check and is rejected by the
    // INT_MAX test below.
    if (suffix.isEmpty() || suffix.length() > 10 || ! suffix.containsOnly ("0123456789"))
        return -1;
    // A leading zero is refused so that "midiOutput01" and "midiOutput1" cannot both land on index
    // 1; "0" alone is accepted.
    if (suffix.length() > 1 && suffix[0] == '0')
        return -1;

    const auto value = suffix.getLargeIntValue();
    return value <= INT_MAX ? (int) value : -1;
}

bool isFixedKey (const juce::String& name)
{
    // The numbered stems are not in this list; they are matched by prefix in read.
    static const juce::StringArray keys { Keys::scaleName, Keys::root, Keys::paramScaleRoot, Keys::paramScaleClass,
                                          Keys::midiOutputCount, Keys::midiDeviceMapCount, Keys::midiOutputsSettings,
                                          Keys::chordName, Keys::chordRoot, Keys::chordPitchClasses,
                                          Keys::nextChordSettings, Keys::tablature, Keys::sketchpadNodes,
                                          Keys::sketchpadNodeIndex, Keys::playSettings, Keys::editorWidth,
                                          Keys::editorHeight, Keys::lastExportName };
    return keys.contains (name);
}
} // namespace

//==============================================================================
/** A cursor over the block with the read operations of JUCE's stream reader. Reads past
    the end give zeros and leave the cursor at the end, as a MemoryInputStream does. */
class TreeReader
{
public:
    TreeReader (const juce::uint8* d, size_t n) :
        data (d), size (n) {}

    bool isExhausted() const { return position >= size; }

    // At the end this returns 0 without moving, so callers see zeros rather than reading out of
    // bounds.
    juce::uint8 readByte() { return position < size ? data[position++] : 0; }

    juce::String readString()
    {
        const auto start = position;
        while (position < size && data[position] != 0)
            ++position;

        auto text = textFromBytes (data + start, position - start);
        if (position < size)
            ++position; // the terminating NUL
        return text;
    }

    int readCompressedInt()
    {
        // The low seven bits give the number of little-endian bytes and the top bit negates: 0x02
        // 0x2c 0x01 gives 300, and 0x81 0x05 gives -5.
        const auto sizeByte = readByte();
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (sizeByte == 0 || numBytes > 4)
            return 0;

        juce::uint32 magnitude = 0;
        if (! readLittleEndian (numBytes, magnitude))
            return 0;

        // Negation is done on the unsigned magnitude, so no signed overflow occurs before the
        // conversion.
        return (sizeByte & 0x80) != 0 ? (int) (0u - magnitude) : (int) magnitude;
    }

    juce::var readVar (int arrayDepth)
    {
        // The size counts the marker byte plus the payload; a size of zero or below yields a void
        // value and reads nothing more.
        const auto numBytes = readCompressedInt();
        if (numBytes <= 0)
            return {};

        switch (readByte())
        {
            case markerInt:
            {
                juce::uint32 bits = 0;
                readLittleEndian (4, bits);
                return (int) bits;
            }
            case markerInt64:
            {
                juce::uint64 bits = 0;
                readLittleEndian (8, bits);
                return (juce::int64) bits;
            }
            case markerBoolTrue: return true;
            case markerBoolFalse: return false;
            case markerDouble:
            {
                juce::uint64 bits = 0;
                readLittleEndian (8, bits);
                double value = 0.0;
                std::memcpy (&value, &bits, sizeof (value));
                // NaN is mapped to 0.0, so no NaN reaches the state.
                return std::isnan (value) ? 0.0 : value;
            }
            case markerString:
            {
                // The size minus the marker byte is the payload; take clips it to what is left, so
                // an oversized claim reads only the remaining bytes.
                const auto length = take ((size_t) numBytes - 1);
                return textFromBytes (data + position - length, length);
            }
            case markerBinary:
            {
                const auto length = take ((size_t) numBytes - 1);
                return juce::MemoryBlock (data + position - length, length);
            }
            case markerArray:
            {
                // The elements are read past but not kept: an array converts to no
                // text or number the state could use.
                if (arrayDepth >= maxArrayDepth)
                {
                    // Too deep: the rest of the block is abandoned, which also ends the caller's
                    // property loop.
                    position = size;
                    return juce::Array<juce::var>();
                }

                // Each element read consumes at least one byte until the block is exhausted, so a
                // huge claimed count costs no more than the block's size.
                for (auto remaining = readCompressedInt(); remaining > 0 && ! isExhausted(); --remaining)
                    readVar (arrayDepth + 1);

                return juce::Array<juce::var>();
            }
            default:
                // The payload of an unknown marker is skipped, so the next property name starts at
                // the right byte.
                take ((size_t) numBytes - 1);
                return {};
        }
    }

private:
    template <typename UInt>
    bool readLittleEndian (size_t numBytes, UInt& result)
    {
        // Because position never exceeds size, this subtraction cannot wrap. A short read moves to
        // the end and leaves the caller's zero in result.
        if (size - position < numBytes)
        {
            position = size;
            return false;
        }

        result = 0;
        for (size_t i = 0; i < numBytes; ++i)
            result |= (UInt) data[position + i] << (8 * i);
        position += numBytes;
        return true;
    }

    /** Skips up to numBytes, as many as are left; returns how many. */
    size_t take (size_t numBytes)
    {
        const auto length = juce::jmin (numBytes, size - position);
        position += length;
        return length;
    }

    const juce::uint8* data;
    size_t size;
    size_t position = 0;
};

//==============================================================================
std::optional<SavedProperties> SavedProperties::read (const void* data, size_t numBytes)
{
    // A null, empty or over-limit block is refused before any byte is looked at.
    if (data == nullptr || numBytes == 0 || numBytes > maxStateBytes)
        return std::nullopt;

    TreeReader reader (static_cast<const juce::uint8*> (data), numBytes);

    SavedProperties properties;
    properties.typeName = reader.readString();
    // A block that starts with a NUL gives an empty type name and therefore no tree.
    if (properties.typeName.isEmpty())
        return std::nullopt;

    // Every property takes at least one byte, so the loop ends with the block whatever
    // count the block claims. Children (the state has none) are not read.
    const auto numProperties = reader.readCompressedInt();
    for (int i = 0; i < numProperties && ! reader.isExhausted(); ++i)
    {
        const auto name = reader.readString();
        if (name.isEmpty())
            continue;

        auto value = reader.readVar (0);

        if (isFixedKey (name))
        {
            // A repeated name overwrites the earlier value.
            properties.named[name] = std::move (value);
            continue;
        }

        static const char* const stems[] = { Keys::midiOutput, Keys::midiDeviceId, Keys::midiDeviceName };
        // Fixed keys are matched first, so "midiOutputCount" is never taken for the midiOutput
        // stem. The first stem that matches decides: a bad suffix drops the property instead of
        // trying the other stems.
        for (int family = 0; family < 3; ++family)
        {
            const auto stemLength = (int) std::strlen (stems[family]);
            if (! name.startsWith (stems[family]))
                continue;

            const auto index = indexSuffix (name, stemLength);
            // Family positions follow the order of the Numbered enum; a repeated index overwrites.
            if (index >= 0)
                properties.numbered[family][index] = std::move (value);
            break;
        }
    }

    return properties;
}

bool SavedProperties::contains (const juce::String& name) const
{
    return named.find (name) != named.end();
}

juce::String SavedProperties::getText (const juce::String& name, const juce::String& fallback) const
{
    const auto found = named.find (name);
    return found != named.end() ? UntrustedText::toText (found->second) : fallback;
}

int SavedProperties::getInt (const juce::String& name, int fallback) const
{
    const auto found = named.find (name);
    // A void value or whitespace-only text gives the fallback, so " " returns the fallback while
    // "0" returns 0.
    if (found == named.end() || found->second.isVoid()
        || (found->second.isString() && found->second.toString().trim().isEmpty()))
        return fallback;
    return UntrustedText::toInt (found->second);
}

std::vector<std::pair<int, juce::var>> SavedProperties::getNumbered (Numbered family, int count) const
{
    std::vector<std::pair<int, juce::var>> values;
    // The map iterates by ascending index, so the first index at or above count ends the scan:
    // indices {0, 2, 7} with count 3 give 0 and 2, and a count of zero or less gives nothing.
    for (const auto& [index, value] : numbered[(int) family])
    {
        if (index >= count)
            break;
        values.emplace_back (index, value);
    }
    return values;
}
} // namespace StateStream
