#pragma once
// TEMPORARY shim until the common untrusted-text unit lands.
#include "persistence/StateStream.h"
namespace UntrustedJson
{
inline juce::var parse (const juce::String& text)
{
    if (! StateStream::jsonNestingWithin (text))
        return {};
    return juce::JSON::parse (text);
}
inline int toInt (const juce::var& value) { return StateStream::toInt (value); }
inline bool isObject (const juce::var& value) { return value.isObject() && ! value.isArray(); }
} // namespace UntrustedJson
