#include "webview/client/WebViewHost.h"

#include "common/UntrustedText.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    constexpr const char* userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                       "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 VeltranePlugin/1.0";

    constexpr int helperIpcFd = 3;
    constexpr double readyTimeoutMs = 15000.0;
    constexpr int sendTimeoutMs = 5000;
    constexpr size_t maxLineLength = 16u * 1024u * 1024u; // from the helper, page bodies included
    constexpr size_t maxReadPerCallback = 1u * 1024u * 1024u;

    //==============================================================================
    void logLine (const juce::String& text)
    {
        std::string line = text.toStdString();
        line += '\n';

        const char* data = line.data();
        size_t remaining = line.size();

        while (remaining > 0)
        {
            const auto written = ::write (STDERR_FILENO, data, remaining);

            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;

            data += written;
            remaining -= (size_t) written;
        }
    }

    //==============================================================================
    // Page message kinds, in registration order.
    enum Kind
    {
        midiOutputKind,
        scaleChangedKind,
        chordChangedKind,
        midiOutputsChangedKind,
        nextChordSettingsChangedKind,
        tablatureChangedKind,
        availableChordsChangedKind,
        availableScalesChangedKind,
        availablePivotModulationsChangedKind,
        sketchpadNodesChangedKind,
        sketchpadNodeSelectedKind,
        numKinds
    };

    struct KindInfo
    {
        const char* messageName;
        const char* receivedLog;   // followed by the body
        const char* registeredLog; // nullptr: the kind installs its handler on registration
    };

    const std::array<KindInfo, numKinds> kinds {{
        { "midiOutput", "[WebViewWrapper] MIDI output received: ", "[WebViewWrapper] MIDI output callback registered" },
        { "scaleChanged", "[WebViewWrapper] Scale changed: ", "[WebViewWrapper] Scale changed callback registered" },
        { "chordChanged", "[WebViewWrapper] Chord changed: ", "[WebViewWrapper] Chord changed callback registered" },
        { "midiOutputsChanged", "[WebViewWrapper] MIDI outputs changed: ", "[WebViewWrapper] MIDI outputs changed callback registered" },
        { "nextChordSettingsChanged", "[WebViewWrapper] Next chord settings changed: ", "[WebViewWrapper] Next chord settings callback registered" },
        { "tablatureChanged", "[WebViewWrapper] Tablature changed: ", "[WebViewWrapper] Tablature callback registered" },
        { "availableChordsChanged", "[WebViewWrapper] Available chords changed: ", "[WebViewWrapper] Available chords callback registered" },
        { "availableScalesChanged", "[WebViewWrapper] Available scales changed: ", "[WebViewWrapper] Available scales callback registered" },
        { "availablePivotModulationsChanged", "[WebViewWrapper] Available pivot modulations changed: ", "[WebViewWrapper] Available pivot modulations callback registered" },
        { "sketchpadNodesChanged", "[WebViewWrapper] Sketchpad nodes changed: ", nullptr },
        { "sketchpadNodeSelected", "[WebViewWrapper] Sketchpad node selected: ", nullptr },
    }};

    // The handlers every web view gets at creation; the sketchpad ones come with their
    // registration.
    constexpr int numHandlersAtCreation = availablePivotModulationsChangedKind + 1;

    int findKind (const juce::String& messageName)
    {
        for (int i = 0; i < numKinds; ++i)
            if (messageName == kinds[(size_t) i].messageName)
                return i;

        return -1;
    }

    //==============================================================================
    enum class CompletionKind
    {
        execute,
        evaluate,
        inject,
        userAgentProbe,
        midiTypeProbe,
        forceMidiEnable
    };

    struct Completion
    {
        CompletionKind kind;
        juce::String operation; // inject: its name
    };

    struct Registration
    {
        void* callback = nullptr;
        void* userData = nullptr;
    };
}

//==============================================================================
struct WebView
{
    juce::uint64 serial = 0;
    pid_t pid = -1;
    int fd = -1;
    bool fdRegistered = false;
    bool ready = false;

    unsigned long plugWindowId = 0;
    bool loading = true;
    bool hasUrl = false;
    juce::String url;

    std::string partialLine;
    bool discardingLine = false;
    std::deque<std::string> lines;

    int nextRequestId = 1;
    std::map<int, Completion> pending;
    std::set<juce::String> installedHandlers;
    std::vector<juce::Component::SafePointer<juce::AlertWindow>> dialogs;
};

