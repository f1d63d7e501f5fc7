#pragma once

/**
    Ignores X11 protocol errors while it exists. A plug-in runs under the host's X error
    handler, which may be Xlib's default that ends the process; tearing down an embedded
    window whose client (the web view helper) is already gone raises BadWindow errors that
    must not reach it. The requests made under the guard are flushed to the server and
    answered before it ends, so their errors are ignored too. Message thread only.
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
