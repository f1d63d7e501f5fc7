#pragma once

/**
    Keeps X errors on JUCE's own display connection away from the host's X error handler
    while an editor exists.

    The embedded web view is a window of another process: by the time JUCE handles an event
    about it, the helper may have crashed or been restarted and the window be gone, and the
    requests JUCE then makes fail with BadWindow. A plug-in runs under the host's handler,
    or under Xlib's default one, and either may end the whole host on such an error (JUCE
    installs a forgiving handler only in its standalone apps). While at least one guard
    exists, errors on JUCE's connection are ignored; errors on every other connection go on
    to the handler that was installed before, so the host's own error handling is unchanged.

    When the last guard goes, the requests made so far are answered first, so that their
    errors are still ignored, and the previous handler is put back. If someone installed a
    handler over this one meanwhile, theirs stays in place and may still call this one, so
    the plug-in's library is then kept loaded. Message thread only.
*/
class X11EmbeddingErrorsIgnored
{
public:
    X11EmbeddingErrorsIgnored();
    ~X11EmbeddingErrorsIgnored();

    X11EmbeddingErrorsIgnored (const X11EmbeddingErrorsIgnored&) = delete;
    X11EmbeddingErrorsIgnored& operator= (const X11EmbeddingErrorsIgnored&) = delete;
};