namespace
{
    //==============================================================================
    // Process-wide state. The registries and the loaded set are used on the message
    // thread only; the live table is also read by threads that post scripts.

    juce::File helperExecutableOverride;

    std::map<const WebView*, std::array<Registration, numKinds>> registries;
    std::set<const WebView*> loadedWebViews;

    std::mutex liveMutex;
    std::unordered_map<juce::uint64, WebView*> liveBySerial;
    std::unordered_map<const WebView*, juce::uint64> liveByPointer;
    juce::uint64 lastSerial = 0;

    WebView* findLive (juce::uint64 serial)
    {
        std::lock_guard<std::mutex> lock (liveMutex);
        const auto found = liveBySerial.find (serial);
        return found != liveBySerial.end() ? found->second : nullptr;
    }

    juce::uint64 serialOf (const WebView* view)
    {
        std::lock_guard<std::mutex> lock (liveMutex);
        const auto found = liveByPointer.find (view);
        return found != liveByPointer.end() ? found->second : 0;
    }

    bool isLive (const WebView* view)
    {
        return view != nullptr && serialOf (view) != 0;
    }

    //==============================================================================
    juce::String environmentFolder (const char* variable, const char* fallbackBelowHome)
    {
        const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});

        if (juce::File::isAbsolutePath (value))
            return value;

        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome).getFullPathName();
    }

    juce::String websiteDataFolder()
    {
        return juce::File (environmentFolder ("XDG_DATA_HOME", ".local/share")).getChildFile ("Overdeck/WebView").getFullPathName();
    }

    juce::String websiteCacheFolder()
    {
        return juce::File (environmentFolder ("XDG_CACHE_HOME", ".cache")).getChildFile ("Overdeck/WebView").getFullPathName();
    }

    //==============================================================================
    pid_t spawnHelper (const juce::File& executable, int childFd)
    {
        std::string path = executable.getFullPathName().toStdString();
        std::string fdArgument = "--ipc-fd=" + std::to_string (helperIpcFd);
        std::string parentArgument = "--parent-pid=" + std::to_string ((long) getpid());
        char* argv[] = { path.data(), fdArgument.data(), parentArgument.data(), nullptr };

        // A GTK2 host's modules must not be loaded into the GTK3 helper.
        std::vector<char*> envp;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (std::strncmp (*entry, "GTK_MODULES=", 12) != 0 && std::strncmp (*entry, "GTK3_MODULES=", 13) != 0)
                envp.push_back (*entry);
        envp.push_back (nullptr);

        const pid_t pid = fork();

        if (pid != 0)
            return pid;

        // Child: async-signal-safe calls only until exec.
        if (childFd == helperIpcFd)
            fcntl (childFd, F_SETFD, 0);
        else if (dup2 (childFd, helperIpcFd) < 0)
            _exit (127);

        sigset_t none;
        sigemptyset (&none);
        sigprocmask (SIG_SETMASK, &none, nullptr);
        signal (SIGTERM, SIG_DFL);
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        syscall (SYS_close_range, (unsigned) helperIpcFd + 1, ~0u, 0u);

        execve (path.c_str(), argv, envp.data());
        _exit (127);
    }

    void endHelperProcess (pid_t pid)
    {
        if (pid <= 0)
            return;

        // The helper leaves as soon as its socket closes; give it a moment, then insist.
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            const pid_t result = waitpid (pid, nullptr, WNOHANG);

            if (result == pid || (result < 0 && errno == ECHILD))
                return;

            usleep (5000);
        }

        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }

    void closeConnection (WebView& view)
    {
        if (view.fdRegistered)
        {
            juce::LinuxEventLoop::unregisterFdCallback (view.fd);
            view.fdRegistered = false;
        }

        if (view.fd >= 0)
        {
            ::close (view.fd);
            view.fd = -1;
        }
    }

    //==============================================================================
    bool sendLine (WebView& view, const std::string& line)
    {
        if (view.fd < 0)
            return false;

        const char* data = line.data();
        size_t remaining = line.size();

        while (remaining > 0)
        {
            const auto written = ::send (view.fd, data, remaining, MSG_NOSIGNAL | MSG_DONTWAIT);

            if (written > 0)
            {
                data += written;
                remaining -= (size_t) written;
                continue;
            }

            if (written < 0 && errno == EINTR)
                continue;

            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            {
                pollfd pfd { view.fd, POLLOUT, 0 };
                if (poll (&pfd, 1, sendTimeoutMs) > 0)
                    continue;
            }

            logLine ("[WebViewWrapper] Lost the connection to the web view helper");
            closeConnection (view);
            return false;
        }

        return true;
    }

    void logCompletion (const Completion& completion, bool ok, const juce::String& text)
    {
        switch (completion.kind)
        {
            case CompletionKind::execute:
                logLine (ok ? "[WebViewWrapper] JavaScript result: " + text
                            : "[WebViewWrapper] JavaScript error: " + text);
                break;
            case CompletionKind::evaluate:
                if (! ok)
                    logLine ("[WebViewWrapper] evaluateJavaScript error: " + text);
                break;
            case CompletionKind::inject:
                logLine (ok ? "[WebViewWrapper] " + completion.operation + " success"
                            : "[WebViewWrapper] " + completion.operation + " error: " + text);
                break;
            case CompletionKind::userAgentProbe:
                logLine ("[WebViewWrapper] User Agent: " + (ok ? text : juce::String ("(null)")));
                break;
            case CompletionKind::midiTypeProbe:
                logLine ("[WebViewWrapper] requestMIDIAccess type: " + (ok ? text : juce::String ("(null)")));
                break;
            case CompletionKind::forceMidiEnable:
                logLine (ok ? juce::String ("[WebViewWrapper] Force MIDI enable executed")
                            : "[WebViewWrapper] Force MIDI enable error: " + text);
                break;
        }
    }

    void sendScript (WebView& view, const juce::String& script, Completion completion)
    {
        const int id = view.nextRequestId++;

        std::string line = "{\"type\":\"eval\",\"id\":" + std::to_string (id) + ",\"script\":";
        appendJsonStringLiteral (line, script);
        line += "}\n";

        view.pending[id] = completion;

        if (! sendLine (view, line))
        {
            view.pending.erase (id);
            logCompletion (completion, false, "the web view helper is not running");
        }
    }

    //==============================================================================
    // Messages from the helper

    bool toMidiByte (const juce::var& value, unsigned char& byte)
    {
        if (value.isInt() || value.isInt64())
        {
            byte = (unsigned char) (juce::uint64) (juce::int64) value; // modulo 256
            return true;
        }

        if (value.isDouble())
        {
            const double number = value;
            if (! std::isfinite (number))
                return false;

            double wrapped = std::fmod (std::trunc (number), 256.0);
            if (wrapped < 0)
                wrapped += 256.0;

            byte = (unsigned char) wrapped;
            return true;
        }

        if (value.isBool())
        {
            byte = (bool) value ? 1 : 0;
            return true;
        }

        return false;
    }

    void handlePageMessage (WebView& view, const juce::var& message)
    {
        const int kind = findKind (message["name"].toString());
        if (kind < 0)
            return;

        const auto bodyKind = message["kind"].toString();
        const auto& body = message["body"];
        const auto& info = kinds[(size_t) kind];

        const auto registration = [&view, kind]() -> Registration
        {
            const auto found = registries.find (&view);
            return found != registries.end() ? found->second[(size_t) kind] : Registration {};
        };

        if (kind == midiOutputKind)
        {
            auto* object = body.getDynamicObject();
            if (bodyKind != "object" || object == nullptr || ! object->hasProperty ("port") || ! object->hasProperty ("data"))
                return;

            const auto& port = object->getProperty ("port");
            const auto* data = object->getProperty ("data").getArray();

            // The shim always sends a text port and numeric bytes; anything else is dropped.
            if (! port.isString() || data == nullptr)
                return;

            std::vector<unsigned char> bytes;
            bytes.reserve ((size_t) data->size());

            for (const auto& element : *data)
            {
                unsigned char byte = 0;
                if (! toMidiByte (element, byte))
                    return;
                bytes.push_back (byte);
            }

            logLine (juce::String (info.receivedLog) + "port=" + port.toString() + ", data="
                     + juce::JSON::toString (object->getProperty ("data"), true));

            const auto entry = registration();
            if (entry.callback == nullptr)
                return;

            static const unsigned char noBytes = 0;
            const auto portText = port.toString();
            reinterpret_cast<WebViewMidiCallback> (entry.callback) (portText.toRawUTF8(),
                                                                     bytes.empty() ? &noBytes : bytes.data(),
                                                                     (int) bytes.size(), entry.userData);
            return;
        }

        juce::String text;

        if (bodyKind == "text" && body.isString())
        {
            text = body.toString();
            logLine (info.receivedLog + text);
        }
        else if (kind == sketchpadNodeSelectedKind && bodyKind == "none")
        {
            logLine (juce::String (info.receivedLog) + "(none)");
        }
        else
        {
            return;
        }

        const auto entry = registration();
        if (entry.callback != nullptr)
            reinterpret_cast<WebViewTextCallback> (entry.callback) (text.toRawUTF8(), entry.userData);
    }

    void answerDialog (juce::uint64 serial, int id, bool confirmed)
    {
        if (auto* view = findLive (serial))
            sendLine (*view, "{\"type\":\"dialogAnswer\",\"id\":" + std::to_string (id)
                                 + ",\"confirmed\":" + (confirmed ? "true" : "false") + "}\n");
    }

    void showDialog (WebView& view, int id, bool isConfirm, const juce::String& text)
    {
        auto* window = new juce::AlertWindow ({}, text, juce::MessageBoxIconType::NoIcon);
        window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        if (isConfirm)
            window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

        const auto serial = view.serial;
        view.dialogs.erase (std::remove_if (view.dialogs.begin(), view.dialogs.end(),
                                            [] (const auto& dialog) { return dialog == nullptr; }),
                            view.dialogs.end());
        view.dialogs.emplace_back (window);
        window->enterModalState (true,
                                 juce::ModalCallbackFunction::create ([serial, id] (int result)
                                                                      { answerDialog (serial, id, result == 1); }),
                                 true);
    }

    void handleNavigation (WebView& view, const juce::var& message)
    {
        const auto event = message["event"].toString();

        if (event == "started")
            logLine ("[WebViewWrapper] didStartProvisionalNavigation");
        else if (event == "committed")
            logLine ("[WebViewWrapper] didCommitNavigation");
        else if (event == "failed")
            logLine (((bool) message["provisional"] ? "[WebViewWrapper] didFailProvisionalNavigation: "
                                                    : "[WebViewWrapper] didFailNavigation: ")
                     + message["error"].toString());
        else if (event == "finished")
        {
            logLine ("[WebViewWrapper] didFinishNavigation - page loaded successfully!");
            loadedWebViews.insert (&view);
            sendScript (view, "navigator.userAgent", { CompletionKind::userAgentProbe, {} });
            sendScript (view, "typeof navigator.requestMIDIAccess", { CompletionKind::midiTypeProbe, {} });
            sendScript (view, overdeck::webview::getInjectedScript ("force-midi-enable"), { CompletionKind::forceMidiEnable, {} });
        }
    }

    void handleLine (WebView& view, const std::string& line)
    {
        juce::String text;
        if (! UntrustedText::readUtf8 (line.data(), line.size(), text))
            return;

        const auto message = UntrustedText::parseJson (text);
        if (! UntrustedText::isJsonObject (message))
            return;

        const auto type = message["type"].toString();

        if (type == "message")
            handlePageMessage (view, message);
        else if (type == "evalResult")
        {
            const auto found = view.pending.find ((int) message["id"]);
            if (found == view.pending.end())
                return;

            const auto completion = found->second;
            view.pending.erase (found);
            const bool ok = (bool) message["ok"];
            logCompletion (completion, ok, message[ok ? "result" : "error"].toString());
        }
        else if (type == "state")
        {
            view.loading = (bool) message["loading"];
            // WebKit reports an empty URL where there is none.
            view.url = message["uri"].toString();
            view.hasUrl = view.url.isNotEmpty();
        }
        else if (type == "nav")
            handleNavigation (view, message);
        else if (type == "log")
            logLine (message["text"].toString());
        else if (type == "ready" || type == "embedded")
        {
            view.plugWindowId = (unsigned long) (juce::int64) message["plug"];
            view.ready = true;
        }
        else if (type == "dialog")
            showDialog (view, (int) message["id"], message["kind"].toString() == "confirm", message["message"].toString());
    }

    /** Reads what the helper has sent; returns false at end of file. */
    bool readFromHelper (WebView& view)
    {
        char chunk[65536];
        size_t total = 0;

        while (view.fd >= 0 && total < maxReadPerCallback)
        {
            const auto count = ::recv (view.fd, chunk, sizeof (chunk), MSG_DONTWAIT);

            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (count <= 0)
                return false;

            total += (size_t) count;
            const char* data = chunk;
            const char* end = chunk + count;

            while (data < end)
            {
                const auto* newline = static_cast<const char*> (std::memchr (data, '\n', (size_t) (end - data)));
                const auto* segmentEnd = newline != nullptr ? newline : end;
                const auto segmentLength = (size_t) (segmentEnd - data);

                if (! view.discardingLine)
                {
                    if (view.partialLine.size() + segmentLength > maxLineLength)
                    {
                        logLine ("[WebViewWrapper] Dropped an oversized message from the web view helper");
                        view.discardingLine = true;
                        std::string().swap (view.partialLine);
                    }
                    else
                    {
                        view.partialLine.append (data, segmentLength);
                    }
                }

                if (newline != nullptr)
                {
                    if (! view.discardingLine && ! view.partialLine.empty())
                        view.lines.push_back (std::move (view.partialLine));

                    view.partialLine.clear();
                    view.discardingLine = false;
                }

                data = segmentEnd + (newline != nullptr ? 1 : 0);
            }
        }

        return true;
    }

    /** Handles queued lines one at a time; a callback may destroy the web view. */
    void processLines (juce::uint64 serial)
    {
        for (;;)
        {
            auto* view = findLive (serial);
            if (view == nullptr || view->lines.empty())
                return;

            const auto line = std::move (view->lines.front());
            view->lines.pop_front();
            handleLine (*view, line);
        }
    }

    void onHelperDisconnected (WebView& view)
    {
        logLine ("[WebViewWrapper] Web view helper exited");
        closeConnection (view);

        for (const auto& [id, completion] : view.pending)
            logCompletion (completion, false, "the web view helper is not running");

        view.pending.clear();
        view.loading = false;
    }

    void onHelperReadable (juce::uint64 serial)
    {
        auto* view = findLive (serial);
        if (view == nullptr)
            return;

        const bool open = readFromHelper (*view);
        processLines (serial);

        if (! open)
            if (auto* stillThere = findLive (serial))
                onHelperDisconnected (*stillThere);
    }

    //==============================================================================
    void freeWebView (WebView* view)
    {
        {
            std::lock_guard<std::mutex> lock (liveMutex);
            liveBySerial.erase (view->serial);
            liveByPointer.erase (view);
        }

        registries.erase (view);
        loadedWebViews.erase (view);

        for (auto& dialog : view->dialogs)
            if (auto* window = dialog.getComponent())
                window->exitModalState (0);

        closeConnection (*view);
        endHelperProcess (view->pid);
        delete view;
    }

    //==============================================================================
    void registerCallback (WebViewHandle view, int kind, void* callback, void* userData)
    {
        if (! isLive (view))
            return;

        registries[view][(size_t) kind] = { callback, userData };

        const auto& info = kinds[(size_t) kind];

        if (info.registeredLog != nullptr)
        {
            logLine (info.registeredLog);
            return;
        }

        const juce::String name (info.messageName);

        if (view->installedHandlers.count (name) != 0)
        {
            logLine ("[WebViewWrapper] " + name + " handler already registered");
            return;
        }

        view->installedHandlers.insert (name);
        std::string line = "{\"type\":\"addHandler\",\"name\":";
        appendJsonStringLiteral (line, name);
        line += "}\n";
        sendLine (*view, line);
    }

    //==============================================================================
    void runScript (WebViewHandle view, const juce::String& script, bool logScript)
    {
        if (! isLive (view))
            return;

        if (logScript)
            logLine ("[WebViewWrapper] executeJavaScript: " + script);

        sendScript (*view, script, { logScript ? CompletionKind::execute : CompletionKind::evaluate, {} });
    }

    void runScriptFromAnyThread (WebViewHandle view, const char* scriptUtf8, bool logScript)
    {
        if (view == nullptr || scriptUtf8 == nullptr)
            return;

        auto script = juce::String::fromUTF8 (scriptUtf8);

        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            runScript (view, script, logScript);
            return;
        }

        // Posted in call order; a web view destroyed in the meantime is not reached.
        const auto serial = serialOf (view);
        if (serial == 0)
            return;

        juce::MessageManager::callAsync ([serial, script, logScript]
        {
            if (auto* live = findLive (serial))
                runScript (live, script, logScript);
        });
    }

    void injectScript (WebViewHandle view, const char* scriptName, const char* operation, const char* logText)
    {
        if (! isLive (view))
            return;

        logLine (logText);
        sendScript (*view, overdeck::webview::getInjectedScript (scriptName), { CompletionKind::inject, operation });
    }

    void injectRestore (WebViewHandle view, const char* savedJsonUtf8, const char* scriptName,
                        const char* operation, const char* logPrefix)
    {
        if (! isLive (view) || savedJsonUtf8 == nullptr)
            return;

        const auto saved = juce::String::fromUTF8 (savedJsonUtf8);
        logLine (logPrefix + saved);

        if (! UntrustedText::isStrictJson (saved))
        {
            logLine ("[WebViewWrapper] " + juce::String (operation) + " skipped: the saved text is not valid JSON");
            return;
        }

        const auto script = overdeck::webview::fillScriptTemplate (overdeck::webview::getInjectedScript (scriptName),
                                                                    { { "VALUE", saved } });
        sendScript (*view, script, { CompletionKind::inject, operation });
    }
}

