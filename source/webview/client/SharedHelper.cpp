/*
 * Keeps a process-wide table of running helpers by serial, shared by views that have the same
 * executable and DISPLAY value. acquireHelper reuses an open matching helper or starts a new one.
 * releaseHelper removes a view and either ends the helper or arms a WarmTimer that ends it later
 * if it is still unused. endHelper takes the helper out of the table, closes its pipes and passes
 * the process on to be reaped. The table is a singleton deleted at JUCE shutdown, which ends every
 * remaining helper.
 */
#include "webview/client/SharedHelper.h"

#include "webview/client/WebViewLog.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

namespace overdeck::webview
{
namespace
{
// Defaults to two minutes. setSharedHelperWarmTime clamps negative values to zero, and zero ends
// an idle helper at once.
int warmTimeMs = 120000;
juce::uint64 lastSerial = 0;

/** The helpers new views may join, by serial. Ends them all when JUCE shuts down (the
    host unloads the plug-in), while the message thread and its timers still exist. */
class RunningHelpers final : private juce::DeletedAtShutdown
{
public:
    ~RunningHelpers() override
    {
        // Moves the table out before ending the helpers, because endHelper erases from bySerial;
        // the local copy also keeps each helper alive during its end.
        const auto helpers = std::exchange (bySerial, {});
        for (const auto& [serial, helper] : helpers)
            endHelper (*helper);

        // The message queue goes next: no helper's end may be reported into it any more.
        forgetHelperExitReports();
        clearSingletonInstance();
    }

    std::map<juce::uint64, std::shared_ptr<SharedHelper>> bySerial;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RunningHelpers)
};

JUCE_IMPLEMENT_SINGLETON (RunningHelpers)

juce::String keyOf (const juce::File& executable)
{
    const char* display = std::getenv ("DISPLAY");
    // For example, /x/helper with DISPLAY ":0" gives "/x/helper\n:0". When DISPLAY is unset, the
    // part after the newline is empty.
    return executable.getFullPathName() + "\n" + (display != nullptr ? display : "");
}

class WarmTimer final : public juce::Timer
{
public:
    explicit WarmTimer (juce::uint64 serialIn) :
        serial (serialIn) {}

    void timerCallback() override
    {
        stopTimer();
        // Ending the helper destroys this timer: do it outside its own callback.
        juce::MessageManager::callAsync ([s = serial]
                                         {
            // Ends the helper only if it is still in the table and no view has joined it during
            // the wait.
            if (auto helper = findHelper (s); helper != nullptr && helper->views.empty())
            {
                logLine ("[WebViewWrapper] Ending the idle web view helper");
                endHelper (*helper);
            } });
    }

private:
    juce::uint64 serial;
};
} // namespace

std::shared_ptr<SharedHelper> acquireHelper (const juce::File& executable, bool& startedNow, juce::String& error)
{
    auto& running = RunningHelpers::getInstance()->bySerial;
    const auto key = keyOf (executable);
    startedNow = false;

    for (auto& [serial, helper] : running)
    {
        // A matching helper whose connection has closed is passed over, and a new one is started
        // instead.
        if (helper->key == key && helper->connection.isOpen())
        {
            // A view joining a warm helper stops its countdown.
            if (helper->warmTimer != nullptr)
                helper->warmTimer->stopTimer();
            return helper;
        }
    }

    const auto started = startHelper (executable);
    if (started.pid < 0)
    {
        error = started.error;
        return nullptr;
    }

    auto helper = std::make_shared<SharedHelper>();
    // Serials start at 1 and are not reused within the process, so a stale serial cannot match a
    // newer helper.
    helper->serial = ++lastSerial;
    helper->key = key;
    helper->path = executable.getFullPathName();
    helper->pid = started.pid;
    helper->connection.open (started.fd);
    helper->output.open (started.stderrFd);
    running[helper->serial] = helper;
    startedNow = true;
    return helper;
}

std::shared_ptr<SharedHelper> findHelper (juce::uint64 serial)
{
    auto* instance = RunningHelpers::getInstanceWithoutCreating();
    if (instance == nullptr)
        return nullptr;

    const auto found = instance->bySerial.find (serial);
    return found != instance->bySerial.end() ? found->second : nullptr;
}

void releaseHelper (SharedHelper& helper, juce::uint64 viewSerial)
{
    helper.views.erase (std::remove (helper.views.begin(), helper.views.end(), viewSerial), helper.views.end());

    if (! helper.views.empty())
        return;

    // Ends the helper at once when the warm time is zero, the connection is gone, or the helper is
    // no longer in the table.
    if (warmTimeMs <= 0 || ! helper.connection.isOpen() || findHelper (helper.serial) == nullptr)
    {
        endHelper (helper);
        return;
    }

    // One timer per helper, created on first idle and restarted with the full warm time each time
    // it becomes idle again.
    if (helper.warmTimer == nullptr)
        helper.warmTimer = std::make_unique<WarmTimer> (helper.serial);
    helper.warmTimer->startTimer (warmTimeMs);
}

void retireHelper (SharedHelper& helper)
{
    if (auto* instance = RunningHelpers::getInstanceWithoutCreating())
        instance->bySerial.erase (helper.serial);
}

void endHelper (SharedHelper& helper)
{
    // Keeps the helper alive while it is taken out of the table.
    const auto keep = findHelper (helper.serial);
    retireHelper (helper);

    helper.ended = true;
    helper.warmTimer.reset();
    helper.connection.close();
    helper.output.close();
    // The pid is reset to -1 as it is handed over, so the helper no longer reports a process id.
    endHelperProcess (std::exchange (helper.pid, -1));
}

void setSharedHelperWarmTime (int milliseconds)
{
    warmTimeMs = juce::jmax (0, milliseconds);
}
} // namespace overdeck::webview
