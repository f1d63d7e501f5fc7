/*
 * Sets an environment variable for its lifetime, then restores the earlier value or removes the
 * variable if there was none. Copying is deleted so that restore runs once.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

/** Sets an environment variable for the scope, restoring what it was. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameIn, const juce::String& value) :
        name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = juce::String (old);
        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    /* Only the pointer is stored, so the caller's string must outlive this object. */
    const char* name;
    std::optional<juce::String> previous;
};
