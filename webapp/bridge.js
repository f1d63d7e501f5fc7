/*
 * The host bridge: the events the page sends and the pushes it accepts.
 * Inside the plug-in, scripts injected into the page listen on window for
 * the page's events and dispatch the host's pushes there; in a browser the
 * same events are simply unheard. The shapes here are what those scripts
 * read, so names may change in spelling but keys and numbers may not.
 *
 * Plain script: window.Overdeck.bridge in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.bridge = api;
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // What the page sends.
  var SENDS = Object.freeze({
    scale: 'scaleChanged',
    chord: 'chordChanged',
    chords: 'availableChordsChanged',
    scales: 'availableScalesChanged',
    pivots: 'availablePivotModulationsChanged',
    outputs: 'midiOutputsChanged',
    settings: 'nextChordSettingsChanged',
    playSettings: 'playSettingsChanged',
    tablature: 'tablatureChanged',
    nodes: 'sketchpadNodesChanged',
    nodeClicked: 'sketchpadNodeClicked',
    allNotesOff: 'allNotesOff',
    exportMidi: 'exportMidi',
    openExportFolder: 'openExportFolder'
  });

  // What the host pushes.
  var RECEIVES = Object.freeze([
    'setScale', 'setChord', 'setBpm', 'setMidiOutputs', 'setNextChordSettings', 'setPlaySettings', 'setTablature',
    'setSketchpadNodes', 'pluginSelectsSketchpadNode', 'showKnownIssues', 'setTimelineStep', 'midiExported',
    'exportFolderOpened', 'setExportFolder'
  ]);

  /** The chord as the host's chord watcher reads it. */
  function chordDetail(chord, pushSerial) {
    var detail = {
      chord: {
        root: chord.root,
        prime_form_kinda: chord.pitchClasses.slice(),
        chord_type: chord.name,
        original_voicing: chord.voicing.slice()
      }
    };
    if (pushSerial !== undefined) detail.echoOf = pushSerial;
    return detail;
  }

  /** The next-chord trigger's step list. */
  function chordListDetail(chords) {
    return {
      chords: chords.map(function (c) {
        return { name: c.name, root: c.root, pitchClasses: c.pitchClasses.slice() };
      })
    };
  }

  /** Sends an event with a copy of its detail, so listeners never share the page's state. */
  function send(target, type, detail) {
    target.dispatchEvent(new CustomEvent(type, { detail: JSON.parse(JSON.stringify(detail)) }));
  }

  /** Listens for the host's pushes; a failing handler is logged and does not stop the page. */
  function listen(target, handlers) {
    RECEIVES.forEach(function (name) {
      if (typeof handlers[name] !== 'function') return;
      target.addEventListener(name, function (e) {
        try {
          handlers[name](e.detail && typeof e.detail === 'object' ? e.detail : {}, e);
        } catch (err) {
          console.error('Handling "' + name + '" failed:', err);
        }
      });
    });
  }

  return Object.freeze({
    SENDS: SENDS,
    RECEIVES: RECEIVES,
    chordDetail: chordDetail,
    chordListDetail: chordListDetail,
    send: send,
    listen: listen
  });
});
