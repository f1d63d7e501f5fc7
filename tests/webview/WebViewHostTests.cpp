// The web view host driven as the editor drives it: loading, page messages, script
// runners, dialogs and pop-ups, against the real helper process.

#include "WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace webviewtest;

namespace
{
// Drives the web view host through the same C calls the editor makes, against the real helper, and
// checks both page state read back with query and the host's log lines after a Log::mark. Page
// messages are posted by handler name and body, then flushed and counted through the shared
// deliveries record, which each test empties in SetUp. The int addresses passed as userData show
// which view a callback belongs to. Local helpers find a free port, JUCE alert windows and their
// buttons, and top-level X windows by title, so that dialogs and pop-ups can be answered and
// measured.
const juce::String expectedUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                       "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 VeltranePlugin/1.0";

class WebViewHostTest : public ::testing::Test
{
protected:
    void SetUp() override { deliveries().clear(); }
};

int freeLoopbackPort()
{
    // Binding port 0 lets the system choose an unused port. The listener is closed at once, so
    // nothing answers on that port, which the failed-load test needs.
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const int port = socket.getBoundPort();
    socket.close();
    return port;
}

// Returns the first JUCE AlertWindow among the top-level windows, or nullptr if none is open.
juce::AlertWindow* findAlertWindow()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return alert;
    return nullptr;
}

// Searches only direct children, matching the button text exactly, and returns nullptr when no
// button matches.
juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

/** A top-level X window with the given title: its root position and size. */
struct XWindowInfo
{
    // found stays false, and the other fields stay zero, when the display cannot be opened or no
    // viewable window has the title.
    bool found = false;
    int x = 0, y = 0, width = 0, height = 0;
};

// Returning 0 tells Xlib the error was handled, so a request on a vanished window just fails
// instead of ending the process.
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}

// Checks only direct children of the root, and the first viewable match wins.
XWindowInfo findXWindow (const char* title)
{
    XWindowInfo info;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return info;

    // A window listed by XQueryTree may be destroyed before it is asked for its name or
    // attributes (a closing pop-up): that BadWindow must mean "not found", not reach Xlib's
    // default handler, which ends the process.
    const auto previousHandler = XSetErrorHandler (ignoreXErrors);

    // root is both the window queried and an out-parameter; XQueryTree writes the same root back
    // into it.
    Window root = DefaultRootWindow (display), parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, root, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && ! info.found; ++i)
        {
            char* name = nullptr;
            XWindowAttributes attributes;

            // The title is compared before any attributes are fetched, and a window with the title
            // that is not viewable is skipped. A pop-up that is unmapped but not yet destroyed
            // therefore reads as not found.
            if (XFetchName (display, children[i], &name) != 0 && name != nullptr
                && std::strcmp (name, title) == 0
                && XGetWindowAttributes (display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable)
            {
                Window child = 0;
                // The attributes' x and y are relative to the parent, often a frame, so the window
                // origin is translated into root coordinates to get its screen position.
                XTranslateCoordinates (display, children[i], root, 0, 0, &info.x, &info.y, &child);
                info.width = attributes.width;
                info.height = attributes.height;
                info.found = true;
            }

            // XFetchName allocates the name, which is freed with XFree whether or not it matched.
            if (name != nullptr)
                XFree (name);
        }

        if (children != nullptr)
            XFree (children);
    }

    // XSync makes any pending errors arrive while ignoreXErrors is still installed, before the
    // previous handler comes back.
    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    return info;
}
} // namespace