//==============================================================================
void setWebViewHelperExecutable (const juce::File& helperExecutable)
{
    helperExecutableOverride = helperExecutable;
}

juce::File getWebViewHelperExecutable()
{
    if (helperExecutableOverride != juce::File())
        return helperExecutableOverride;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("overdeck-webview-helper");
}

WebViewHandle createWebView (int width, int height, const char* urlUtf8)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto url = urlUtf8 != nullptr ? juce::String::fromUTF8 (urlUtf8) : juce::String();
    logLine ("[WebViewWrapper] createWebView called: " + juce::String (width) + "x" + juce::String (height)
             + ", url=" + (urlUtf8 != nullptr ? url : juce::String ("(null)")));

    const bool isLocalFile = urlUtf8 != nullptr && std::strncmp (urlUtf8, "file://", 7) == 0;

    if (isLocalFile)
    {
        logLine ("[WebViewWrapper] Using non-persistent data store for local file mode");
        // Only file-to-file access: the local app reads its scripts and data from beside
        // it. Universal access (reading any site) stays off.
        logLine ("[WebViewWrapper] Enabled allowFileAccessFromFileURLs");
    }
    else
    {
        logLine ("[WebViewWrapper] Using persistent data store for login persistence");
    }

    const auto executable = getWebViewHelperExecutable();
    if (! executable.existsAsFile())
    {
        logLine ("[WebViewWrapper] Web view helper not found: " + executable.getFullPathName());
        return nullptr;
    }

    int sockets[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        logLine ("[WebViewWrapper] Cannot create the web view connection: " + juce::String (std::strerror (errno)));
        return nullptr;
    }

    auto* view = new WebView();
    view->fd = sockets[0];
    view->pid = spawnHelper (executable, sockets[1]);
    ::close (sockets[1]);

    {
        std::lock_guard<std::mutex> lock (liveMutex);
        view->serial = ++lastSerial;
        liveBySerial[view->serial] = view;
        liveByPointer[view] = view->serial;
    }

    if (view->pid < 0)
    {
        logLine ("[WebViewWrapper] Cannot start the web view helper: " + juce::String (std::strerror (errno)));
        view->pid = -1;
        freeWebView (view);
        return nullptr;
    }

    // The request that builds the web view.
    std::string request = "{\"type\":\"create\",\"width\":" + std::to_string (width)
                          + ",\"height\":" + std::to_string (height) + ",\"url\":";
    appendJsonStringLiteral (request, url);
    request += ",\"userAgent\":";
    appendJsonStringLiteral (request, userAgent);
    request += std::string (",\"ephemeral\":") + (isLocalFile ? "true" : "false");
    request += std::string (",\"allowFileAccess\":") + (isLocalFile ? "true" : "false");
    request += ",\"dataDir\":";
    appendJsonStringLiteral (request, websiteDataFolder());
    request += ",\"cacheDir\":";
    appendJsonStringLiteral (request, websiteCacheFolder());
    request += ",\"scripts\":[{\"topFrameOnly\":true,\"source\":";
    appendJsonStringLiteral (request, overdeck::webview::getInjectedScript ("plugin-mode"));
    request += "},{\"topFrameOnly\":false,\"source\":";
    appendJsonStringLiteral (request, overdeck::webview::getInjectedScript ("midi-shim"));
    request += "}],\"handlers\":[";
    for (int i = 0; i < numHandlersAtCreation; ++i)
    {
        if (i > 0)
            request += ',';
        appendJsonStringLiteral (request, kinds[(size_t) i].messageName);
    }
    request += "]}\n";

    sendLine (*view, request);

    if (isLocalFile)
    {
        auto folder = url.upToLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf ("/", false, false);
        logLine ("[WebViewWrapper] Loading local file: " + url);
        logLine ("[WebViewWrapper] Granting read access to: " + folder);
    }

    // Wait for the helper's window; everything it reports meanwhile is handled in order.
    const auto serial = view->serial;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + readyTimeoutMs;

    while (! view->ready && view->fd >= 0)
    {
        const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();
        if (remaining <= 0)
            break;

        pollfd pfd { view->fd, POLLIN, 0 };
        if (poll (&pfd, 1, (int) remaining) <= 0)
            continue;

        const bool open = readFromHelper (*view);
        processLines (serial);

        if (! open)
            onHelperDisconnected (*view);
    }

    if (! view->ready || view->fd < 0)
    {
        logLine ("[WebViewWrapper] The web view helper did not start");
        freeWebView (view);
        return nullptr;
    }

    view->fdRegistered = true;
    juce::LinuxEventLoop::registerFdCallback (view->fd, [serial] (int) { onHelperReadable (serial); });

    // Lines that arrived together with the ready report.
    if (! view->lines.empty())
        juce::MessageManager::callAsync ([serial] { processLines (serial); });

    logLine ("[WebViewWrapper] WebView created: " + juce::String::toHexString ((juce::pointer_sized_int) view)
             + " (helper pid " + juce::String ((int) view->pid) + ", window 0x"
             + juce::String::toHexString ((juce::int64) view->plugWindowId) + ")");
    return view;
}

