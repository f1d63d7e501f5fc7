/*
 * The page: scale picker, chords, neighbouring scales, outputs, next-chord
 * settings, keyboard, sketchpad and tablature. Each panel has its own view
 * script, the host's pushes have theirs (host-pushes.js); this one holds
 * the state, makes a scale or a chord current, connects the views and
 * starts the page.
 *
 * Every user pick is announced to the host as a CustomEvent on window; the
 * host's own pushes arrive the same way.
 *
 * All text from the host or from local storage is treated as untrusted: it
 * is checked, bounded, and only ever written to the page as text.
 */
(function () {
  'use strict';

  var OD = window.Overdeck;
  var theory = OD.theory;
  var outputModel = OD.outputs;
  var bridge = OD.bridge;
  var sketchpad = OD.sketchpad;
  var tablature = OD.tablature;
  var browserMidi = OD.browserMidi;
  var keyboardPlay = OD.keyboardPlay;
  var $ = OD.dom.$;

  var DEFAULT_SCALE = 'c_diatonic';

  var isPlugin = window.__isPlugin === true;

  var state = {
    scale: theory.getScale(DEFAULT_SCALE),
    preferredRoot: 0,    // the root kept when the class changes
    chords: [],          // the next-chord trigger's steps, in the order sent to the host
    chord: null,         // the current chord, or null
    adjacent: [],
    pivots: [],
    settings: theory.normaliseNextChordSettings(null),
    playSettings: keyboardPlay.normalisePlaySettings(null),
    outputs: [],
    ports: [],           // [{ id, name }] of the MIDI outputs
    midiAccess: null,
    midiStatus: 'Connecting to MIDI…',
    activeNotes: {},     // what the browser player left sounding, by "port:channel"
    tablature: [],
    nodes: [],
    selectedNodeId: '',
    bpm: isPlugin ? null : tablature.DEFAULT_BPM,
    playback: null,      // { index, timer } while the tablature plays
    timelineStep: -1,    // the step under the host's play head while the tablature follows it
    preview: false,      // browser mode: chords and scales sound through Web Audio
    undo: []             // [{ label, restore }] of destructive edits, newest last
  };

  var store = OD.store.create(window, state, isPlugin);
  var preview = browserMidi.createPreview(window);

  var actions = {
    applyScale: applyScale, applyChord: applyChord, applySettings: applySettings, setFollowTransport: setFollowTransport
  };
  var header = OD.headerView.create(store);
  var scaleGrid = OD.scaleGridView.create(store, preview, actions);
  var nextChord = OD.nextChordView.create(store, actions);
  var outputsPanel = OD.outputsView.create(store, preview);
  var sketchpadPanel = OD.sketchpadView.create(store, actions);
  var tablaturePanel = OD.tablatureView.create(store, actions);
  var keyboardPanel = OD.keyboardView.create(store);
  var exportPanel = OD.exportView.create(store);
  var hostPushes = OD.hostPushes.listen(window, store, {
    applyScale: applyScale,
    applyChord: applyChord,
    applySettings: applySettings,
    header: header,
    outputs: outputsPanel,
    keyboard: keyboardPanel,
    tablature: tablaturePanel,
    exportPanel: exportPanel,
    sketchpad: sketchpadPanel
  });

  // ------------------------------------------------------- event payloads

  function emitChordList() {
    store.emit(bridge.SENDS.chords, bridge.chordListDetail(state.chords));
  }

  function emitScaleList() {
    store.emit(bridge.SENDS.scales, { scales: state.adjacent.slice() });
  }

  function emitPivotList() {
    store.emit(bridge.SENDS.pivots, { modulations: state.pivots.slice() });
  }

  // ------------------------------------------------------------ the model

  function computePivots() {
    state.pivots = state.chord ? theory.pivotModulations(state.scale.id, state.chord.pitchClasses) : [];
  }

  function renderChords() {
    scaleGrid.renderChords();
    nextChord.renderSequence();
    scaleGrid.renderKeyboard();
    keyboardPanel.render();
  }

  /**
   * Makes a scale current. The current chord stays when the new scale has a
   * chord of that name. origin: "start" (no scale event), "timeline" (the
   * host's transport made it current: nothing is sent and nothing played),
   * anything else announces the scale to the host. Otherwise the three
   * lists are always sent, so a host that starts listening late still
   * receives them after its first scale push.
   */
  function applyScale(id, origin) {
    var scale = theory.getScale(id);
    if (!scale) return false;
    if (origin !== 'plugin') hostPushes.forgetWaitingChord();
    state.scale = scale;
    state.preferredRoot = theory.preferredRootAfter(state.preferredRoot, scale);
    state.chords = theory.orderedChords(scale.id, state.settings);
    state.chord = state.chord ? store.chordByName(state.chord.name) : null;
    state.adjacent = theory.adjacentScales(scale.id);
    computePivots();
    scaleGrid.renderScale();
    renderChords();
    scaleGrid.renderNeighbours();
    if (origin === 'timeline') return true;
    if (origin !== 'start') {
      store.emit(bridge.SENDS.scale, { scale: scale.id });
      store.announce('Scale ' + scale.label);
    }
    emitChordList();
    emitScaleList();
    emitPivotList();
    if (origin !== 'start') outputsPanel.play(true);
    if (origin === 'user' && state.preview) preview.playScale(scale.pitchClasses.map(function (p) { return 60 + p; }));
    store.saveBrowserState();
    return true;
  }

  /** Makes a chord of the current scale current and announces it, unless the host's transport made it current. */
  /** pushSerial: the tag of the plug-in's push this answers, sent back so the plug-in
      knows its own chord and changes nothing. */
  function applyChord(chord, origin, pushSerial) {
    if (!chord) return false;
    state.chord = chord;
    computePivots();
    renderChords();
    scaleGrid.renderNeighbours();
    if (origin === 'timeline') return true;
    store.emit(bridge.SENDS.chord, bridge.chordDetail(chord, pushSerial));
    emitPivotList();
    store.announce('Chord ' + chord.spokenName);
    outputsPanel.play(false);
    if (origin !== 'plugin' && state.preview) preview.playChord(chord.voicing.slice());
    store.saveBrowserState();
    return true;
  }

  function setFollowTransport(on) {
    keyboardPanel.setFollowTransport(on);
  }

  function applySettings(settings) {
    state.settings = theory.normaliseNextChordSettings(settings);
    state.chords = theory.orderedChords(state.scale.id, state.settings);
    nextChord.renderSettings();
    nextChord.renderSequence();
    emitChordList();
    store.saveBrowserState();
  }

  // ----------------------------------------------------------------- setup

  function isTextEntry(el) {
    return el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
  }

  function buildStaticControls() {
    scaleGrid.build();
    nextChord.build();
    outputsPanel.build();
    keyboardPanel.build();
    tablaturePanel.build();
    exportPanel.build();
    sketchpadPanel.build();
    header.build();
    $('undo-button').addEventListener('click', store.undo);

    document.addEventListener('keydown', function (e) {
      if (header.dialogKeydown(e)) return;
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'z' || e.key === 'Z') &&
          !isTextEntry(document.activeElement)) {
        e.preventDefault();
        store.undo();
      }
    });
  }

  function start() {
    buildStaticControls();
    state.nodes = sketchpad.load(window.localStorage);
    var startScale = theory.getScale(window.__pendingScale) ? window.__pendingScale : DEFAULT_SCALE;
    var pendingTab = tablature.normaliseTablature(window.__pendingTablature);
    if (pendingTab) state.tablature = pendingTab;

    var saved = isPlugin ? null : store.loadBrowserState();
    if (saved) {
      if (theory.getScale(saved.scale)) startScale = saved.scale;
      state.outputs = outputModel.normaliseOutputs(saved.outputs) || [];
      state.settings = theory.normaliseNextChordSettings(saved.settings);
      state.playSettings = keyboardPlay.normalisePlaySettings(saved.playSettings);
      state.tablature = tablature.normaliseTablature(saved.tablature) || state.tablature;
      state.bpm = tablature.readBpm(saved.bpm) || tablature.DEFAULT_BPM;
      state.preview = saved.preview === true;
      var startChord = theory.getScale(startScale) && typeof saved.chord === 'string'
        ? theory.findChord(theory.chordsOfScale(startScale), saved.chord) : null;
      state.chord = startChord;
    }
    $('preview-toggle').checked = state.preview;
    state.preferredRoot = theory.getScale(startScale).root;

    nextChord.renderSettings();
    outputsPanel.render();
    sketchpadPanel.render();
    tablaturePanel.render();
    header.renderTempo();
    store.renderUndo();
    applyScale(startScale, 'start');
    outputsPanel.connectMidi();
    store.markStarted();
    document.documentElement.setAttribute('data-ready', 'true');
  }

  start();
})();