//==============================================================================
TEST_F (WebViewHostTest, LocalPageGetsPluginScriptsFirstAndReadsOnlyItsNeighbours)
{
    // The local HTTP server gives a second origin, which the file page must not be able to read.
    HttpServer server;
    const auto mark = Log::mark();
    const auto url = fixtureFileUrl ("page.html");
    ScopedWebView view (createLoaded (url));
    ASSERT_NE (view.handle, nullptr);

    // The two document-start scripts ran before the page's first script; the MIDI shim
    // reaches frames, the plug-in flag only the top frame.
    EXPECT_EQ (query (view.handle, "window.__firstScriptSaw"),
               "{\"isPlugin\":true,\"shimInstalled\":true,\"requestMIDIAccess\":\"function\"}");
    EXPECT_EQ (query (view.handle, "[frames[0].__midiShimInstalled === true, frames[0].__isPlugin === undefined]"), "[true,true]");

    // Scripts and data beside the page load; other sites stay out of reach.
    EXPECT_EQ (query (view.handle, "window.__siblingLoaded === true"), "true");
    // Both fetch results land in window globals asynchronously; the wait below polls until neither
    // is missing.
    executeJavaScript (view.handle, "void fetch('data.json').then(r => r.json()).then(d => { window.__neighbour = d.fromBeside; }, "
                                    "e => { window.__neighbour = 'failed'; })");
    // The server URL is another origin than the file page, so this fetch is expected to take the
    // rejection branch and set 'blocked'.
    executeJavaScript (view.handle, ("void fetch('" + server.url ("data.json") + "').then(r => r.text()).then(() => { window.__remote = 'read'; }, "
                                                                                 "e => { window.__remote = 'blocked'; })")
                                        .toRawUTF8());
    // An undefined value in an array comes back as null, so "null" in the result means a fetch has
    // not settled yet.
    EXPECT_TRUE (runUntil ([&]
                           { return ! query (view.handle, "[window.__neighbour, window.__remote]").contains ("null"); },
                           10000));
    EXPECT_EQ (query (view.handle, "[window.__neighbour, window.__remote]"), "[true,\"blocked\"]");

    // Waiting for the last expected line means every earlier line has already been logged when the
    // snapshot is taken.
    Log::waitFor ("[WebViewWrapper] Force MIDI enable executed", mark);
    const auto log = Log::since (mark);

    // Each line must appear somewhere after the mark, and a failure names the missing line. The
    // newline after the user agent pins the whole string, not just a prefix. Read access is
    // granted on the parent of the fixture folder.
    for (const auto& line : { "[WebViewWrapper] createWebView called: 640x480, url=" + url,
                              juce::String ("[WebViewWrapper] Using non-persistent data store for local file mode"),
                              juce::String ("[WebViewWrapper] Enabled allowFileAccessFromFileURLs"),
                              "[WebViewWrapper] Loading local file: " + url,
                              "[WebViewWrapper] Granting read access to: file://" + fixtureDirectory().getParentDirectory().getFullPathName(),
                              juce::String ("[WebViewWrapper] WebView created: "),
                              juce::String ("[WebViewWrapper] didStartProvisionalNavigation"),
                              juce::String ("[WebViewWrapper] didCommitNavigation"),
                              juce::String ("[WebViewWrapper] didFinishNavigation - page loaded successfully!"),
                              "[WebViewWrapper] User Agent: " + expectedUserAgent + "\n",
                              juce::String ("[WebViewWrapper] requestMIDIAccess type: function\n"),
                              juce::String ("[WebViewWrapper] Force MIDI enable executed") })
        EXPECT_TRUE (log.contains (line)) << line;

    // Universal access from file URLs is never turned on, and a local page does not use the
    // persistent store.
    EXPECT_FALSE (log.contains ("allowUniversalAccessFromFileURLs"));
    EXPECT_FALSE (log.contains ("Using persistent data store"));

    // The load state the editor timer reads.
    EXPECT_TRUE (isWebViewLoaded (view.handle));
    EXPECT_FALSE (isWebViewLoading (view.handle));
    EXPECT_EQ (getWebViewUrl (view.handle), url);
    // A nonzero plug window ID means the view has an X window to embed.
    EXPECT_NE (getWebViewPlugWindowId (view.handle), 0u);

    // The feature-enable script found the store and cleared the stale keys.
    EXPECT_EQ (query (view.handle, "[window.__storeActions, localStorage.getItem('midiFeatureEnabled'), localStorage.getItem('midiData')]"),
               "[[{\"type\":\"SET_MIDI_DATA\",\"payload\":{\"featureEnabled\":true}}],null,null]");
}