void destroyWebView (WebViewHandle view)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (isLive (view))
        freeWebView (view);
}

bool attachWebViewToWindow (WebViewHandle view, unsigned long socketWindowId)
{
    if (! isLive (view) || socketWindowId == 0)
        return false;

    return sendLine (*view, "{\"type\":\"embed\",\"socket\":" + std::to_string (socketWindowId) + "}\n");
}

unsigned long getWebViewPlugWindowId (WebViewHandle view)
{
    return isLive (view) ? view->plugWindowId : 0;
}

bool isWebViewHelperRunning (WebViewHandle view)
{
    return isLive (view) && view->fd >= 0;
}

bool isInLoadedWebViews (WebViewHandle view)
{
    return view != nullptr && loadedWebViews.count (view) != 0;
}

bool isWebViewLoaded (WebViewHandle view)
{
    if (! isLive (view))
        return false;

    if (loadedWebViews.count (view) != 0)
        return true;

    if (! view->loading && view->hasUrl)
    {
        logLine ("[WebViewWrapper] isWebViewLoaded: detected via native isLoading=NO (URL: " + view->url + ")");
        loadedWebViews.insert (view);
        return true;
    }

    return false;
}

bool isWebViewLoading (WebViewHandle view)
{
    return isLive (view) && view->loading;
}

