/*
 * The page: scale picker, chords, neighbouring scales, outputs, next-chord
 * settings, sketchpad and tablature. The parts live in their own scripts
 * (bridge, sketchpad, tablature, outputs view, browser MIDI and preview);
 * this one holds the state, draws the scale and chords, and wires them.
 *
 * Every user pick is announced to the host as a CustomEvent on window; the
 * host's own pushes arrive the same way ("setScale", "setChord", ...). A
 * push of a scale, a chord or a sketchpad node is answered with the same
 * event a user pick sends, because the host moves its parameters and plays
 * the voicing from that answer. Restores (outputs, tablature, next-chord
 * settings) and the tempo are only shown, never echoed back.
 *
 * All text from the host or from local storage is treated as untrusted: it
 * is checked, bounded, and only ever written to the page as text.
 */
(function () {
  'use strict';

  var OD = window.Overdeck;
  var T = OD.theory;
  var O = OD.outputs;
  var B = OD.bridge;
  var S = OD.sketchpad;
  var TAB = OD.tablature;
  var OV = OD.outputsView;
  var MIDI = OD.browserMidi;
  var D = OD.dom;
  var $ = D.$;
  var h = D.h;
  var replaceChildren = D.replaceChildren;

  var DEFAULT_SCALE = 'c_diatonic';
  // Browser mode only: the plug-in keeps the state with the host's project.
  var BROWSER_STATE_KEY = 'overdeckBrowserState';
  var MAX_UNDO = 20;

  var isPlugin = window.__isPlugin === true;

  var state = {
    scale: T.getScale(DEFAULT_SCALE),
    preferredRoot: 0,    // the root kept when the class changes
    chords: [],          // the next-chord trigger's steps, in the order sent to the host
    chord: null,         // the current chord, or null
    adjacent: [],
    pivots: [],
    settings: T.normaliseNextChordSettings(null),
    outputs: [],
    ports: [],           // [{ id, name }] of the MIDI outputs
    midiAccess: null,
    midiStatus: 'Connecting to MIDI…',
    activeNotes: {},     // what the browser player left sounding, by "port:channel"
    tablature: [],
    nodes: [],
    selectedNodeId: '',
    bpm: isPlugin ? null : TAB.DEFAULT_BPM,
    playback: null,      // { index, timer } while the tablature plays
    preview: false,      // browser mode: chords and scales sound through Web Audio
    undo: []             // [{ label, restore }] of destructive edits, newest last
  };

  var preview = MIDI.createPreview(window);

  // ---------------------------------------------------------------- helpers

  function emit(type, detail) {
    B.send(window, type, detail);
  }

  function announce(text) {
    var el = $('announcer');
    el.textContent = '';
    // A fresh text node makes screen readers repeat an identical message.
    window.setTimeout(function () { el.textContent = text; }, 20);
  }

  function scaleLabel(id) {
    var s = T.getScale(id);
    return s ? s.label : id;
  }

  function chordByName(name) {
    return T.findChord(T.chordsOfScale(state.scale.id), name);
  }

  /** A spelled note with its octave: the octave follows the letter (B#3 sounds as C4). */
  function spelledWithOctave(name, midi) {
    var shift = 0;
    for (var i = 1; i < name.length; i++) shift += name[i] === '#' ? 1 : -1;
    return name + (Math.floor((midi - shift) / 12) - 1);
  }

  // ------------------------------------------------------- event payloads

  function emitChordList() {
    emit(B.SENDS.chords, B.chordListDetail(state.chords));
  }

  function emitScaleList() {
    emit(B.SENDS.scales, { scales: state.adjacent.slice() });
  }

  function emitPivotList() {
    emit(B.SENDS.pivots, { modulations: state.pivots.slice() });
  }

  // ------------------------------------------------------------ the model

  function computePivots() {
    state.pivots = state.chord ? T.pivotModulations(state.scale.id, state.chord.pitchClasses) : [];
  }

  /**
   * Makes a scale current. The current chord stays when the new scale has a
   * chord of that name. origin: "start" (no scale event), anything else
   * announces the scale to the host. The three lists are always sent, so
   * a host that starts listening late still receives them after its first
   * scale push.
   */
  function applyScale(id, origin) {
    var scale = T.getScale(id);
    if (!scale) return false;
    if (origin !== 'plugin') pendingHostChord = null;
    state.scale = scale;
    state.preferredRoot = T.preferredRootAfter(state.preferredRoot, scale);
    state.chords = T.orderedChords(scale.id, state.settings);
    state.chord = state.chord ? chordByName(state.chord.name) : null;
    state.adjacent = T.adjacentScales(scale.id);
    computePivots();
    renderScale();
    renderChords();
    renderNeighbours();
    if (origin !== 'start') {
      emit(B.SENDS.scale, { scale: scale.id });
      announce('Scale ' + scale.label);
    }
    emitChordList();
    emitScaleList();
    emitPivotList();
    if (origin !== 'start') playOutputs(true);
    if (origin === 'user' && state.preview) preview.playScale(scale.pitchClasses.map(function (p) { return 60 + p; }));
    saveBrowserState();
    return true;
  }

  /** Makes a chord of the current scale current and announces it. */
  function applyChord(chord, origin) {
    if (!chord) return false;
    state.chord = chord;
    computePivots();
    renderChords();
    renderNeighbours();
    emit(B.SENDS.chord, B.chordDetail(chord));
    emitPivotList();
    announce('Chord ' + chord.spokenName);
    playOutputs(false);
    if (origin !== 'plugin' && state.preview) preview.playChord(chord.voicing.slice());
    saveBrowserState();
    return true;
  }

  function applySettings(settings) {
    state.settings = T.normaliseNextChordSettings(settings);
    state.chords = T.orderedChords(state.scale.id, state.settings);
    renderSettings();
    renderSequence();
    emitChordList();
    saveBrowserState();
  }

  // ------------------------------------------------------------------ undo

  /** Remembers how to take back a destructive edit, and offers it. */
  function pushUndo(label, restore) {
    state.undo.push({ label: label, restore: restore });
    if (state.undo.length > MAX_UNDO) state.undo.shift();
    renderUndo();
  }

  function undo() {
    var last = state.undo.pop();
    if (!last) {
      announce('Nothing to undo');
      return;
    }
    last.restore();
    renderUndo();
    announce('Undone: ' + last.label);
  }

  function renderUndo() {
    var last = state.undo[state.undo.length - 1];
    $('undo-bar').hidden = !last;
    $('undo-text').textContent = last ? last.label : '';
  }

  // -------------------------------------------------------------- outputs

  function outputsChanged() {
    renderOutputs();
    emit(B.SENDS.outputs, { midiOutputs: state.outputs });
    saveBrowserState();
  }

  function addOutput() {
    if (state.outputs.length >= O.MAX_OUTPUTS) return;
    var port = state.ports.length ? state.ports[0].id : '';
    state.outputs.push({
      type: 'current_chord_original_voicing',
      outputPortId: port,
      channel: O.defaultChannel(port),
      octave: 0
    });
    outputsChanged();
    var last = state.outputs.length - 1;
    var el = document.querySelector('[data-focus="out-' + last + '-type"]');
    if (el) el.focus();
    announce('Output ' + (last + 1) + ' added');
  }

  function updateOutput(index, field, value) {
    var o = state.outputs[index];
    if (!o) return;
    if (field === 'channel') value = TAB.intIn(value, 0, 15, o.channel);
    if (field === 'octave') value = TAB.intIn(value, -O.OCTAVE_LIMIT, O.OCTAVE_LIMIT, o.octave);
    o[field] = value;
    outputsChanged();
  }

  function removeOutput(index) {
    var removed = state.outputs.splice(index, 1)[0];
    if (!removed) return;
    pushUndo('Output ' + (index + 1) + ' removed', function () {
      state.outputs.splice(Math.min(index, state.outputs.length), 0, removed);
      outputsChanged();
    });
    outputsChanged();
    var next = document.querySelector('[data-focus="out-' + Math.min(index, state.outputs.length - 1) + '-remove"]');
    (next || $('add-output')).focus();
    announce('Output ' + (index + 1) + ' removed');
  }

  /**
   * In an ordinary browser the page plays the outputs itself through Web
   * MIDI; inside the plug-in the plug-in plays them.
   */
  function playOutputs(includeScaleOutputs) {
    if (isPlugin || !state.midiAccess) return;
    var scale = {
      root: state.scale.root,
      classIndex: state.scale.classIndex,
      offsets: T.SCALE_CLASSES[state.scale.classIndex].offsets
    };
    var messages = O.planPass(state.outputs, state.activeNotes, scale, state.chord, includeScaleOutputs);
    messages.forEach(function (m) { MIDI.send(state.midiAccess, m.port, m.data); });
  }

  /**
   * Inside the plug-in the plug-in holds the notes, so it is asked to
   * silence them; in a browser the page sends its own note-offs.
   */
  function allNotesOff() {
    if (isPlugin) {
      emit(B.SENDS.allNotesOff, {});
    } else {
      MIDI.allNotesOffMessages(state.activeNotes).forEach(function (m) { MIDI.send(state.midiAccess, m.port, m.data); });
      preview.stop();
    }
    announce('All notes off');
  }

  function connectMidi() {
    MIDI.connect(navigator, function (ports, status, access) {
      state.ports = O.hostPortFirst(ports);
      state.midiStatus = status;
      if (access) state.midiAccess = access;
      renderOutputs();
    });
  }

  // ------------------------------------------------------------ sketchpad

  function nodesChanged() {
    S.save(window.localStorage, state.nodes);
    renderSketchpad();
    emit(B.SENDS.nodes, { nodes: state.nodes });
  }

  function saveNode() {
    if (state.nodes.length >= S.MAX_NODES) {
      announce('The sketchpad is full: remove a node first');
      return;
    }
    var id = S.newNodeId(state.nodes, Date.now, Math.random);
    state.nodes.push(S.makeNode(id, state.scale, state.chord));
    nodesChanged();
    announce('Saved to sketchpad slot ' + state.nodes.length);
  }

  /** Applies a node's scale and chord like user picks. */
  function recallNode(node, origin) {
    state.selectedNodeId = node.id;
    applyScale(node.scaleId, origin);
    var chord = node.chordName ? chordByName(node.chordName) : null;
    if (chord) applyChord(chord, origin);
    renderSketchpad();
    if (origin === 'user') emit(B.SENDS.nodeClicked, { nodeId: node.id });
  }

  function clearNodeSelection() {
    state.selectedNodeId = '';
    renderSketchpad();
    emit(B.SENDS.nodeClicked, { nodeId: '' });
    announce('Sketchpad selection cleared');
  }

  function removeNode(index) {
    var removed = state.nodes.splice(index, 1)[0];
    if (!removed) return;
    var wasSelected = removed.id === state.selectedNodeId;
    pushUndo('Sketchpad slot ' + (index + 1) + ' removed', function () {
      if (state.nodes.length >= S.MAX_NODES) return;
      state.nodes.splice(Math.min(index, state.nodes.length), 0, removed);
      nodesChanged();
    });
    nodesChanged();
    if (wasSelected) {
      state.selectedNodeId = '';
      renderSketchpad();
      emit(B.SENDS.nodeClicked, { nodeId: '' });
    }
    var next = document.querySelector('[data-focus="node-' + Math.min(index, state.nodes.length - 1) + '-recall"]');
    (next || $('save-node')).focus();
    announce('Sketchpad node removed');
  }

  function moveNode(index, delta) {
    var to = index + delta;
    if (!S.move(state.nodes, index, to)) return;
    nodesChanged();
    // The host selects nodes by slot, so a moved selection is sent again.
    if (state.selectedNodeId) emit(B.SENDS.nodeClicked, { nodeId: state.selectedNodeId });
    var el = document.querySelector('[data-focus="node-' + to + '-' + (delta < 0 ? 'left' : 'right') + '"]');
    if (el) el.focus();
  }

  // ------------------------------------------------------------ tablature

  function tablatureChanged() {
    renderTablature();
    emit(B.SENDS.tablature, { tablature: state.tablature });
    saveBrowserState();
  }

  function addStep() {
    if (!state.chord) {
      announce('Pick a chord first');
      return;
    }
    if (state.tablature.length >= TAB.MAX_STEPS) return;
    state.tablature.push({ scaleId: state.scale.id, chordName: state.chord.name, beats: TAB.DEFAULT_BEATS });
    tablatureChanged();
    var list = $('tablature-list');
    list.scrollLeft = list.scrollWidth;
    announce('Step ' + state.tablature.length + ' added: ' + state.chord.name);
  }

  function removeStep(i) {
    var removed = state.tablature.splice(i, 1)[0];
    if (!removed) return;
    pushUndo('Step ' + (i + 1) + ' removed', function () {
      state.tablature.splice(Math.min(i, state.tablature.length), 0, removed);
      tablatureChanged();
    });
    if (!state.tablature.length) stopPlayback();
    tablatureChanged();
    var next = document.querySelector('[data-focus="step-' + Math.min(i, state.tablature.length - 1) + '-remove"]');
    (next || $('add-to-tablature')).focus();
  }

  function moveStep(i, delta) {
    if (!S.move(state.tablature, i, i + delta)) return;
    tablatureChanged();
    var el = document.querySelector('[data-focus="step-' + (i + delta) + '-' + (delta < 0 ? 'left' : 'right') + '"]');
    if (el && !el.disabled) el.focus();
    else {
      el = document.querySelector('[data-focus="step-' + (i + delta) + '-recall"]');
      if (el) el.focus();
    }
  }

  function clearTablature() {
    if (!state.tablature.length) return;
    var before = state.tablature.slice();
    stopPlayback();
    state.tablature = [];
    pushUndo('Tablature cleared', function () {
      state.tablature = before;
      tablatureChanged();
    });
    tablatureChanged();
    $('add-to-tablature').focus();
  }

  function recallStep(step) {
    if (step.scaleId !== state.scale.id) applyScale(step.scaleId, 'step');
    var chord = chordByName(step.chordName);
    if (chord) applyChord(chord);
  }

  function stopPlayback() {
    if (!state.playback) return;
    window.clearTimeout(state.playback.timer);
    state.playback = null;
    renderTablature();
  }

  function playStep(index) {
    if (!state.tablature.length) { stopPlayback(); return; }
    var i = index % state.tablature.length;
    var step = state.tablature[i];
    recallStep(step);
    state.playback = {
      index: i,
      timer: window.setTimeout(function () { playStep(i + 1); }, TAB.stepMs(step.beats, state.bpm))
    };
    renderTablature();
  }

  function togglePlayback() {
    if (state.playback) stopPlayback();
    else if (state.tablature.length) playStep(0);
  }

  // ------------------------------------------------- browser-mode state

  function saveBrowserState() {
    if (isPlugin || !started) return;
    try {
      window.localStorage.setItem(BROWSER_STATE_KEY, JSON.stringify({
        scale: state.scale.id,
        chord: state.chord ? state.chord.name : '',
        outputs: state.outputs,
        settings: state.settings,
        tablature: state.tablature,
        bpm: state.bpm,
        preview: state.preview
      }));
    } catch (e) {
      console.warn('Could not store the page state:', e);
    }
  }

  /** The state a browser page left behind, checked like any other untrusted input. */
  function loadBrowserState() {
    try {
      var text = window.localStorage.getItem(BROWSER_STATE_KEY);
      if (!text || text.length > 200000) return null;
      var data = JSON.parse(text);
      return data && typeof data === 'object' && !Array.isArray(data) ? data : null;
    } catch (e) {
      return null;
    }
  }

  // ------------------------------------------------------------ rendering

  function renderScale() {
    var s = state.scale;
    replaceChildren($('class-buttons'), T.SCALE_CLASSES.map(function (cls) {
      return h('button', {
        type: 'button',
        'data-focus': 'class-' + cls.index,
        'aria-pressed': String(cls.index === s.classIndex),
        onclick: function () {
          if (cls.index !== s.classIndex) applyScale(T.scaleId(T.rootForClass(state.preferredRoot, cls.index), cls.index), 'user');
        }
      }, [cls.name]);
    }));
    D.rovingTabStop($('class-buttons'), 'button');

    var cls = T.SCALE_CLASSES[s.classIndex];
    var symmetric = cls.transpositions < 12;
    var rootButtons = [];
    for (var r = 0; r < cls.transpositions; r++) {
      (function (r) {
        var scale = T.getScale(T.scaleId(r, s.classIndex));
        var from = [];
        for (var k = r; k < 12; k += cls.transpositions) from.push(T.NOTE_NAMES[k]);
        var name = scale.noteNames[0];
        rootButtons.push(h('button', {
          type: 'button',
          'data-focus': 'root-' + r,
          'aria-pressed': String(r === s.root),
          'aria-label': symmetric ? cls.name + ' ' + (r + 1) + ', from ' + from.join(', ') : scale.spokenNoteNames[0],
          title: symmetric ? 'Transposition ' + (r + 1) + ': from ' + from.join(', ') : scale.label,
          onclick: function () {
            if (r === s.root) return;
            applyScale(scale.id, 'user');
          }
        }, symmetric ? [String(r + 1), h('span', { className: 'sub', text: from.join(' ') })] : [name]));
      })(r);
    }
    replaceChildren($('root-buttons'), rootButtons);
    $('root-buttons').classList.toggle('symmetric', symmetric);
    D.rovingTabStop($('root-buttons'), 'button');

    $('scale-name').textContent = s.label;
    $('scale-hint').textContent = s.hint;
    $('scale-notes').textContent = s.noteNames.join(' ');
    $('scale-select').value = s.id;
    renderKeyboard();
  }

  // Keys of one octave: white keys in order, black keys after the white key they follow.
  var WHITE = [0, 2, 4, 5, 7, 9, 11];
  var BLACK = [{ pc: 1, after: 0 }, { pc: 3, after: 1 }, { pc: 6, after: 3 }, { pc: 8, after: 4 }, { pc: 10, after: 5 }];

  function renderKeyboard() {
    var s = state.scale;
    var chordPcs = state.chord ? state.chord.pitchClasses : [];
    var chordNames = {};
    if (state.chord) state.chord.voicing.forEach(function (n, i) { chordNames[n % 12] = state.chord.noteNames[i]; });
    function key(pc, className) {
      var inScale = s.pitchClasses.indexOf(pc) >= 0;
      var classes = [className];
      if (inScale) classes.push('in-scale');
      if (pc === s.root && !T.isSymmetric(s.classIndex)) classes.push('root');
      if (chordPcs.indexOf(pc) >= 0) classes.push('in-chord');
      var label = chordNames[pc] || (inScale ? T.noteName(s, pc) : '');
      return h('div', { className: classes.join(' '), 'data-pc': pc },
        [label ? h('span', { className: 'key-label', text: label }) : null]);
    }
    var keys = WHITE.map(function (pc) { return key(pc, 'key white'); });
    BLACK.forEach(function (b) {
      var el = key(b.pc, 'key black');
      el.style.left = 'calc(' + (b.after + 1) + ' * var(--white-w) - var(--black-w) / 2)';
      keys.push(el);
    });
    replaceChildren($('keyboard'), keys);
    var desc = 'Scale notes: ' + s.noteNames.join(', ');
    if (state.chord) desc += '. Chord ' + state.chord.name + ': ' + state.chord.noteNames.join(', ');
    $('keyboard').setAttribute('aria-label', desc);
  }

  function chordButton(chord) {
    var selected = state.chord && state.chord.name === chord.name;
    var notes = chord.noteNames.join(' ');
    return h('button', {
      type: 'button',
      className: 'chord ' + chord.kind,
      'data-focus': 'chord-' + chord.name,
      'data-chord': chord.name,
      'aria-pressed': String(!!selected),
      'aria-label': chord.spokenName + ', ' + chord.numeral + ', notes ' + chord.noteNames.join(', '),
      title: chord.name + ' (' + chord.numeral + '): ' + notes,
      onclick: function () { applyChord(chord, 'user'); }
    }, [
      h('span', { className: 'chord-name' }, [
        chord.noteNames[0],
        h('span', { className: 'chord-suffix', text: chord.name.slice(chord.noteNames[0].length) })
      ]),
      h('span', { className: 'chord-numeral', text: chord.numeral }),
      h('span', { className: 'chord-notes', text: notes })
    ]);
  }

  function renderChords() {
    $('chords-heading').textContent = 'Chords in ' + state.scale.label;
    var all = T.chordsOfScale(state.scale.id);
    var cols = state.scale.pitchClasses.length;
    var cells = [];
    var rowCount = 0;
    [['triad', 'Triads'], ['seventh', 'Sevenths']].forEach(function (group) {
      var chords = all.filter(function (c) { return c.kind === group[0]; });
      if (!chords.length) return;
      var rows = Math.ceil(chords.length / cols);
      rowCount += rows;
      cells.push(h('span', {
        className: 'row-label', 'aria-hidden': 'true', text: group[1],
        style: 'grid-row: span ' + rows
      }));
      chords.forEach(function (c) { cells.push(chordButton(c)); });
      // The next group starts on a row of its own.
      var gap = rows * cols - chords.length;
      for (var i = 0; i < gap; i++) cells.push(h('span', { className: 'chord-gap', 'aria-hidden': 'true' }));
    });
    var grid = $('chord-grid');
    replaceChildren(grid, cells);
    grid.style.setProperty('--cols', String(cols));
    grid.style.setProperty('--rows', String(rowCount));
    grid.setAttribute('data-rows', String(rowCount));
    D.rovingTabStop(grid, 'button.chord');

    var cur = $('current-chord');
    if (state.chord) {
      var c = state.chord;
      replaceChildren(cur, [
        h('span', { className: 'label', text: 'Current chord' }),
        h('strong', { text: c.name }),
        h('span', { className: 'numeral', text: c.numeral }),
        h('span', {
          className: 'voicing', title: 'MIDI ' + c.voicing.join(' · '),
          text: c.voicing.map(function (n, i) { return spelledWithOctave(c.noteNames[i], n); }).join(' · ')
        })
      ]);
    } else {
      replaceChildren(cur, [h('span', { className: 'label', text: 'No chord picked yet' })]);
    }
    $('add-to-tablature').disabled = !state.chord;
    renderSequence();
    renderKeyboard();
  }

  /** The next-chord trigger's steps, numbered, in the panel that sets them. */
  function renderSequence() {
    replaceChildren($('sequence'), state.chords.map(function (c, i) {
      var current = state.chord && state.chord.name === c.name;
      return h('li', { className: current ? 'current' : null, title: 'Step ' + (i + 1) + ': ' + c.numeral }, [
        h('span', { className: 'seq-step', text: String(i + 1) }),
        h('span', { text: c.name })
      ]);
    }));
    var symmetric = T.isSymmetric(state.scale.classIndex);
    var fifths = $('next-order').querySelector('option[value="fifths"]');
    if (fifths) fifths.disabled = symmetric;
    var note = $('order-note');
    var applies = T.effectiveOrder(state.scale.id, state.settings) === state.settings.order;
    note.hidden = applies;
    note.textContent = applies ? '' : 'Falling fifths need a seven-note scale: this scale steps up the scale.';
  }

  function scaleChip(id, kind) {
    var s = T.getScale(id);
    var size = s.pitchClasses.length - state.scale.pitchClasses.length;
    var sizeNote = size > 0 ? '+' + size + ' note' : size < 0 ? '−' + (-size) + ' note' : '';
    return h('li', null, [h('button', {
      type: 'button',
      className: 'chip',
      'data-focus': kind + '-' + id,
      'data-scale': id,
      title: s.noteNames.join(' '),
      'aria-label': s.label + (sizeNote ? ' (' + sizeNote + ')' : '') + ', notes ' + s.noteNames.join(', '),
      onclick: function () { applyScale(id, 'user'); }
    }, [
      h('span', { className: 'chip-label' }, [s.label, sizeNote ? h('span', { className: 'chip-size', text: sizeNote }) : null]),
      h('span', { className: 'chip-class', text: s.noteNames.join(' ') })
    ])]);
  }

  function renderNeighbours() {
    replaceChildren($('adjacent-list'), state.adjacent.map(function (id) { return scaleChip(id, 'adjacent'); }));
    replaceChildren($('pivot-list'), state.pivots.map(function (id) { return scaleChip(id, 'pivot'); }));
    $('pivot-hint').textContent = state.chord
      ? 'other scales that contain ' + state.chord.name
      : 'pick a chord to see the scales that share it';
  }

  function renderOutputs() {
    var rows = OV.rows(h, state.outputs, state.ports, { update: updateOutput, remove: removeOutput });
    replaceChildren($('outputs-body'), rows);
    $('outputs-empty').hidden = state.outputs.length > 0;
    $('outputs-table').hidden = state.outputs.length === 0;
    $('add-output').disabled = state.outputs.length >= O.MAX_OUTPUTS;
    $('midi-status').textContent = state.midiStatus;
    var hostHint = OV.hostPortHint(state.ports);
    $('host-port-hint').textContent = hostHint;
    $('host-port-hint').hidden = !hostHint;
    $('all-notes-off').hidden = !isPlugin && !state.midiAccess;
  }

  function renderSettings() {
    $('next-order').value = state.settings.order;
    $('next-include').value = state.settings.include;
  }

  function renderSketchpad() {
    var items = [];
    for (var i = 0; i < S.MAX_NODES; i++) {
      (function (i) {
        var node = state.nodes[i];
        if (!node) {
          items.push(h('li', { className: 'node empty-slot' }, [
            h('span', { className: 'slot', text: String(i + 1) }),
            h('span', { className: 'node-empty', text: 'empty' })
          ]));
          return;
        }
        var selected = node.id === state.selectedNodeId;
        var label = node.scaleLabel + (node.chordName ? ', ' + node.chordName : '');
        items.push(h('li', { className: 'node' + (selected ? ' selected' : ''), 'data-node-id': node.id }, [
          h('button', {
            type: 'button', className: 'node-recall', 'data-focus': 'node-' + i + '-recall',
            'aria-pressed': String(selected),
            'aria-label': 'Slot ' + (i + 1) + ': ' + label,
            title: label,
            onclick: function () { recallNode(node, 'user'); }
          }, [
            h('span', { className: 'slot', text: String(i + 1) }),
            h('span', { className: 'node-chord', text: node.chordName || '—' }),
            h('span', { className: 'node-scale', text: node.scaleLabel })
          ]),
          h('span', { className: 'node-tools' }, [
            h('button', {
              type: 'button', className: 'icon', 'data-focus': 'node-' + i + '-left',
              'aria-label': 'Move slot ' + (i + 1) + ' earlier', disabled: i === 0,
              onclick: function () { moveNode(i, -1); }
            }, ['◀']),
            h('button', {
              type: 'button', className: 'icon', 'data-focus': 'node-' + i + '-right',
              'aria-label': 'Move slot ' + (i + 1) + ' later', disabled: i === state.nodes.length - 1,
              onclick: function () { moveNode(i, 1); }
            }, ['▶']),
            h('button', {
              type: 'button', className: 'icon danger', 'data-focus': 'node-' + i + '-remove',
              'aria-label': 'Remove slot ' + (i + 1),
              onclick: function () { removeNode(i); }
            }, ['✕'])
          ])
        ]));
      })(i);
    }
    replaceChildren($('sketchpad-list'), items);
    $('sketchpad-count').textContent = state.nodes.length + ' of ' + S.MAX_NODES + ' slots';
    $('save-node').disabled = state.nodes.length >= S.MAX_NODES;
    $('clear-node-selection').disabled = !state.selectedNodeId;
  }

  function renderTablature() {
    var playingIndex = state.playback ? state.playback.index : -1;
    var last = state.tablature.length - 1;
    var items = state.tablature.map(function (step, i) {
      var beatOptions = [];
      for (var b = 1; b <= TAB.MAX_BEATS; b++) beatOptions.push(h('option', { value: b, selected: b === step.beats }, [String(b)]));
      var where = scaleLabel(step.scaleId);
      return h('li', { className: 'step' + (i === playingIndex ? ' playing' : '') }, [
        h('button', {
          type: 'button', className: 'step-recall', 'data-focus': 'step-' + i + '-recall',
          'aria-label': 'Step ' + (i + 1) + ': ' + step.chordName + ' in ' + where + ', ' + step.beats + ' beats',
          'aria-current': i === playingIndex ? 'step' : null,
          title: step.chordName + ' in ' + where,
          onclick: function () { recallStep(step); }
        }, [
          h('span', { className: 'step-chord', text: step.chordName }),
          h('span', { className: 'step-scale', text: where })
        ]),
        h('span', { className: 'step-tools' }, [
          h('select', {
            'data-focus': 'step-' + i + '-beats', 'aria-label': 'Step ' + (i + 1) + ' beats',
            onchange: function (e) {
              step.beats = TAB.intIn(e.target.value, 1, TAB.MAX_BEATS, TAB.DEFAULT_BEATS);
              tablatureChanged();
            }
          }, beatOptions),
          h('button', {
            type: 'button', className: 'icon', 'data-focus': 'step-' + i + '-left',
            'aria-label': 'Move step ' + (i + 1) + ' earlier', disabled: i === 0,
            onclick: function () { moveStep(i, -1); }
          }, ['◀']),
          h('button', {
            type: 'button', className: 'icon', 'data-focus': 'step-' + i + '-right',
            'aria-label': 'Move step ' + (i + 1) + ' later', disabled: i === last,
            onclick: function () { moveStep(i, 1); }
          }, ['▶']),
          h('button', {
            type: 'button', className: 'icon danger', 'data-focus': 'step-' + i + '-remove',
            'aria-label': 'Remove step ' + (i + 1),
            onclick: function () { removeStep(i); }
          }, ['✕'])
        ])
      ]);
    });
    replaceChildren($('tablature-list'), items);
    $('tablature-empty').hidden = state.tablature.length > 0;
    var beats = TAB.totalBeats(state.tablature);
    $('tablature-count').textContent = state.tablature.length
      ? state.tablature.length + (state.tablature.length === 1 ? ' step, ' : ' steps, ') +
        beats + (beats === 1 ? ' beat' : ' beats')
      : '';
    var play = $('play-tablature');
    play.textContent = state.playback ? 'Stop' : 'Play';
    play.setAttribute('aria-pressed', String(!!state.playback));
    play.disabled = !state.tablature.length;
    $('clear-tablature').disabled = !state.tablature.length;
  }

  function renderTempo() {
    $('tempo').textContent = state.bpm === null ? '—' : state.bpm.toFixed(2);
    var input = $('tempo-input');
    if (document.activeElement !== input) input.value = state.bpm === null ? '' : String(state.bpm);
  }

  // ------------------------------------------------------ known-issues panel

  var issuesReturnFocus = null;

  function openKnownIssues() {
    var panel = $('known-issues');
    if (!panel.hidden) return;
    issuesReturnFocus = document.activeElement;
    panel.hidden = false;
    $('close-known-issues').focus();
  }

  function closeKnownIssues() {
    var panel = $('known-issues');
    if (panel.hidden) return;
    panel.hidden = true;
    if (issuesReturnFocus && typeof issuesReturnFocus.focus === 'function') issuesReturnFocus.focus();
  }

  // ------------------------------------------------- messages from the host

  // The host may name a chord of the scale it is about to push (it restores the chord
  // before it pushes the scale); that name waits for the next "setScale" only.
  var pendingHostChord = null;

  B.listen(window, {
    setScale: function (d) {
      if (!T.getScale(d.scale)) return;
      applyScale(d.scale, 'plugin');
      // A chord the host named before its scale arrived is picked once the scale has it.
      var waiting = pendingHostChord;
      pendingHostChord = null;
      if (waiting) {
        var chord = chordByName(waiting);
        if (chord) applyChord(chord, 'plugin');
      }
    },
    setChord: function (d) {
      var chord = chordByName(d.chordName);
      pendingHostChord = chord || typeof d.chordName !== 'string' ? null : d.chordName;
      if (chord) applyChord(chord, 'plugin');
    },
    setBpm: function (d) {
      var bpm = Number(d.bpm);
      if (isFinite(bpm) && bpm > 0 && bpm < 1000) {
        state.bpm = Math.round(bpm * 100) / 100;
        renderTempo();
      }
    },
    setMidiOutputs: function (d) {
      var list = O.normaliseOutputs(d.midiOutputs);
      if (!list) return;
      state.outputs = list;
      renderOutputs();
    },
    setNextChordSettings: function (d, e) {
      if (e.detail && typeof e.detail === 'object') applySettings(e.detail);
    },
    setTablature: function (d) {
      var list = TAB.normaliseTablature(d.tablature);
      if (!list) return;
      stopPlayback();
      state.tablature = list;
      renderTablature();
    },
    // Not sent by every host: gives back the nodes saved with the project,
    // for a page whose local storage does not outlive the editor.
    setSketchpadNodes: function (d) {
      var list = S.normaliseNodes(d.nodes);
      if (!list) return;
      state.nodes = list;
      if (!state.nodes.some(function (n) { return n.id === state.selectedNodeId; })) state.selectedNodeId = '';
      S.save(window.localStorage, state.nodes);
      renderSketchpad();
    },
    pluginSelectsSketchpadNode: function (d) {
      var node = null;
      if (typeof d.nodeId === 'string' && d.nodeId) {
        node = state.nodes.filter(function (n) { return n.id === d.nodeId; })[0] || null;
      } else {
        var slot = TAB.intIn(d.index, 0, S.MAX_NODES, 0);
        node = slot > 0 ? state.nodes[slot - 1] || null : null;
      }
      if (node) recallNode(node, 'plugin');
    },
    showKnownIssues: function () {
      openKnownIssues();
    }
  });

  // ----------------------------------------------------------------- setup

  function isTextEntry(el) {
    return el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
  }

  function buildStaticControls() {
    var select = $('scale-select');
    T.SCALE_CLASSES.forEach(function (cls) {
      var group = h('optgroup', { label: cls.name });
      T.SCALES.filter(function (s) { return s.classIndex === cls.index; }).forEach(function (s) {
        group.appendChild(h('option', { value: s.id }, [s.label + ' — ' + s.noteNames.join(' ')]));
      });
      select.appendChild(group);
    });
    select.addEventListener('change', function () { applyScale(select.value, 'user'); });

    T.CHORD_ORDERS.forEach(function (o) { $('next-order').appendChild(h('option', { value: o.value }, [o.label])); });
    T.CHORD_SETS.forEach(function (o) { $('next-include').appendChild(h('option', { value: o.value }, [o.label])); });
    function settingsChanged() {
      applySettings({ order: $('next-order').value, include: $('next-include').value });
      emit(B.SENDS.settings, state.settings);
    }
    $('next-order').addEventListener('change', settingsChanged);
    $('next-include').addEventListener('change', settingsChanged);

    $('add-output').addEventListener('click', addOutput);
    $('all-notes-off').addEventListener('click', allNotesOff);
    $('add-to-tablature').addEventListener('click', addStep);
    $('save-node').addEventListener('click', saveNode);
    $('clear-node-selection').addEventListener('click', clearNodeSelection);
    $('play-tablature').addEventListener('click', togglePlayback);
    $('clear-tablature').addEventListener('click', clearTablature);
    $('undo-button').addEventListener('click', undo);
    $('known-issues-button').addEventListener('click', openKnownIssues);
    $('close-known-issues').addEventListener('click', closeKnownIssues);
    $('known-issues').addEventListener('click', function (e) {
      if (e.target === $('known-issues')) closeKnownIssues();
    });

    // Arrow keys within each group of buttons; Tab moves between groups.
    D.arrowNavigation($('class-buttons'), 'button');
    D.arrowNavigation($('root-buttons'), 'button');
    D.arrowNavigation($('chord-grid'), 'button.chord');
    D.arrowNavigation($('adjacent-list'), 'button.chip');
    D.arrowNavigation($('pivot-list'), 'button.chip');

    document.addEventListener('keydown', function (e) {
      if (!$('known-issues').hidden) {
        if (e.key === 'Escape') closeKnownIssues();
        // The panel is modal: its one button keeps the focus.
        if (e.key === 'Tab') {
          e.preventDefault();
          $('close-known-issues').focus();
        }
        return;
      }
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && (e.key === 'z' || e.key === 'Z') &&
          !isTextEntry(document.activeElement)) {
        e.preventDefault();
        undo();
      }
    });

    var badge = $('mode-badge');
    badge.textContent = isPlugin ? 'Plug-in' : 'Browser';
    badge.title = isPlugin ? 'Running inside the plug-in' : 'Running in a browser, playing through its Web MIDI';

    // The tempo: the host's inside the plug-in, the user's own in a browser.
    $('tempo').hidden = !isPlugin;
    $('tempo-input').hidden = isPlugin;
    $('tempo-input').addEventListener('change', function () {
      var bpm = TAB.readBpm($('tempo-input').value);
      if (bpm !== null) state.bpm = bpm;
      renderTempo();
      saveBrowserState();
    });

    $('preview-controls').hidden = isPlugin;
    $('preview-toggle').addEventListener('change', function () {
      state.preview = $('preview-toggle').checked;
      if (state.preview && !preview.available()) {
        state.preview = false;
        $('preview-toggle').checked = false;
        announce('This browser cannot play sound');
      }
      saveBrowserState();
    });
    $('preview-scale').addEventListener('click', function () {
      var notes = state.scale.pitchClasses.map(function (p) { return 60 + p; }).concat([72 + state.scale.root]);
      if (!preview.playScale(notes)) announce('This browser cannot play sound');
    });
    $('preview-chord').addEventListener('click', function () {
      if (!state.chord) { announce('Pick a chord first'); return; }
      if (!preview.playChord(state.chord.voicing.slice())) announce('This browser cannot play sound');
    });
  }

  var started = false;

  function start() {
    buildStaticControls();
    state.nodes = S.load(window.localStorage);
    var startScale = T.getScale(window.__pendingScale) ? window.__pendingScale : DEFAULT_SCALE;
    var pendingTab = TAB.normaliseTablature(window.__pendingTablature);
    if (pendingTab) state.tablature = pendingTab;

    var saved = isPlugin ? null : loadBrowserState();
    if (saved) {
      if (T.getScale(saved.scale)) startScale = saved.scale;
      state.outputs = O.normaliseOutputs(saved.outputs) || [];
      state.settings = T.normaliseNextChordSettings(saved.settings);
      state.tablature = TAB.normaliseTablature(saved.tablature) || state.tablature;
      state.bpm = TAB.readBpm(saved.bpm) || TAB.DEFAULT_BPM;
      state.preview = saved.preview === true;
      var startChord = T.getScale(startScale) && typeof saved.chord === 'string'
        ? T.findChord(T.chordsOfScale(startScale), saved.chord) : null;
      state.chord = startChord;
    }
    $('preview-toggle').checked = state.preview;
    state.preferredRoot = T.getScale(startScale).root;

    renderSettings();
    renderOutputs();
    renderSketchpad();
    renderTablature();
    renderTempo();
    renderUndo();
    applyScale(startScale, 'start');
    connectMidi();
    started = true;
    document.documentElement.setAttribute('data-ready', 'true');
  }

  start();
})();
