#pragma once

#include <cstdint>
#include <string>
#include <vector>

/**
    Writes a saved-state block byte by byte from the binary value-tree layout, without
    any JUCE code: the type name as NUL-terminated UTF-8, a compressed int property
    count, each property as NUL-terminated name + compressed int size + var bytes, and a
    compressed int child count. A compressed int is one byte holding the number of
    little-endian bytes that follow (0x80 set for a negative number), then those bytes.
*/
class StateBytes
{
public:
    explicit StateBytes (const std::string& typeName = "VeltraneState") { text (typeName); }

    /** The property count; call once, before the properties (any count may be claimed). */
    StateBytes& count (std::int64_t numProperties)
    {
        compressedInt (numProperties);
        return *this;
    }

    StateBytes& intProperty (const std::string& name, std::int32_t value)
    {
        text (name);
        compressedInt (5);
        bytes.push_back (1);
        for (int i = 0; i < 4; ++i)
            bytes.push_back ((std::uint8_t) (((std::uint32_t) value >> (8 * i)) & 0xff));
        return *this;
    }

    StateBytes& textProperty (const std::string& name, const std::string& value)
    {
        text (name);
        compressedInt ((std::int64_t) value.size() + 2); // marker + text + NUL
        bytes.push_back (5);
        text (value);
        return *this;
    }

    /** A property with any var bytes after its name (size, marker, payload). */
    StateBytes& rawProperty (const std::string& name, const std::vector<std::uint8_t>& varBytes)
    {
        text (name);
        bytes.insert (bytes.end(), varBytes.begin(), varBytes.end());
        return *this;
    }

    /** The child count that ends the tree. */
    std::vector<std::uint8_t> finish (std::int64_t numChildren = 0)
    {
        compressedInt (numChildren);
        return bytes;
    }

    static std::vector<std::uint8_t> compressedIntBytes (std::int64_t value)
    {
        auto magnitude = (std::uint32_t) (value < 0 ? -value : value);
        std::vector<std::uint8_t> out { 0 };
        while (magnitude > 0)
        {
            out.push_back ((std::uint8_t) (magnitude & 0xff));
            magnitude >>= 8;
        }
        out[0] = (std::uint8_t) ((out.size() - 1) | (value < 0 ? 0x80 : 0));
        return out;
    }

private:
    void text (const std::string& value)
    {
        bytes.insert (bytes.end(), value.begin(), value.end());
        bytes.push_back (0);
    }

    void compressedInt (std::int64_t value)
    {
        const auto encoded = compressedIntBytes (value);
        bytes.insert (bytes.end(), encoded.begin(), encoded.end());
    }

    std::vector<std::uint8_t> bytes;
};