juce::String getWebViewUrl (WebViewHandle view)
{
    return isLive (view) ? view->url : juce::String();
}

void executeJavaScript (WebViewHandle view, const char* scriptUtf8)
{
    runScriptFromAnyThread (view, scriptUtf8, true);
}

void evaluateJavaScript (WebViewHandle view, const char* scriptUtf8)
{
    runScriptFromAnyThread (view, scriptUtf8, false);
}

void injectMidiPorts (WebViewHandle view, const char* portListJsonUtf8)
{
    if (! isLive (view) || portListJsonUtf8 == nullptr)
        return;

    const auto literal = toJavaScriptStringLiteral (juce::String::fromUTF8 (portListJsonUtf8));
    logLine ("[WebViewWrapper] Injecting MIDI ports: " + literal);

    const auto script = overdeck::webview::fillScriptTemplate (overdeck::webview::getInjectedScript ("midi-ports"),
                                                                { { "VALUE", juce::String::fromUTF8 (portListJsonUtf8) } });
    sendScript (*view, script, { CompletionKind::inject, "injectMidiPorts" });
}

void injectScaleWatcher (WebViewHandle view)
{
    injectScript (view, "scale-watcher", "injectScaleWatcher", "[WebViewWrapper] Injecting scale watcher");
}

void injectChordWatcher (WebViewHandle view)
{
    injectScript (view, "chord-watcher", "injectChordWatcher", "[WebViewWrapper] Injecting chord watcher");
}