TEST_F (WebViewHostTest, RemotePageSendsTheUserAgentAndKeepsItsCookiesInThePluginsOwnFolder)
{
    HttpServer server;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The persistent store is expected in this folder under the user's home.
    const auto dataFolder = home.getChildFile (".local/share/Overdeck/WebView");
    const auto mark = Log::mark();

    {
        ScopedWebView view (createLoaded (server.url ("page.html")));
        ASSERT_NE (view.handle, nullptr);
        EXPECT_EQ (query (view.handle, "navigator.userAgent"), "\"" + expectedUserAgent + "\"");
        executeJavaScript (view.handle, "document.cookie = 'signedIn=yes; max-age=3600; path=/'");
        EXPECT_EQ (query (view.handle, "document.cookie.includes('signedIn=yes')"), "true");
    }

    // Every request the server saw, not only the first, must carry the exact user agent.
    ASSERT_FALSE (server.userAgents().isEmpty());
    for (const auto& agent : server.userAgents())
        EXPECT_EQ (agent, expectedUserAgent);

    EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] Using persistent data store for login persistence"));
    EXPECT_FALSE (Log::since (mark).contains ("allowFileAccessFromFileURLs"));
    // cookies.sqlite in the plug-in's folder shows where the store wrote. The two other folders
    // under .local/share must not be created.
    EXPECT_TRUE (dataFolder.getChildFile ("cookies.sqlite").existsAsFile());
    EXPECT_FALSE (home.getChildFile (".local/share/overdeck_webview_tests").exists());
    EXPECT_FALSE (home.getChildFile (".local/share/overdeck-webview-helper").exists());

    // A new web view (a new helper process) still has the sign-in.
    ScopedWebView again (createLoaded (server.url ("page.html")));
    ASSERT_NE (again.handle, nullptr);
    // The cookie set in the first view is read back here by a view created after that one was
    // destroyed.
    EXPECT_EQ (query (again.handle, "document.cookie.includes('signedIn=yes')"), "true");
}

