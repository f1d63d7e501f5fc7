/*
 * Chooses which copy of the web app the editor opens: the index.html shipped beside the plug-in
 * binary, a remote page whose favicon answers a probe, or a fallback page. Probes run either on
 * the caller's thread (probeRemote, used by chooseAddress) or on one background thread that groups
 * waiting callers by base and answers them on the message thread. The remote base lives in a
 * file-level variable that setBaseUrl replaces.
 */
#include "editor/WebAppAddress.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
juce::String configuredBaseUrl = OVERDECK_WEBAPP_BASE_URL;

bool connect (juce::WebInputStream& stream)
{
    stream.withConnectionTimeout (2000).withNumRedirectsToFollow (0);
    // Any connection without an error counts as an answer; no status code is examined.
    return stream.connect (nullptr) && ! stream.isError();
}

juce::URL probeAddress (const juce::String& baseUrl)
{
    return juce::URL (baseUrl + "/favicon.ico");
}

/**
    Runs the probes off the callers' threads, one base at a time, on one thread started when
    needed. It is joined when this library is unloaded or the process exits; a probe still
    out is cancelled then.
*/
class BackgroundProbes
{
public:
    ~BackgroundProbes()
    {
        // stopping is set under the lock so that run() leaves its loop after the probe in
        // progress, which cancel() cuts short; the lock is released before join because run() must
        // retake it to finish.
        std::unique_lock<std::mutex> lock (mutex);
        stopping = true;
        if (current != nullptr)
            current->cancel();
        lock.unlock();

        if (thread.joinable())
            thread.join();
    }

    void probe (const juce::String& baseUrl, std::function<void (bool)> onAnswer)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Callers for a base already waiting, or being probed right now, join its list and get
        // that same probe's answer.
        waiting[baseUrl].push_back (std::move (onAnswer));

        if (! running)
        {
            // A thread that cleared running may not have returned yet; assigning over a joinable
            // std::thread would call std::terminate.
            if (thread.joinable())
                thread.join(); // it has finished its last probe
            running = true;
            thread = std::thread ([this]
                                  { run(); });
        }
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (! stopping && ! waiting.empty())
        {
            // The map is ordered, so the lowest pending base is probed next, not the oldest
            // request.
            const auto baseUrl = waiting.begin()->first;
            juce::WebInputStream stream (probeAddress (baseUrl), false);
            // Published under the lock so the destructor can cancel it; the connect then runs
            // unlocked, so probe() callers never wait up to two seconds for the lock.
            current = &stream;
            lock.unlock();

            const bool answered = connect (stream);

            lock.lock();
            current = nullptr;
            // Taken only after the probe, so callers added during it are answered too.
            auto callers = std::move (waiting[baseUrl]);
            waiting.erase (baseUrl);

            juce::MessageManager::callAsync ([callers = std::move (callers), answered]
                                             {
                for (const auto& onAnswer : callers)
                    onAnswer (answered); });
        }

        // Cleared under the lock: a probe() arriving after this starts a new thread.
        running = false;
    }

    std::mutex mutex;
    std::map<juce::String, std::vector<std::function<void (bool)>>> waiting;
    juce::WebInputStream* current = nullptr;
    bool running = false;
    bool stopping = false;
    std::thread thread;
};
} // namespace

juce::String WebAppAddress::getBaseUrl()
{
    return configuredBaseUrl;
}

void WebAppAddress::setBaseUrl (const juce::String& newBaseUrl)
{
    configuredBaseUrl = newBaseUrl;
}

juce::File WebAppAddress::findLocalWebApp (const juce::File& pluginBinary)
{
    const auto relative = "Resources/WebApp/index.html";
    // For .../X.vst3/Contents/arch/X.so this checks Contents/Resources/WebApp/index.html first,
    // then arch/Resources/WebApp/index.html.
    for (const auto& contents : { pluginBinary.getParentDirectory().getParentDirectory(), pluginBinary.getParentDirectory() })
    {
        const auto index = contents.getChildFile (relative);
        if (index.existsAsFile())
            return index;
    }
    return {};
}

juce::String WebAppAddress::getLocalWebAppUrl (const juce::String& baseUrl, const juce::File& pluginBinary, juce::int64 timeMillis)
{
    const auto index = findLocalWebApp (pluginBinary);
    if (index != juce::File())
        return "file://" + index.getFullPathName();

    if (baseUrl.isNotEmpty())
        return baseUrl + "/?fallback=1&v=" + juce::String (timeMillis);

    const juce::String page = "<!doctype html><html><head><meta charset='utf-8'><title>Overdeck</title></head>"
                              "<body style='background:#111;color:#ddd;font:16px sans-serif;padding:48px'>"
                              "<h1>Overdeck</h1><p>The web app is missing from this installation "
                              "(Resources/WebApp/index.html was not found beside the plug-in). "
                              "Reinstall the plug-in to pick scales and chords here; host automation keeps working.</p>"
                              "</body></html>";
    // The page is escaped into a data URL, so it needs no file at all.
    return "data:text/html;charset=utf-8," + juce::URL::addEscapeChars (page, false);
}

bool WebAppAddress::probeRemote (const juce::String& baseUrl)
{
    juce::WebInputStream stream (probeAddress (baseUrl), false);
    return connect (stream);
}

void WebAppAddress::probeRemoteInBackground (const juce::String& baseUrl, std::function<void (bool answered)> onAnswer)
{
    // One prober for the process, destroyed, and its thread joined, at exit or unload.
    static BackgroundProbes probes;
    probes.probe (baseUrl, std::move (onAnswer));
}

bool WebAppAddress::shouldProbe (const juce::String& baseUrl, const juce::String& localUiSetting)
{
    // Any other value, empty included, keeps the probe.
    return baseUrl.isNotEmpty() && localUiSetting != "1";
}

juce::String WebAppAddress::addressAfterProbe (const juce::String& baseUrl, const juce::File& pluginBinary, bool answered, juce::int64 timeMillis)
{
    if (answered)
        return baseUrl + "/?v=" + juce::String (timeMillis);

    return getLocalWebAppUrl (baseUrl, pluginBinary, timeMillis);
}

juce::String WebAppAddress::chooseAddress (const juce::String& baseUrl, const juce::File& pluginBinary,
                                           const juce::String& localUiSetting, juce::int64 timeMillis)
{
    if (! shouldProbe (baseUrl, localUiSetting))
        return getLocalWebAppUrl (baseUrl, pluginBinary, timeMillis);

    // Blocks the calling thread for up to the two-second connection timeout.
    return addressAfterProbe (baseUrl, pluginBinary, probeRemote (baseUrl), timeMillis);
}