void injectMidiOutputsWatcher (WebViewHandle view)
{
    injectScript (view, "midi-outputs-watcher", "injectMidiOutputsWatcher", "[WebViewWrapper] Injecting MIDI outputs watcher");
}

void injectAvailableChordsWatcher (WebViewHandle view)
{
    injectScript (view, "available-chords-watcher", "injectAvailableChordsWatcher", "[WebViewWrapper] Injecting available chords watcher");
}

void injectAvailableScalesWatcher (WebViewHandle view)
{
    injectScript (view, "available-scales-watcher", "injectAvailableScalesWatcher", "[WebViewWrapper] Injecting available scales watcher");
}

void injectAvailablePivotModulationsWatcher (WebViewHandle view)
{
    injectScript (view, "available-pivot-modulations-watcher", "injectAvailablePivotModulationsWatcher",
                  "[WebViewWrapper] Injecting available pivot modulations watcher");
}

void injectNextChordSettingsWatcher (WebViewHandle view)
{
    injectScript (view, "next-chord-settings-watcher", "injectNextChordSettingsWatcher",
                  "[WebViewWrapper] Injecting next chord settings watcher");
}

void injectTablatureWatcher (WebViewHandle view)
{
    injectScript (view, "tablature-watcher", "injectTablatureWatcher", "[WebViewWrapper] Injecting tablature watcher");
}