TEST_F (WebViewHostTest, TextMessagesReachTheCallbackOnlyWithTextBodies)
{
    struct Case
    {
        const char* handler;
        const char* logPrefix;
    };

    // Each handler name is paired with the prefix of its log line; the delivered text follows that
    // prefix.
    const Case cases[] = {
        { "scaleChanged", "[WebViewWrapper] Scale changed: " },
        { "chordChanged", "[WebViewWrapper] Chord changed: " },
        { "midiOutputsChanged", "[WebViewWrapper] MIDI outputs changed: " },
        { "nextChordSettingsChanged", "[WebViewWrapper] Next chord settings changed: " },
        { "tablatureChanged", "[WebViewWrapper] Tablature changed: " },
        { "availableChordsChanged", "[WebViewWrapper] Available chords changed: " },
        { "availableScalesChanged", "[WebViewWrapper] Available scales changed: " },
        { "availablePivotModulationsChanged", "[WebViewWrapper] Available pivot modulations changed: " },
        { "sketchpadNodesChanged", "[WebViewWrapper] Sketchpad nodes changed: " },
        { "sketchpadNodeSelected", "[WebViewWrapper] Sketchpad node selected: " },
        { "allNotesOff", "[WebViewWrapper] All notes off: " },
        { "playSettingsChanged", "[WebViewWrapper] Play settings changed: " },
        { "exportMidi", "[WebViewWrapper] Export MIDI: " },
        { "openExportFolder", "[WebViewWrapper] Open export folder: " },
    };

    int owner = 0;
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);

    // The sketchpad handlers exist only once their callbacks are registered.
    EXPECT_EQ (query (view.handle, "[typeof window.webkit.messageHandlers.scaleChanged, typeof window.webkit.messageHandlers.sketchpadNodesChanged, "
                                   "typeof window.webkit.messageHandlers.sketchpadNodeSelected]"),
               "[\"object\",\"undefined\",\"undefined\"]");

    const auto registrationMark = Log::mark();
    // registerRecorders sets every callback for this view with &owner as userData.
    registerRecorders (view.handle, &owner);

    // Each registration is logged once; a count above 1 would mean a callback was registered
    // twice.
    for (const auto* line : { "[WebViewWrapper] MIDI output callback registered", "[WebViewWrapper] Scale changed callback registered",
                              "[WebViewWrapper] Chord changed callback registered", "[WebViewWrapper] MIDI outputs changed callback registered",
                              "[WebViewWrapper] Available chords callback registered", "[WebViewWrapper] Available scales callback registered",
                              "[WebViewWrapper] Available pivot modulations callback registered",
                              "[WebViewWrapper] Next chord settings callback registered", "[WebViewWrapper] Tablature callback registered",
                              "[WebViewWrapper] All notes off callback registered", "[WebViewWrapper] Export MIDI callback registered",
                              "[WebViewWrapper] Open export folder callback registered" })
        EXPECT_EQ (Log::count (line, registrationMark), 1) << line;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.handler);
        deliveries().clear();
        const auto mark = Log::mark();
        // Double and single quotes, a backslash and a non-ASCII UTF-8 sequence check that the text
        // survives quoting into JavaScript and back unchanged.
        const juce::String text = "text \"with\" 'quotes' \\ and \xc3\xa9";

        // Only the first of these four bodies is a string. The number, object and array posts must
        // be dropped, so each handler gets exactly one delivery.
        post (view.handle, c.handler, toJavaScriptStringLiteral (text));
        post (view.handle, c.handler, "42");
        post (view.handle, c.handler, "{ a: 1 }");
        post (view.handle, c.handler, "[1, 2]");
        flush (view.handle, &owner);

        ASSERT_EQ (countDeliveries (c.handler), 1);
        EXPECT_EQ (deliveries().front().text, text);
        EXPECT_EQ (deliveries().front().userData, &owner);
        // For scaleChanged, one extra log line starting with the prefix is subtracted, so every
        // handler is held to a single line for the text.
        EXPECT_EQ (Log::count (c.logPrefix, mark) - (juce::String (c.handler) == "scaleChanged" ? 1 : 0), 1);
        // The trailing newline checks that the whole text is logged, with nothing added after it.
        EXPECT_TRUE (Log::since (mark).contains (c.logPrefix + text + "\n"));
    }

    // A selection without a body clears the selection, and "all notes off" needs none:
    // empty text, logged as "(none)".
    deliveries().clear();
    const auto mark = Log::mark();
    // undefined and null count as "no body" for these two handlers and give empty text. For
    // scaleChanged, undefined is dropped altogether.
    post (view.handle, "sketchpadNodeSelected", "undefined");
    post (view.handle, "sketchpadNodeSelected", "null");
    post (view.handle, "allNotesOff", "null");
    post (view.handle, "scaleChanged", "undefined");
    flush (view.handle, &owner);

    EXPECT_EQ (countDeliveries ("sketchpadNodeSelected"), 2);
    EXPECT_EQ (countDeliveries ("allNotesOff"), 1);
    for (const auto& delivery : deliveries())
        EXPECT_EQ (delivery.text, "");
    EXPECT_EQ (Log::count ("[WebViewWrapper] Sketchpad node selected: (none)", mark), 2);
    EXPECT_EQ (Log::count ("[WebViewWrapper] All notes off: (none)", mark), 1);
    EXPECT_EQ (countDeliveries ("scaleChanged"), 0);

    // Registering the sketchpad kinds again keeps one handler.
    const auto againMark = Log::mark();
    // These callbacks do nothing and take nullptr userData; only the log about the handler already
    // being there matters.
    setSketchpadNodesChangedCallback (
        view.handle, [] (const char*, void*) {}, nullptr);
    setSketchpadNodeSelectedCallback (
        view.handle, [] (const char*, void*) {}, nullptr);
    EXPECT_TRUE (Log::since (againMark).contains ("[WebViewWrapper] sketchpadNodesChanged handler already registered"));
    EXPECT_TRUE (Log::since (againMark).contains ("[WebViewWrapper] sketchpadNodeSelected handler already registered"));
}

