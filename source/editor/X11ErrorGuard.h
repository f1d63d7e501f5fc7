#pragma once

/**
    Ignores X11 protocol errors while it exists. A plug-in runs under the host's X error
    handler, which may be Xlib's default that ends the process; tearing down an embedded
    window whose client (the web view helper) is already gone raises BadWindow errors that
    must not reach it. Message thread only.
*/
class ScopedX11ErrorsIgnored
{
public:
    ScopedX11ErrorsIgnored();
    ~ScopedX11ErrorsIgnored();

    ScopedX11ErrorsIgnored (const ScopedX11ErrorsIgnored&) = delete;
    ScopedX11ErrorsIgnored& operator= (const ScopedX11ErrorsIgnored&) = delete;

private:
    void* previousHandler = nullptr;
};