void injectSketchpadNodesWatcher (WebViewHandle view)
{
    injectScript (view, "sketchpad-nodes-watcher", "injectSketchpadNodesWatcher", "[WebViewWrapper] Injecting sketchpad nodes watcher");
}

void injectSketchpadSelectionWatcher (WebViewHandle view)
{
    injectScript (view, "sketchpad-selection-watcher", "injectSketchpadSelectionWatcher",
                  "[WebViewWrapper] Injecting sketchpad selection watcher");
}

void injectMidiOutputsSettings (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "midi-outputs-restore", "injectMidiOutputsSettings",
                   "[WebViewWrapper] Injecting MIDI outputs settings: ");
}

void injectNextChordSettings (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "next-chord-settings-restore", "injectNextChordSettings",
                   "[WebViewWrapper] Injecting next chord settings: ");
}

void injectTablature (WebViewHandle view, const char* savedJsonUtf8)
{
    injectRestore (view, savedJsonUtf8, "tablature-restore", "injectTablature", "[WebViewWrapper] Injecting tablature: ");
}

juce::String makeVersionGlobalsScript (const juce::String& version, const juce::String& build)
{
    return overdeck::webview::fillScriptTemplate (overdeck::webview::getInjectedScript ("version-globals"),
                                                  { { "VERSION", version }, { "BUILD", build } });
}