TEST_F (WebViewHostTest, MidiOutputMessagesBecomeBytes)
{
    struct Case
    {
        const char* body;
        bool delivered;
        std::vector<unsigned char> bytes;
        const char* logLine;
    };

    // Expected bytes, traced case by case: 144 gives 0x90, 60 gives 0x3c and 300 gives 44 (0x2c).
    // -1 and 255.9 give 0xff, while 256 and 1e300 give 0. The log keeps the original values. A
    // missing port or data, a bare string or array, a non-number element, a numeric port or a
    // whole-number literal as long as 12345678901234567890 is rejected.
    const Case cases[] = {
        { "{ port: 'p1', data: [144, 60, 300] }", true, { 0x90, 0x3c, 0x2c }, "[WebViewWrapper] MIDI output received: port=p1, data=[144, 60, 300]" },
        { "{ port: 'p2', data: [] }", true, {}, "[WebViewWrapper] MIDI output received: port=p2, data=[]" },
        { "{ port: 'p3', data: [-1, 255.9, 256, 1e300] }", true, { 0xff, 0xff, 0x00, 0x00 }, nullptr },
        { "{ port: 'p4' }", false, {}, nullptr },
        { "{ data: [1] }", false, {}, nullptr },
        { "'p5'", false, {}, nullptr },
        { "[144, 60, 1]", false, {}, nullptr },
        { "{ port: 'p6', data: ['x'] }", false, {}, nullptr },
        { "{ port: 7, data: [1] }", false, {}, nullptr },
        { "{ port: 'p8', data: [12345678901234567890] }", false, {}, nullptr },
    };

    int owner = 0;
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);
    registerRecorders (view.handle, &owner);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        deliveries().clear();
        const auto mark = Log::mark();

        post (view.handle, "midiOutput", c.body);
        flush (view.handle, &owner);

        // A rejected body must produce neither a delivery nor the "received" log line.
        if (! c.delivered)
        {
            EXPECT_EQ (countDeliveries ("midiOutput"), 0);
            EXPECT_EQ (Log::count ("MIDI output received", mark), 0);
            continue;
        }

        ASSERT_EQ (countDeliveries ("midiOutput"), 1);
        const auto& delivery = deliveries().front();
        EXPECT_EQ (delivery.bytes, c.bytes);
        // count must equal the number of bytes, including 0 for the empty data array.
        EXPECT_EQ (delivery.count, (int) c.bytes.size());
        EXPECT_EQ (delivery.userData, &owner);
        // Log text is checked only for cases that give one.
        if (c.logLine != nullptr)
        {
            EXPECT_TRUE (Log::since (mark).contains (c.logLine));
        }
    }
}

