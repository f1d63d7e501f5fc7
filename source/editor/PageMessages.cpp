/*
 * Routes the messages a page posts to callbacks set from outside, one table entry per message
 * naming the body it must carry, its log texts and the watcher script that makes the page post it.
 * A set…Callback call binds the entry's name on a view to a closure that calls deliver, which
 * checks the posted kind and shape against the entry's Body and then calls the registered callback
 * with its user data; a body that does not fit is dropped without a log line. Entries marked
 * installedAtCreation get their handler when the view is built, through
 * pageMessageHandlersAtCreation, which makePageSetup reads; the rest get it when a callback is
 * first set. Watchers are injected by separate calls, independent of registration.
 */
#include "editor/PageMessages.h"

#include "editor/PageInjections.h"
#include "webview/client/WebViewHost.h"
#include "webview/client/WebViewLog.h"

#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace
{
using overdeck::webview::logLine;

/** What the body of a message must be for its callback to be called. */
enum class Body
{
    // Body::text and Body::textOrNone both go to deliverText; only textOrNone also accepts a
    // posted body of kind "none".
    text, // a string
    textOrNone, // a string, or nothing (delivered as an empty text)
    midi // { port: string, data: [numbers] }
};

/** The script that posts a message, injected by its inject...Watcher call. */
struct Watcher
{
    // All three fields stay null for midiOutput, the one message with no inject…Watcher function.
    const char* script = nullptr; // name in source/editor/scripts, without ".js"
    // operation names the injection in its success or error log line; log is written before the
    // script is sent, and only for a live view.
    const char* operation = nullptr;
    const char* log = nullptr;
};

struct PageMessage
{
    // Both the message name the page posts and the key under which the view holds the handler and
    // callback.
    const char* name;
    Body body;
    /** true: every web view gets the handler when it is built, and registering logs
            registeredLog. false: the first registration installs it. */
    bool installedAtCreation;
    // Written before the callback runs, even when no callback was registered.
    const char* receivedLog; // followed by the body
    // Null for the two messages installed at first registration; registerCallback reads it only
    // when installedAtCreation is true.
    const char* registeredLog;
    Watcher watcher;
};

//==============================================================================
// The page's messages.

const PageMessage midiOutput { "midiOutput", Body::midi, true, "[WebViewWrapper] MIDI output received: ", "[WebViewWrapper] MIDI output callback registered", {} }; // posted by the Web MIDI shim, which every web view gets at creation

// The entries are file-scope constants whose addresses the registered closures keep, so they
// outlive every registration.
const PageMessage scaleChanged { "scaleChanged", Body::text, true, "[WebViewWrapper] Scale changed: ", "[WebViewWrapper] Scale changed callback registered", { "scale-watcher", "injectScaleWatcher", "[WebViewWrapper] Injecting scale watcher" } };

const PageMessage chordChanged { "chordChanged", Body::text, true, "[WebViewWrapper] Chord changed: ", "[WebViewWrapper] Chord changed callback registered", { "chord-watcher", "injectChordWatcher", "[WebViewWrapper] Injecting chord watcher" } };

const PageMessage midiOutputsChanged { "midiOutputsChanged", Body::text, true, "[WebViewWrapper] MIDI outputs changed: ", "[WebViewWrapper] MIDI outputs changed callback registered", { "midi-outputs-watcher", "injectMidiOutputsWatcher", "[WebViewWrapper] Injecting MIDI outputs watcher" } };

const PageMessage nextChordSettingsChanged { "nextChordSettingsChanged", Body::text, true, "[WebViewWrapper] Next chord settings changed: ", "[WebViewWrapper] Next chord settings callback registered", { "next-chord-settings-watcher", "injectNextChordSettingsWatcher", "[WebViewWrapper] Injecting next chord settings watcher" } };

const PageMessage tablatureChanged { "tablatureChanged", Body::text, true, "[WebViewWrapper] Tablature changed: ", "[WebViewWrapper] Tablature callback registered", { "tablature-watcher", "injectTablatureWatcher", "[WebViewWrapper] Injecting tablature watcher" } };

const PageMessage availableChordsChanged { "availableChordsChanged", Body::text, true, "[WebViewWrapper] Available chords changed: ", "[WebViewWrapper] Available chords callback registered", { "available-chords-watcher", "injectAvailableChordsWatcher", "[WebViewWrapper] Injecting available chords watcher" } };

const PageMessage availableScalesChanged { "availableScalesChanged", Body::text, true, "[WebViewWrapper] Available scales changed: ", "[WebViewWrapper] Available scales callback registered", { "available-scales-watcher", "injectAvailableScalesWatcher", "[WebViewWrapper] Injecting available scales watcher" } };

const PageMessage availablePivotModulationsChanged { "availablePivotModulationsChanged", Body::text, true, "[WebViewWrapper] Available pivot modulations changed: ", "[WebViewWrapper] Available pivot modulations callback registered", { "available-pivot-modulations-watcher", "injectAvailablePivotModulationsWatcher", "[WebViewWrapper] Injecting available pivot modulations watcher" } };

// The two sketchpad entries are left out of the creation setup; their handler is added when a
// callback is first set for them.
const PageMessage sketchpadNodesChanged { "sketchpadNodesChanged", Body::text, false, "[WebViewWrapper] Sketchpad nodes changed: ", nullptr, { "sketchpad-nodes-watcher", "injectSketchpadNodesWatcher", "[WebViewWrapper] Injecting sketchpad nodes watcher" } };

const PageMessage sketchpadNodeSelected { "sketchpadNodeSelected", Body::textOrNone, false, "[WebViewWrapper] Sketchpad node selected: ", nullptr, { "sketchpad-selection-watcher", "injectSketchpadSelectionWatcher", "[WebViewWrapper] Injecting sketchpad selection watcher" } };

// A posted body of kind "none" reaches the callback as empty text.
const PageMessage allNotesOff { "allNotesOff", Body::textOrNone, true, "[WebViewWrapper] All notes off: ", "[WebViewWrapper] All notes off callback registered", { "all-notes-off-watcher", "injectAllNotesOffWatcher", "[WebViewWrapper] Injecting all notes off watcher" } };

const PageMessage playSettingsChanged { "playSettingsChanged", Body::text, true, "[WebViewWrapper] Play settings changed: ", "[WebViewWrapper] Play settings callback registered", { "play-settings-watcher", "injectPlaySettingsWatcher", "[WebViewWrapper] Injecting play settings watcher" } };

const PageMessage exportMidi { "exportMidi", Body::text, true, "[WebViewWrapper] Export MIDI: ", "[WebViewWrapper] Export MIDI callback registered", { "export-midi-watcher", "injectExportMidiWatcher", "[WebViewWrapper] Injecting export MIDI watcher" } };

const PageMessage openExportFolder { "openExportFolder", Body::text, true, "[WebViewWrapper] Open export folder: ", "[WebViewWrapper] Open export folder callback registered", { "open-export-folder-watcher", "injectOpenExportFolderWatcher", "[WebViewWrapper] Injecting open export folder watcher" } };

// Only pageMessageHandlersAtCreation reads this list: an entry marked installedAtCreation but
// absent here would get no handler at creation, and registerCallback would then only log for it.
const PageMessage* const pageMessages[] = {
    &midiOutput,
    &scaleChanged,
    &chordChanged,
    &midiOutputsChanged,
    &nextChordSettingsChanged,
    &tablatureChanged,
    &availableChordsChanged,
    &availableScalesChanged,
    &availablePivotModulationsChanged,
    &sketchpadNodesChanged,
    &sketchpadNodeSelected,
    &allNotesOff,
    &playSettingsChanged,
    &exportMidi,
    &openExportFolder,
};

//==============================================================================
struct Registration
{
    // Each set…Callback fills just the slot matching its entry's Body; a null callback still lets
    // received messages be logged.
    WebViewTextCallback text = nullptr;
    WebViewMidiCallback midi = nullptr;
    void* userData = nullptr;
};

// Declared ahead so the closure built in registerCallback can call it.
void deliver (const PageMessage& message, const Registration& registration, const WebViewPageMessage& posted);

void registerCallback (WebViewHandle view, const PageMessage& message, Registration registration)
{
    // Nothing is registered or logged for a view that is no longer live.
    if (! isWebViewLive (view))
        return;

    // The closure copies the registration but refers to the table entry, which has static storage.
    setWebViewMessageCallback (view, message.name, [&message, registration] (const WebViewPageMessage& posted)
                               { deliver (message, registration, posted); });

    // Messages installed at creation already have their handler from makePageSetup, so only the
    // log line is written; the others get their handler added now.
    if (message.installedAtCreation)
        logLine (message.registeredLog);
    else
        addWebViewMessageHandler (view, message.name);
}

void injectWatcher (WebViewHandle view, const PageMessage& message)
{
    // Same path as any page script: logged, sent, and its outcome logged under the watcher's
    // operation name.
    overdeck::page::injectPageScript (view, message.watcher.script, message.watcher.operation, message.watcher.log);
}

//==============================================================================
// Bodies

/** A MIDI byte as the page's Uint8Array would hold it: modulo 256, fractions cut. */
bool toMidiByte (const juce::var& value, unsigned char& byte)
{
    if (value.isInt() || value.isInt64())
    {
        // Integers wrap through a 64-bit cast to their low byte: 300 gives 44, -1 gives 255.
        byte = (unsigned char) (juce::uint64) (juce::int64) value; // modulo 256
        return true;
    }

    if (value.isDouble())
    {
        const double number = value;
        // NaN and infinities are refused, which drops the whole message.
        if (! std::isfinite (number))
            return false;

        // Truncated toward zero before wrapping: 300.7 gives 300 then 44, -1.5 gives -1, fmod
        // keeps -1, and adding 256 gives 255.
        double wrapped = std::fmod (std::trunc (number), 256.0);
        if (wrapped < 0)
            wrapped += 256.0;

        byte = (unsigned char) wrapped;
        return true;
    }

    if (value.isBool())
    {
        // true gives 1, false gives 0.
        byte = (bool) value ? 1 : 0;
        return true;
    }

    // Strings, objects, arrays and any other kind are refused, which drops the whole message.
    return false;
}

// Delivers only an object body with a string port and an array data whose elements all convert;
// the first element that fails drops the message before anything is logged.
void deliverMidi (const PageMessage& message, const Registration& entry, const juce::String& bodyKind, const juce::var& body)
{
    auto* object = body.getDynamicObject();
    if (bodyKind != "object" || object == nullptr || ! object->hasProperty ("port") || ! object->hasProperty ("data"))
        return;

    const auto& port = object->getProperty ("port");
    const auto* data = object->getProperty ("data").getArray();

    // The shim always sends a text port and numeric bytes; anything else is dropped.
    if (! port.isString() || data == nullptr)
        return;

    // All bytes are converted before logging or calling out, so a partly valid array never reaches
    // the callback.
    std::vector<unsigned char> bytes;
    bytes.reserve ((size_t) data->size());

    for (const auto& element : *data)
    {
        unsigned char byte = 0;
        if (! toMidiByte (element, byte))
            return;
        bytes.push_back (byte);
    }

    // The log shows data as the page sent it, not the wrapped bytes.
    logLine (juce::String (message.receivedLog) + "port=" + port.toString() + ", data="
             + juce::JSON::toString (object->getProperty ("data"), true));

    if (entry.midi == nullptr)
        return;

    // For an empty array the callback gets a pointer to this byte with a count of 0, never the
    // data() of an empty vector.
    static const unsigned char noBytes = 0;
    // Kept in a local so the UTF-8 pointer passed below stays valid while the callback runs.
    const auto portText = port.toString();
    entry.midi (portText.toRawUTF8(), bytes.empty() ? &noBytes : bytes.data(), (int) bytes.size(), entry.userData);
}

// Accepts kind "text" with a string body, or kind "none" for textOrNone entries; anything else
// returns without a log line.
void deliverText (const PageMessage& message, const Registration& entry, const juce::String& bodyKind, const juce::var& body)
{
    juce::String text;

    if (bodyKind == "text" && body.isString())
    {
        text = body.toString();
        logLine (message.receivedLog + text);
    }
    else if (message.body == Body::textOrNone && bodyKind == "none")
    {
        logLine (juce::String (message.receivedLog) + "(none)");
    }
    else
    {
        return;
    }

    // In the "none" case text is still empty here, so the callback gets an empty C string rather
    // than null.
    if (entry.text != nullptr)
        entry.text (text.toRawUTF8(), entry.userData);
}

void deliver (const PageMessage& message, const Registration& registration, const WebViewPageMessage& posted)
{
    // Chooses by the table's Body, not by what the page posted; each helper then checks the posted
    // kind itself.
    if (message.body == Body::midi)
        deliverMidi (message, registration, posted.kind, posted.body);
    else
        deliverText (message, registration, posted.kind, posted.body);
}
} // namespace