juce::String makeBuildBadgeScript (const juce::String& badgeText)
{
    return overdeck::webview::fillScriptTemplate (overdeck::webview::getInjectedScript ("build-badge"),
                                                  { { "VALUE", badgeText } });
}

juce::String makeMidiPortListJson (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    std::string json = "[";

    for (int i = 0; i < devices.size(); ++i)
    {
        if (i > 0)
            json += ',';

        json += "{\"id\":";
        appendJsonStringLiteral (json, devices.getReference (i).identifier);
        json += ",\"name\":";
        appendJsonStringLiteral (json, devices.getReference (i).name);
        json += '}';
    }

    json += ']';
    return juce::String::fromUTF8 (json.data(), (int) json.size());
}

void setMidiOutputCallback (WebViewHandle view, WebViewMidiCallback callback, void* userData)
{
    registerCallback (view, midiOutputKind, reinterpret_cast<void*> (callback), userData);
}

void setScaleChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, scaleChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setChordChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, chordChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setMidiOutputsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, midiOutputsChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setNextChordSettingsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, nextChordSettingsChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setTablatureChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, tablatureChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setAvailableChordsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, availableChordsChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setAvailableScalesChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, availableScalesChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setAvailablePivotModulationsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, availablePivotModulationsChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setSketchpadNodesChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, sketchpadNodesChangedKind, reinterpret_cast<void*> (callback), userData);
}

void setSketchpadNodeSelectedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, sketchpadNodeSelectedKind, reinterpret_cast<void*> (callback), userData);
}