TEST_F (WebViewHostTest, EachWebViewRoutesToItsOwnCallbacksAndForgetsThemWhenDestroyed)
{
    int first = 0, second = 0;
    ScopedWebView a (createLoaded (fixtureFileUrl ("page.html")));
    ScopedWebView b (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (a.handle, nullptr);
    ASSERT_NE (b.handle, nullptr);
    registerRecorders (a.handle, &first);
    registerRecorders (b.handle, &second);

    // Each text ends with its view's letter, which the loop below uses to pick the expected
    // userData.
    post (a.handle, "chordChanged", "'from a'");
    post (b.handle, "chordChanged", "'from b'");
    post (b.handle, "sketchpadNodeSelected", "'node-b'");
    flush (a.handle, &first);
    flush (b.handle, &second);

    ASSERT_EQ (deliveries().size(), 3u);
    // 'node-b' also ends in "b", so the check holds for both of b's messages.
    for (const auto& delivery : deliveries())
        EXPECT_EQ (delivery.userData, delivery.text.endsWith ("a") ? (void*) &first : (void*) &second) << delivery.text;

    // Destroying a web view removes its entries: a web view made afterwards (which may
    // get the same address) reaches nothing until it registers its own callbacks.
    destroyWebView (a.handle);
    a.handle = nullptr;
    deliveries().clear();

    // c is made after a is destroyed and registers nothing, so its post must reach no callback,
    // even if it gets a's old address.
    ScopedWebView c (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (c.handle, nullptr);
    post (c.handle, "chordChanged", "'from c'");
    post (b.handle, "chordChanged", "'from b again'");
    flush (b.handle, &second);
    // Nothing is flushed for c, so 300 ms gives any stray delivery from it time to show up.
    runFor (300);

    ASSERT_EQ (deliveries().size(), 1u);
    EXPECT_EQ (deliveries().front().text, "from b again");
}

TEST_F (WebViewHostTest, ScriptRunnersLogOutcomesAndKeepTheirOrder)
{
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);

    // Each step takes a new mark, so its searches and counts see only its own lines.
    auto mark = Log::mark();
    executeJavaScript (view.handle, "6 * 7");
    // The newline after 42 pins it as the whole result, and the script itself is logged first.
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] JavaScript result: 42\n", mark));
    EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] executeJavaScript: 6 * 7\n"));

    mark = Log::mark();
    executeJavaScript (view.handle, "throw new Error('boom')");
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] JavaScript error: ", mark));
    // Only the text between "JavaScript error: " and the end of that line is checked for the
    // thrown message.
    EXPECT_TRUE (Log::since (mark).fromFirstOccurrenceOf ("JavaScript error: ", false, false).upToFirstOccurrenceOf ("\n", false, false).contains ("boom"));

    mark = Log::mark();
    evaluateJavaScript (view.handle, "window.__evaluated = 7");
    // evaluateJavaScript does not log its script the way executeJavaScript does. Only the failing
    // call logs an error, and the assignment before it still takes effect.
    evaluateJavaScript (view.handle, "noSuchFunction()");
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] evaluateJavaScript error: ", mark));
    EXPECT_FALSE (Log::since (mark).contains ("executeJavaScript:"));
    EXPECT_EQ (Log::count ("evaluateJavaScript error", mark), 1);
    EXPECT_EQ (query (view.handle, "window.__evaluated"), "7");

    // Null arguments do nothing at all.
    mark = Log::mark();
    executeJavaScript (nullptr, "1");
    executeJavaScript (view.handle, nullptr);
    evaluateJavaScript (nullptr, "1");
    evaluateJavaScript (view.handle, nullptr);
    injectScaleWatcher (nullptr);
    injectTablature (view.handle, nullptr);
    // 200 ms gives any call that did reach the page time to log before the check.
    runFor (200);
    EXPECT_FALSE (Log::since (mark).contains ("[WebViewWrapper]"));

    // Scripts from the message thread and from another thread reach the page in order.
    evaluateJavaScript (view.handle, "window.__order = []");
    // 100 pushes come from another thread, after the reset made on the message thread; the array
    // must come back in the order they were issued.
    std::thread worker ([&view]
                        {
        for (int i = 0; i < 100; ++i)
            evaluateJavaScript (view.handle, ("window.__order.push(" + juce::String (i) + ")").toRawUTF8()); });
    worker.join();
    // join returns once all 100 calls have been made. runUntil then waits up to 10 s for the page
    // to hold them all.
    runUntil ([&]
              { return query (view.handle, "window.__order.length") == "100"; },
              10000);

    juce::StringArray expected;
    for (int i = 0; i < 100; ++i)
        expected.add (juce::String (i));
    EXPECT_EQ (query (view.handle, "window.__order"), "[" + expected.joinIntoString (",") + "]");
}