//==============================================================================
juce::StringArray overdeck::page::pageMessageHandlersAtCreation()
{
    // In table order, holding the 13 entries marked installedAtCreation; the two sketchpad
    // messages are left out.
    juce::StringArray names;
    for (const auto* message : pageMessages)
        if (message->installedAtCreation)
            names.add (message->name);
    return names;
}

//==============================================================================
void setMidiOutputCallback (WebViewHandle view, WebViewMidiCallback callback, void* userData)
{
    // Only the midi slot is filled; the entry's Body::midi routes delivery to deliverMidi, which
    // reads that slot.
    registerCallback (view, midiOutput, { nullptr, callback, userData });
}

void setScaleChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    // Each text setter fills only the text slot for its own table entry; the entry decides the
    // body rules and log texts.
    registerCallback (view, scaleChanged, { callback, nullptr, userData });
}

void setChordChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, chordChanged, { callback, nullptr, userData });
}

void setMidiOutputsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, midiOutputsChanged, { callback, nullptr, userData });
}

void setNextChordSettingsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, nextChordSettingsChanged, { callback, nullptr, userData });
}

void setTablatureChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, tablatureChanged, { callback, nullptr, userData });
}

void setAvailableChordsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, availableChordsChanged, { callback, nullptr, userData });
}

void setAvailableScalesChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, availableScalesChanged, { callback, nullptr, userData });
}

void setAvailablePivotModulationsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, availablePivotModulationsChanged, { callback, nullptr, userData });
}

void setSketchpadNodesChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, sketchpadNodesChanged, { callback, nullptr, userData });
}

void setSketchpadNodeSelectedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, sketchpadNodeSelected, { callback, nullptr, userData });
}

void setAllNotesOffCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, allNotesOff, { callback, nullptr, userData });
}

void setPlaySettingsChangedCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, playSettingsChanged, { callback, nullptr, userData });
}

void setExportMidiCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, exportMidi, { callback, nullptr, userData });
}

void setOpenExportFolderCallback (WebViewHandle view, WebViewTextCallback callback, void* userData)
{
    registerCallback (view, openExportFolder, { callback, nullptr, userData });
}

//==============================================================================
void injectScaleWatcher (WebViewHandle view) { injectWatcher (view, scaleChanged); }
// Each inject…Watcher sends the watcher script named in its table entry and registers nothing;
// calling one twice sends the script twice.
void injectChordWatcher (WebViewHandle view) { injectWatcher (view, chordChanged); }
void injectMidiOutputsWatcher (WebViewHandle view) { injectWatcher (view, midiOutputsChanged); }
void injectAvailableChordsWatcher (WebViewHandle view) { injectWatcher (view, availableChordsChanged); }
void injectAvailableScalesWatcher (WebViewHandle view) { injectWatcher (view, availableScalesChanged); }
void injectAvailablePivotModulationsWatcher (WebViewHandle view) { injectWatcher (view, availablePivotModulationsChanged); }
void injectNextChordSettingsWatcher (WebViewHandle view) { injectWatcher (view, nextChordSettingsChanged); }
void injectTablatureWatcher (WebViewHandle view) { injectWatcher (view, tablatureChanged); }
void injectSketchpadNodesWatcher (WebViewHandle view) { injectWatcher (view, sketchpadNodesChanged); }
void injectSketchpadSelectionWatcher (WebViewHandle view) { injectWatcher (view, sketchpadNodeSelected); }
void injectAllNotesOffWatcher (WebViewHandle view) { injectWatcher (view, allNotesOff); }
void injectPlaySettingsWatcher (WebViewHandle view) { injectWatcher (view, playSettingsChanged); }
void injectExportMidiWatcher (WebViewHandle view) { injectWatcher (view, exportMidi); }
void injectOpenExportFolderWatcher (WebViewHandle view) { injectWatcher (view, openExportFolder); }