TEST_F (WebViewHostTest, FailedLoadsAreLoggedAndOnlyOneWithAUrlPassesTheFallbackTest)
{
    // Nothing listens: the navigation fails before it commits and leaves no URL, so only
    // the timer's time-out can declare this page loaded.
    {
        // The port was just freed by freeLoopbackPort, so nothing listens on it and the connection
        // fails.
        const auto url = "http://127.0.0.1:" + juce::String (freeLoopbackPort()) + "/";
        const auto mark = Log::mark();
        ScopedWebView view (createWebView (800, 600, url.toRawUTF8()));
        ASSERT_NE (view.handle, nullptr);

        ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] didFailProvisionalNavigation: ", mark));
        ASSERT_TRUE (runUntil ([&]
                               { return ! isWebViewLoading (view.handle); }));
        runFor (300);

        EXPECT_FALSE (Log::since (mark).contains ("didFinishNavigation"));
        EXPECT_EQ (getWebViewUrl (view.handle), "");
        EXPECT_FALSE (isWebViewLoaded (view.handle));
        // For this view, isWebViewLoaded neither reports loaded nor adds it to the loaded set, and
        // no detection line is logged.
        EXPECT_FALSE (isInLoadedWebViews (view.handle));
        EXPECT_FALSE (Log::since (mark).contains ("isWebViewLoaded: detected"));
        // WebKit shows no error page of its own.
        EXPECT_EQ (query (view.handle, "document.body === null || document.body.innerText === ''"), "true");
    }

    // A page that committed and then stopped: not loading, with a URL.
    {
        HttpServer server;
        const auto url = server.url ("stalled.html");
        const auto mark = Log::mark();
        // The navigation commits and then keeps loading, as the checks that follow expect.
        ScopedWebView view (createWebView (800, 600, url.toRawUTF8()));
        ASSERT_NE (view.handle, nullptr);

        ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] didCommitNavigation", mark));
        EXPECT_TRUE (isWebViewLoading (view.handle));
        EXPECT_FALSE (isWebViewLoaded (view.handle));

        // window.stop() ends the load, which the host reports as didFailNavigation rather than
        // didFinishNavigation.
        evaluateJavaScript (view.handle, "window.stop()");
        ASSERT_TRUE (runUntil ([&]
                               { return ! isWebViewLoading (view.handle); }));
        runFor (300);

        EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] didFailNavigation: "));
        EXPECT_FALSE (Log::since (mark).contains ("didFinishNavigation"));
        EXPECT_FALSE (isInLoadedWebViews (view.handle));
        EXPECT_EQ (getWebViewUrl (view.handle), url);

        // The first isWebViewLoaded on a stopped page that has a URL adds it to the loaded set and
        // logs the detection. The second call finds it already there, so the log count stays at 1.
        const auto detectMark = Log::mark();
        EXPECT_TRUE (isWebViewLoaded (view.handle));
        EXPECT_TRUE (isWebViewLoaded (view.handle));
        EXPECT_TRUE (isInLoadedWebViews (view.handle));
        EXPECT_EQ (Log::count ("[WebViewWrapper] isWebViewLoaded: detected via native isLoading=NO (URL: " + url + ")\n", detectMark), 1);
    }
}

TEST_F (WebViewHostTest, AlertAndConfirmAreAnsweredWithOkAndCancel)
{
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);

    struct Case
    {
        const char* script;
        const char* button;
        int numButtons;
        const char* result;
    };

    const Case cases[] = {
        { "window.__answer = confirm('Proceed?')", "Cancel", 2, "false" },
        { "window.__answer = confirm('Proceed?')", "OK", 2, "true" },
        { "window.__answer = alert('Hello')", "OK", 1, "undefined" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.script) + " -> " + c.button);
        evaluateJavaScript (view.handle, "window.__answer = 'pending'");
        // The dialog is opened from a timer, so the evaluate call itself returns before the modal
        // dialog appears.
        evaluateJavaScript (view.handle, ("setTimeout(function () { " + juce::String (c.script) + "; }, 0)").toRawUTF8());

        ASSERT_TRUE (runUntil ([]
                               { return findAlertWindow() != nullptr; }));
        auto* alert = findAlertWindow();
        // confirm shows two buttons and alert shows one.
        EXPECT_EQ (alert->getNumButtons(), c.numButtons);

        auto* button = findButton (*alert, c.button);
        ASSERT_NE (button, nullptr);
        button->triggerClick();

        ASSERT_TRUE (runUntil ([&]
                               { return query (view.handle, "window.__answer") != "\"pending\""; },
                               10000));
        // OK makes confirm return true and Cancel false; alert gives undefined.
        EXPECT_EQ (query (view.handle, "window.__answer"), c.result);
        // The loop waits for the dialog to close, so the next case does not find the old one.
        runUntil ([]
                  { return findAlertWindow() == nullptr; },
                  5000);
    }
}

TEST_F (WebViewHostTest, PopupOpensASignInWindowAndClosesWithThePage)
{
    ScopedWebView view (createLoaded (fixtureFileUrl ("page.html")));
    ASSERT_NE (view.handle, nullptr);
    const auto mark = Log::mark();

    // The page asks for 200x150 at 5,5, but the checks below expect 500x700 at 100,100, so the
    // requested geometry is not used.
    evaluateJavaScript (view.handle, "window.__popup = window.open('popup.html', 'signin', 'width=200,height=150,left=5,top=5')");
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] Popup window created", mark));
    EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] Popup requested: " + fixtureFileUrl ("popup.html")));

    XWindowInfo window;
    // Mapping and the first size arrive in steps; wait for the settled window.
    runUntil ([&]
              {
        // The X server is queried again on each poll, and only the final size and position end the
        // wait.
        window = findXWindow ("Sign In");
        return window.found && window.width == 500 && window.height == 700 && window.x == 100 && window.y == 100; },
              15000);
    ASSERT_TRUE (window.found);
    EXPECT_EQ (window.x, 100);
    EXPECT_EQ (window.y, 100);
    EXPECT_EQ (window.width, 500);
    EXPECT_EQ (window.height, 700);

    evaluateJavaScript (view.handle, "window.__popup.close()");
    ASSERT_TRUE (Log::waitFor ("[WebViewWrapper] Popup closed", mark));
    // The window must disappear from the X tree, not just be reported closed in the log.
    EXPECT_TRUE (runUntil ([]
                           { return ! findXWindow ("Sign In").found; },
                           10000));
}

TEST_F (WebViewHostTest, WindowOpenWithoutAUserGestureOpensNothing)
{
    const auto mark = Log::mark();
    ScopedWebView view (createLoaded (fixtureFileUrl ("opens-on-load.html")));
    ASSERT_NE (view.handle, nullptr);

    // __openedLater appearing marks that the page's later window.open has run. Both results being
    // null means each call was refused.
    ASSERT_TRUE (runUntil ([&]
                           { return query (view.handle, "'__openedLater' in window") == "true"; },
                           10000));
    EXPECT_EQ (query (view.handle, "window.__opened"), "null");
    EXPECT_EQ (query (view.handle, "window.__openedLater"), "null");

    // 500 ms more gives a late pop-up time to log or to map a window.
    runFor (500);
    EXPECT_EQ (Log::count ("[WebViewWrapper] Popup window created", mark), 0);
    EXPECT_EQ (Log::count ("[WebViewWrapper] Popup requested", mark), 0);
    EXPECT_FALSE (findXWindow ("Sign In").found);
}

TEST_F (WebViewHostTest, MissingHelperGivesNoWebView)
{
    // This fixture does not reset the executable, so the current one is saved here and set back at
    // the end.
    const auto helper = getWebViewHelperExecutable();
    setWebViewHelperExecutable (juce::File ("/nonexistent/overdeck-webview-helper"));
    const auto mark = Log::mark();

    EXPECT_EQ (createWebView (100, 100, "about:blank"), nullptr);
    // The host logs the missing path and returns nullptr instead of starting anything.
    EXPECT_TRUE (Log::since (mark).contains ("[WebViewWrapper] Web view helper not found: /nonexistent/overdeck-webview-helper"));

    setWebViewHelperExecutable (helper);
}
