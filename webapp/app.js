/*
 * The page: scale picker, chords, neighbouring scales, outputs, next-chord
 * settings, sketchpad and tablature.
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

  var T = window.Overdeck.theory;
  var O = window.Overdeck.outputs;

  var STORAGE_KEY = 'sketchpadData';
  var MAX_NODES = 10;
  var MAX_STEPS = 64;
  var MAX_BEATS = 16;
  var MAX_TEXT = 64;
  var DEFAULT_SCALE = 'c_diatonic';

  var isPlugin = window.__isPlugin === true;

  var state = {
    scale: T.getScale(DEFAULT_SCALE),
    chords: [],          // chords shown, in the order sent to the host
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
    bpm: null,
    playback: null       // { index, timer } while the tablature plays
  };

  // ---------------------------------------------------------------- helpers

  function $(id) {
    return document.getElementById(id);
  }

  /** Creates an element; attributes starting with "on" become listeners. */
  function h(tag, attrs, children) {
    var el = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (k) {
        var v = attrs[k];
        if (v === null || v === undefined || v === false) return;
        if (k.slice(0, 2) === 'on' && typeof v === 'function') el.addEventListener(k.slice(2), v);
        else if (k === 'text') el.textContent = v;
        else if (k === 'className') el.className = v;
        else if (v === true) el.setAttribute(k, '');
        else el.setAttribute(k, String(v));
      });
    }
    (children || []).forEach(function (c) {
      if (c === null || c === undefined || c === false) return;
      el.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return el;
  }

  /**
   * Rebuilds a container's content and gives focus back to the element
   * that carried the same data-focus key, so keyboard users keep their place.
   */
  function replaceChildren(container, children) {
    var active = document.activeElement;
    var key = active && container.contains(active) ? active.getAttribute('data-focus') : null;
    while (container.firstChild) container.removeChild(container.firstChild);
    children.forEach(function (c) { container.appendChild(c); });
    if (key) {
      var again = container.querySelector('[data-focus="' + cssEscape(key) + '"]');
      if (again) again.focus();
    }
  }

  function cssEscape(s) {
    return String(s).replace(/["\\]/g, '\\$&');
  }

  function clone(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function emit(type, detail) {
    window.dispatchEvent(new CustomEvent(type, { detail: clone(detail) }));
  }

  function announce(text) {
    var el = $('announcer');
    el.textContent = '';
    // A fresh text node makes screen readers repeat an identical message.
    window.setTimeout(function () { el.textContent = text; }, 20);
  }

  function cleanText(value) {
    if (typeof value === 'number' && isFinite(value)) value = String(value);
    return typeof value === 'string' ? value.slice(0, MAX_TEXT) : '';
  }

  function intIn(value, lo, hi, fallback) {
    var n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    if (typeof n !== 'number' || !isFinite(n)) return fallback;
    return Math.max(lo, Math.min(hi, Math.trunc(n)));
  }

  function scaleLabel(id) {
    var s = T.getScale(id);
    return s ? s.label : id;
  }

  // ------------------------------------------------------- event payloads

  function chordDetail(chord) {
    return {
      root: chord.root,
      prime_form_kinda: chord.pitchClasses.slice(),
      chord_type: chord.name,
      original_voicing: chord.voicing.slice()
    };
  }

  function emitChordList() {
    emit('availableChordsChanged', {
      chords: state.chords.map(function (c) {
        return { name: c.name, root: c.root, pitchClasses: c.pitchClasses.slice() };
      })
    });
  }

  function emitScaleList() {
    emit('availableScalesChanged', { scales: state.adjacent.slice() });
  }

  function emitPivotList() {
    emit('availablePivotModulationsChanged', { modulations: state.pivots.slice() });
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
    state.chords = T.orderedChords(scale.id, state.settings);
    state.chord = state.chord ? T.findChord(T.chordsOfScale(scale.id), state.chord.name) : null;
    state.adjacent = T.adjacentScales(scale.id);
    computePivots();
    renderScale();
    renderChords();
    renderNeighbours();
    if (origin !== 'start') {
      emit('scaleChanged', { scale: scale.id });
      announce('Scale ' + scale.label);
    }
    emitChordList();
    emitScaleList();
    emitPivotList();
    if (origin !== 'start') playOutputs(true);
    return true;
  }

  /** Makes a chord of the current scale current and announces it. */
  function applyChord(chord) {
    if (!chord) return false;
    state.chord = chord;
    computePivots();
    renderChords();
    renderNeighbours();
    emit('chordChanged', { chord: chordDetail(chord) });
    emitPivotList();
    announce('Chord ' + chord.spokenName);
    playOutputs(false);
    return true;
  }

  function chordByName(name) {
    return T.findChord(T.chordsOfScale(state.scale.id), name);
  }

  function applySettings(settings) {
    state.settings = T.normaliseNextChordSettings(settings);
    state.chords = T.orderedChords(state.scale.id, state.settings);
    renderSettings();
    renderChords();
    emitChordList();
  }

  // -------------------------------------------------------------- outputs

  function emitOutputs() {
    emit('midiOutputsChanged', { midiOutputs: state.outputs });
  }

  function addOutput() {
    if (state.outputs.length >= O.MAX_OUTPUTS) return;
    state.outputs.push({
      type: 'current_chord_original_voicing',
      outputPortId: state.ports.length ? state.ports[0].id : '',
      channel: 0,
      octave: 0
    });
    renderOutputs();
    emitOutputs();
    var last = state.outputs.length - 1;
    var el = document.querySelector('[data-focus="out-' + last + '-type"]');
    if (el) el.focus();
    announce('Output ' + (last + 1) + ' added');
  }

  function updateOutput(index, field, value) {
    var o = state.outputs[index];
    if (!o) return;
    if (field === 'channel') value = intIn(value, 0, 15, o.channel);
    if (field === 'octave') value = intIn(value, -O.OCTAVE_LIMIT, O.OCTAVE_LIMIT, o.octave);
    o[field] = value;
    renderOutputs();
    emitOutputs();
  }

  function removeOutput(index) {
    state.outputs.splice(index, 1);
    renderOutputs();
    emitOutputs();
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
    messages.forEach(function (m) { sendMidi(m.port, m.data); });
  }

  function sendMidi(portId, data) {
    try {
      var out = state.midiAccess && state.midiAccess.outputs && state.midiAccess.outputs.get(portId);
      if (out && typeof out.send === 'function') out.send(data);
    } catch (e) {
      console.warn('MIDI send failed:', e);
    }
  }

  function allNotesOff() {
    Object.keys(state.activeNotes).forEach(function (key) {
      var cut = key.lastIndexOf(':');
      var port = key.slice(0, cut);
      var ch = intIn(key.slice(cut + 1), 0, 15, 0);
      state.activeNotes[key].forEach(function (n) { sendMidi(port, [0x80 | ch, n & 0x7f, 0]); });
      state.activeNotes[key] = [];
    });
    announce('All notes off');
  }

  function refreshPorts() {
    var list = [];
    try {
      var outputs = state.midiAccess && state.midiAccess.outputs;
      if (outputs && typeof outputs.forEach === 'function') {
        outputs.forEach(function (output, key) {
          var id = output && output.id !== undefined ? output.id : key;
          if (id === undefined || id === null) return;
          id = String(id).slice(0, 256);
          list.push({ id: id, name: cleanText(output.name) || id });
        });
      }
    } catch (e) {
      console.warn('Reading MIDI ports failed:', e);
    }
    state.ports = list.slice(0, 128);
    state.midiStatus = state.ports.length
      ? state.ports.length + (state.ports.length === 1 ? ' port' : ' ports')
      : 'No MIDI ports found';
    renderOutputs();
  }

  var portRefreshPending = false;
  function schedulePortRefresh() {
    if (portRefreshPending) return;
    portRefreshPending = true;
    window.setTimeout(function () { portRefreshPending = false; refreshPorts(); }, 0);
  }

  function connectMidi() {
    if (typeof navigator.requestMIDIAccess !== 'function') {
      state.midiStatus = 'Web MIDI is not available here';
      renderOutputs();
      return;
    }
    var request;
    try {
      request = navigator.requestMIDIAccess({ sysex: false });
    } catch (e) {
      request = Promise.reject(e);
    }
    Promise.resolve(request).then(function (access) {
      state.midiAccess = access;
      try {
        access.onstatechange = schedulePortRefresh;
        if (typeof access.addEventListener === 'function') access.addEventListener('statechange', schedulePortRefresh);
      } catch (e) { /* a read-only access object still lists its ports */ }
      refreshPorts();
    }, function (err) {
      state.midiStatus = 'MIDI access refused' + (err && err.name ? ' (' + err.name + ')' : '');
      renderOutputs();
    });
  }

  // ------------------------------------------------------------ sketchpad

  function normaliseNode(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    var id = cleanText(raw.id);
    var scale = T.getScale(raw.scaleId);
    if (!id || !scale) return null;
    var chord = typeof raw.chordName === 'string' ? T.findChord(T.chordsOfScale(scale.id), raw.chordName) : null;
    return {
      id: id,
      scaleId: scale.id,
      scaleLabel: cleanText(raw.scaleLabel) || scale.label,
      scaleClass: scale.classToken,
      root: scale.root,
      chordName: chord ? chord.name : '',
      chordLabel: chord ? (cleanText(raw.chordLabel) || chord.name) : ''
    };
  }

  /** Up to ten usable nodes with distinct ids from untrusted input, or null. */
  function normaliseNodes(list) {
    if (!Array.isArray(list)) return null;
    var out = [];
    for (var i = 0; i < list.length && out.length < MAX_NODES; i++) {
      var n = normaliseNode(list[i]);
      if (n && !out.some(function (m) { return m.id === n.id; })) out.push(n);
    }
    return out;
  }

  function loadNodes() {
    try {
      var text = window.localStorage.getItem(STORAGE_KEY);
      if (!text || text.length > 100000) return [];
      var data = JSON.parse(text);
      return (data && normaliseNodes(data.nodes)) || [];
    } catch (e) {
      return [];
    }
  }

  function saveNodes() {
    try {
      window.localStorage.setItem(STORAGE_KEY, JSON.stringify({ nodes: state.nodes }));
    } catch (e) {
      console.warn('Could not store the sketchpad:', e);
    }
  }

  function nodesChanged() {
    saveNodes();
    renderSketchpad();
    emit('sketchpadNodesChanged', { nodes: state.nodes });
  }

  function newNodeId() {
    var id;
    do {
      id = 'node-' + Date.now().toString(36) + '-' + Math.floor(Math.random() * 1e6).toString(36);
    } while (state.nodes.some(function (n) { return n.id === id; }));
    return id;
  }

  function saveNode() {
    if (state.nodes.length >= MAX_NODES) {
      announce('The sketchpad is full: remove a node first');
      return;
    }
    var c = state.chord;
    state.nodes.push({
      id: newNodeId(),
      scaleId: state.scale.id,
      scaleLabel: state.scale.label,
      scaleClass: state.scale.classToken,
      root: state.scale.root,
      chordName: c ? c.name : '',
      chordLabel: c ? c.name + ' (' + c.numeral + ')' : ''
    });
    nodesChanged();
    announce('Saved to sketchpad slot ' + state.nodes.length);
  }

  /** Applies a node's scale and chord like user picks. */
  function recallNode(node, origin) {
    state.selectedNodeId = node.id;
    applyScale(node.scaleId, origin);
    var chord = node.chordName ? chordByName(node.chordName) : null;
    if (chord) applyChord(chord);
    renderSketchpad();
    if (origin === 'user') emit('sketchpadNodeClicked', { nodeId: node.id });
  }

  function clearNodeSelection() {
    state.selectedNodeId = '';
    renderSketchpad();
    emit('sketchpadNodeClicked', { nodeId: '' });
    announce('Sketchpad selection cleared');
  }

  function removeNode(index) {
    var removed = state.nodes.splice(index, 1)[0];
    if (!removed) return;
    nodesChanged();
    if (removed.id === state.selectedNodeId) {
      state.selectedNodeId = '';
      renderSketchpad();
      emit('sketchpadNodeClicked', { nodeId: '' });
    }
    var next = document.querySelector('[data-focus="node-' + Math.min(index, state.nodes.length - 1) + '-recall"]');
    (next || $('save-node')).focus();
    announce('Sketchpad node removed');
  }

  function moveNode(index, delta) {
    var to = index + delta;
    if (to < 0 || to >= state.nodes.length) return;
    var n = state.nodes.splice(index, 1)[0];
    state.nodes.splice(to, 0, n);
    nodesChanged();
    // The host selects nodes by slot, so a moved selection is sent again.
    if (state.selectedNodeId) emit('sketchpadNodeClicked', { nodeId: state.selectedNodeId });
    var el = document.querySelector('[data-focus="node-' + to + '-' + (delta < 0 ? 'left' : 'right') + '"]');
    if (el) el.focus();
  }

  // ------------------------------------------------------------ tablature

  function normaliseStep(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    var scale = T.getScale(raw.scaleId);
    if (!scale) return null;
    var chord = typeof raw.chordName === 'string' ? T.findChord(T.chordsOfScale(scale.id), raw.chordName) : null;
    if (!chord) return null;
    return { scaleId: scale.id, chordName: chord.name, beats: intIn(raw.beats, 1, MAX_BEATS, 4) };
  }

  function normaliseTablature(list) {
    if (!Array.isArray(list)) return null;
    var out = [];
    for (var i = 0; i < list.length && out.length < MAX_STEPS; i++) {
      var s = normaliseStep(list[i]);
      if (s) out.push(s);
    }
    return out;
  }

  function tablatureChanged() {
    renderTablature();
    emit('tablatureChanged', { tablature: state.tablature });
  }

  function addStep() {
    if (!state.chord) {
      announce('Pick a chord first');
      return;
    }
    if (state.tablature.length >= MAX_STEPS) return;
    state.tablature.push({ scaleId: state.scale.id, chordName: state.chord.name, beats: 4 });
    tablatureChanged();
    announce('Step ' + state.tablature.length + ' added: ' + state.chord.name);
  }

  function recallStep(step) {
    if (step.scaleId !== state.scale.id) applyScale(step.scaleId, 'user');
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
    var beatMs = 60000 / (state.bpm && state.bpm > 0 ? state.bpm : 120);
    state.playback = {
      index: i,
      timer: window.setTimeout(function () { playStep(i + 1); }, step.beats * beatMs)
    };
    renderTablature();
  }

  function togglePlayback() {
    if (state.playback) stopPlayback();
    else if (state.tablature.length) playStep(0);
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
          if (cls.index !== s.classIndex) applyScale(T.scaleId(s.root, cls.index), 'user');
        }
      }, [cls.name]);
    }));

    var cls = T.SCALE_CLASSES[s.classIndex];
    var rootButtons = [];
    for (var r = 0; r < cls.transpositions; r++) {
      (function (r) {
        var symmetric = cls.transpositions < 12;
        var notes = [];
        for (var k = r; k < 12; k += cls.transpositions) notes.push(T.NOTE_NAMES[k]);
        rootButtons.push(h('button', {
          type: 'button',
          'data-focus': 'root-' + r,
          'aria-pressed': String(r === s.root),
          'aria-label': symmetric
            ? cls.name + ' ' + (r + 1) + ', from ' + notes.join(', ')
            : T.SPOKEN_NOTE_NAMES[r],
          title: symmetric ? 'Transposition ' + (r + 1) + ': from ' + notes.join(', ') : null,
          onclick: function () { if (r !== s.root) applyScale(T.scaleId(r, s.classIndex), 'user'); }
        }, symmetric ? [String(r + 1), h('span', { className: 'sub', text: notes.join(' ') })] : [T.NOTE_NAMES[r]]));
      })(r);
    }
    replaceChildren($('root-buttons'), rootButtons);

    $('scale-name').textContent = s.label;
    $('scale-hint').textContent = s.hint;
    $('scale-select').value = s.id;
    renderKeyboard();
  }

  // Keys of one octave: white keys in order, black keys after the white key they follow.
  var WHITE = [0, 2, 4, 5, 7, 9, 11];
  var BLACK = [{ pc: 1, after: 0 }, { pc: 3, after: 1 }, { pc: 6, after: 3 }, { pc: 8, after: 4 }, { pc: 10, after: 5 }];

  function renderKeyboard() {
    var s = state.scale;
    var chordPcs = state.chord ? state.chord.pitchClasses : [];
    function key(pc, className, style) {
      var inScale = s.pitchClasses.indexOf(pc) >= 0;
      var classes = [className];
      if (inScale) classes.push('in-scale');
      if (pc === s.root && !T.isSymmetric(s.classIndex)) classes.push('root');
      if (chordPcs.indexOf(pc) >= 0) classes.push('in-chord');
      return h('div', { className: classes.join(' '), style: style, 'data-pc': pc },
        [inScale ? h('span', { className: 'key-label', text: T.NOTE_NAMES[pc] }) : null]);
    }
    var keys = WHITE.map(function (pc) { return key(pc, 'key white'); });
    BLACK.forEach(function (b) {
      var el = key(b.pc, 'key black');
      el.style.left = 'calc(' + (b.after + 1) + ' * var(--white-w) - var(--black-w) / 2)';
      keys.push(el);
    });
    replaceChildren($('keyboard'), keys);
    var desc = 'Scale notes: ' + s.noteNames.join(', ');
    if (state.chord) desc += '. Chord ' + state.chord.name + ': ' + state.chord.pitchClasses.map(function (p) { return T.NOTE_NAMES[p]; }).join(', ');
    $('keyboard').setAttribute('aria-label', desc);
  }

  function chordButton(chord, index) {
    var selected = state.chord && state.chord.name === chord.name;
    var notes = chord.voicing.map(function (n) { return T.NOTE_NAMES[n % 12]; }).join(' ');
    return h('button', {
      type: 'button',
      className: 'chord ' + chord.kind,
      'data-focus': 'chord-' + chord.name,
      'data-chord': chord.name,
      'aria-pressed': String(!!selected),
      'aria-label': chord.spokenName + ', ' + chord.numeral + ', notes ' + notes,
      onclick: function () { applyChord(chord); }
    }, [
      h('span', { className: 'chord-name', text: chord.name }),
      h('span', { className: 'chord-meta' }, [
        h('span', { className: 'chord-numeral', text: chord.numeral }),
        h('span', { className: 'step-number', 'aria-hidden': 'true', title: 'Next-chord step', text: '#' + (index + 1) })
      ]),
      h('span', { className: 'chord-notes', text: notes })
    ]);
  }

  function renderChords() {
    $('chords-heading').textContent = 'Chords in ' + state.scale.label;
    var triads = [];
    var sevenths = [];
    state.chords.forEach(function (c, i) { (c.kind === 'triad' ? triads : sevenths).push(chordButton(c, i)); });
    var rows = [];
    if (triads.length) {
      rows.push(h('div', { className: 'chord-row', role: 'group', 'aria-label': 'Triads' },
        [h('span', { className: 'row-label', 'aria-hidden': 'true', text: 'Triads' })].concat(triads)));
    }
    if (sevenths.length) {
      rows.push(h('div', { className: 'chord-row', role: 'group', 'aria-label': 'Seventh chords' },
        [h('span', { className: 'row-label', 'aria-hidden': 'true', text: 'Sevenths' })].concat(sevenths)));
    }
    replaceChildren($('chord-grid'), rows);
    $('chord-grid').style.setProperty('--cols', String(Math.max(triads.length, sevenths.length, 1)));

    var cur = $('current-chord');
    if (state.chord) {
      var c = state.chord;
      replaceChildren(cur, [
        h('span', { className: 'label', text: 'Current chord' }),
        h('strong', { text: c.name }),
        h('span', { text: c.numeral }),
        h('span', { className: 'voicing', text: 'MIDI ' + c.voicing.join(' · ') })
      ]);
    } else {
      replaceChildren(cur, [h('span', { className: 'label', text: 'No chord picked yet' })]);
    }
    $('add-to-tablature').disabled = !state.chord;
    replaceChildren($('sequence'), state.chords.map(function (c) {
      return h('li', { className: state.chord && state.chord.name === c.name ? 'current' : null, text: c.name });
    }));
    renderKeyboard();
  }

  function scaleChip(id, kind) {
    var s = T.getScale(id);
    return h('li', null, [h('button', {
      type: 'button',
      className: 'chip',
      'data-focus': kind + '-' + id,
      'data-scale': id,
      title: s.noteNames.join(' '),
      'aria-label': s.label + ', notes ' + s.noteNames.join(', '),
      onclick: function () { applyScale(id, 'user'); }
    }, [h('span', { text: s.label }), h('span', { className: 'chip-class', text: s.noteNames.join(' ') })])]);
  }

  function renderNeighbours() {
    replaceChildren($('adjacent-list'), state.adjacent.map(function (id) { return scaleChip(id, 'adjacent'); }));
    replaceChildren($('pivot-list'), state.pivots.map(function (id) { return scaleChip(id, 'pivot'); }));
    $('pivot-hint').textContent = state.chord
      ? 'other scales that contain ' + state.chord.name
      : 'pick a chord to see the scales that share it';
  }

  function renderOutputs() {
    var body = $('outputs-body');
    var rows = state.outputs.map(function (o, i) {
      var n = i + 1;
      var typeOptions = O.OUTPUT_TYPES.map(function (t) {
        return h('option', { value: t.value, selected: t.value === o.type }, [t.label]);
      });
      if (!O.typeInfo(o.type)) typeOptions.push(h('option', { value: o.type, selected: true }, ['Unknown (' + o.type + ')']));

      var portOptions = state.ports.map(function (p) {
        return h('option', { value: p.id, selected: p.id === o.outputPortId }, [p.name]);
      });
      var known = state.ports.some(function (p) { return p.id === o.outputPortId; });
      if (!known) {
        portOptions.unshift(h('option', { value: o.outputPortId, selected: true },
          [o.outputPortId ? 'Not connected: ' + o.outputPortId : 'Choose a port']));
      }

      var channelOptions = [];
      for (var ch = 0; ch < 16; ch++) channelOptions.push(h('option', { value: ch, selected: ch === o.channel }, [String(ch + 1)]));

      return h('tr', null, [
        h('td', null, [h('select', {
          'data-focus': 'out-' + i + '-type', 'aria-label': 'Output ' + n + ' plays',
          onchange: function (e) { updateOutput(i, 'type', e.target.value); }
        }, typeOptions)]),
        h('td', null, [h('select', {
          'data-focus': 'out-' + i + '-port', 'aria-label': 'Output ' + n + ' port',
          className: known ? null : 'warn',
          onchange: function (e) { updateOutput(i, 'outputPortId', e.target.value); }
        }, portOptions)]),
        h('td', null, [h('select', {
          'data-focus': 'out-' + i + '-channel', 'aria-label': 'Output ' + n + ' MIDI channel',
          onchange: function (e) { updateOutput(i, 'channel', e.target.value); }
        }, channelOptions)]),
        h('td', { className: 'offset-cell' }, [
          h('button', {
            type: 'button', className: 'small ghost', 'data-focus': 'out-' + i + '-down',
            'aria-label': 'Output ' + n + ' one octave lower',
            onclick: function () { updateOutput(i, 'octave', o.octave - 12); }
          }, ['−12']),
          h('input', {
            type: 'number', step: '1', min: -O.OCTAVE_LIMIT, max: O.OCTAVE_LIMIT, value: o.octave,
            'data-focus': 'out-' + i + '-octave', 'aria-label': 'Output ' + n + ' offset in semitones',
            onchange: function (e) { updateOutput(i, 'octave', e.target.value); }
          }),
          h('button', {
            type: 'button', className: 'small ghost', 'data-focus': 'out-' + i + '-up',
            'aria-label': 'Output ' + n + ' one octave higher',
            onclick: function () { updateOutput(i, 'octave', o.octave + 12); }
          }, ['+12'])
        ]),
        h('td', null, [h('button', {
          type: 'button', className: 'icon danger', 'data-focus': 'out-' + i + '-remove',
          'aria-label': 'Remove output ' + n, title: 'Remove output ' + n,
          onclick: function () { removeOutput(i); }
        }, ['✕'])])
      ]);
    });
    replaceChildren(body, rows);
    $('outputs-empty').hidden = state.outputs.length > 0;
    $('outputs-table').hidden = state.outputs.length === 0;
    $('add-output').disabled = state.outputs.length >= O.MAX_OUTPUTS;
    $('midi-status').textContent = state.midiStatus;
    $('all-notes-off').hidden = isPlugin || !state.midiAccess;
  }

  function renderSettings() {
    $('next-order').value = state.settings.order;
    $('next-include').value = state.settings.include;
  }

  function renderSketchpad() {
    var items = [];
    for (var i = 0; i < MAX_NODES; i++) {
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
    $('sketchpad-count').textContent = state.nodes.length + ' of ' + MAX_NODES + ' slots';
    $('save-node').disabled = state.nodes.length >= MAX_NODES;
    $('clear-node-selection').disabled = !state.selectedNodeId;
  }

  function renderTablature() {
    var playingIndex = state.playback ? state.playback.index : -1;
    var items = state.tablature.map(function (step, i) {
      var beatOptions = [];
      for (var b = 1; b <= MAX_BEATS; b++) beatOptions.push(h('option', { value: b, selected: b === step.beats }, [String(b)]));
      return h('li', { className: 'step' + (i === playingIndex ? ' playing' : '') }, [
        h('button', {
          type: 'button', className: 'step-recall', 'data-focus': 'step-' + i + '-recall',
          'aria-label': 'Step ' + (i + 1) + ': ' + step.chordName + ' in ' + scaleLabel(step.scaleId) + ', ' + step.beats + ' beats',
          'aria-current': i === playingIndex ? 'step' : null,
          onclick: function () { recallStep(step); }
        }, [
          h('span', { className: 'step-chord', text: step.chordName }),
          h('span', { className: 'step-scale', text: scaleLabel(step.scaleId) })
        ]),
        h('span', { className: 'step-tools' }, [
          h('select', {
            'data-focus': 'step-' + i + '-beats', 'aria-label': 'Step ' + (i + 1) + ' beats',
            onchange: function (e) {
              step.beats = intIn(e.target.value, 1, MAX_BEATS, 4);
              tablatureChanged();
            }
          }, beatOptions),
          h('button', {
            type: 'button', className: 'icon danger', 'data-focus': 'step-' + i + '-remove',
            'aria-label': 'Remove step ' + (i + 1),
            onclick: function () {
              state.tablature.splice(i, 1);
              if (!state.tablature.length) stopPlayback();
              tablatureChanged();
              var next = document.querySelector('[data-focus="step-' + Math.min(i, state.tablature.length - 1) + '-remove"]');
              (next || $('add-to-tablature')).focus();
            }
          }, ['✕'])
        ])
      ]);
    });
    replaceChildren($('tablature-list'), items);
    $('tablature-empty').hidden = state.tablature.length > 0;
    var beats = state.tablature.reduce(function (sum, s) { return sum + s.beats; }, 0);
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

  function detailOf(e) {
    return e && e.detail && typeof e.detail === 'object' ? e.detail : {};
  }

  // The host may name a chord of the scale it is about to push (it restores the chord
  // before it pushes the scale); that name waits for the next "setScale" only.
  var pendingHostChord = null;

  var hostHandlers = {
    setScale: function (e) {
      var id = detailOf(e).scale;
      if (!T.getScale(id)) return;
      applyScale(id, 'plugin');
      // A chord the host named before its scale arrived is picked once the scale has it.
      var waiting = pendingHostChord;
      pendingHostChord = null;
      if (waiting) {
        var chord = chordByName(waiting);
        if (chord) applyChord(chord);
      }
    },
    setChord: function (e) {
      var name = detailOf(e).chordName;
      var chord = chordByName(name);
      pendingHostChord = chord || typeof name !== 'string' ? null : name;
      if (chord) applyChord(chord);
    },
    setBpm: function (e) {
      var bpm = Number(detailOf(e).bpm);
      if (isFinite(bpm) && bpm > 0 && bpm < 1000) {
        state.bpm = Math.round(bpm * 100) / 100;
        renderTempo();
      }
    },
    setMidiOutputs: function (e) {
      var list = O.normaliseOutputs(detailOf(e).midiOutputs);
      if (!list) return;
      state.outputs = list;
      renderOutputs();
    },
    setNextChordSettings: function (e) {
      if (e.detail && typeof e.detail === 'object') applySettings(e.detail);
    },
    setTablature: function (e) {
      var list = normaliseTablature(detailOf(e).tablature);
      if (!list) return;
      stopPlayback();
      state.tablature = list;
      renderTablature();
    },
    // Not sent by every host: gives back the nodes saved with the project,
    // for a page whose local storage does not outlive the editor.
    setSketchpadNodes: function (e) {
      var list = normaliseNodes(detailOf(e).nodes);
      if (!list) return;
      state.nodes = list;
      if (!state.nodes.some(function (n) { return n.id === state.selectedNodeId; })) state.selectedNodeId = '';
      saveNodes();
      renderSketchpad();
    },
    pluginSelectsSketchpadNode: function (e) {
      var d = detailOf(e);
      var node = null;
      if (typeof d.nodeId === 'string' && d.nodeId) {
        node = state.nodes.filter(function (n) { return n.id === d.nodeId; })[0] || null;
      } else {
        var slot = intIn(d.index, 0, MAX_NODES, 0);
        node = slot > 0 ? state.nodes[slot - 1] || null : null;
      }
      if (node) recallNode(node, 'plugin');
    },
    showKnownIssues: function () {
      openKnownIssues();
    }
  };

  Object.keys(hostHandlers).forEach(function (name) {
    window.addEventListener(name, function (e) {
      try {
        hostHandlers[name](e);
      } catch (err) {
        console.error('Handling "' + name + '" failed:', err);
      }
    });
  });

  // ----------------------------------------------------------------- setup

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
      emit('nextChordSettingsChanged', state.settings);
    }
    $('next-order').addEventListener('change', settingsChanged);
    $('next-include').addEventListener('change', settingsChanged);

    $('add-output').addEventListener('click', addOutput);
    $('all-notes-off').addEventListener('click', allNotesOff);
    $('add-to-tablature').addEventListener('click', addStep);
    $('save-node').addEventListener('click', saveNode);
    $('clear-node-selection').addEventListener('click', clearNodeSelection);
    $('play-tablature').addEventListener('click', togglePlayback);
    $('clear-tablature').addEventListener('click', function () {
      stopPlayback();
      state.tablature = [];
      tablatureChanged();
      $('add-to-tablature').focus();
    });
    $('known-issues-button').addEventListener('click', openKnownIssues);
    $('close-known-issues').addEventListener('click', closeKnownIssues);
    $('known-issues').addEventListener('click', function (e) {
      if (e.target === $('known-issues')) closeKnownIssues();
    });
    document.addEventListener('keydown', function (e) {
      if ($('known-issues').hidden) return;
      if (e.key === 'Escape') closeKnownIssues();
      // The panel is modal: its one button keeps the focus.
      if (e.key === 'Tab') {
        e.preventDefault();
        $('close-known-issues').focus();
      }
    });

    var badge = $('mode-badge');
    badge.textContent = isPlugin ? 'Plug-in' : 'Browser';
    badge.title = isPlugin ? 'Running inside the plug-in' : 'Running in a browser, playing through its Web MIDI';
  }

  function start() {
    buildStaticControls();
    state.nodes = loadNodes();
    var pendingTab = normaliseTablature(window.__pendingTablature);
    if (pendingTab) state.tablature = pendingTab;
    renderSettings();
    renderOutputs();
    renderSketchpad();
    renderTablature();
    renderTempo();
    applyScale(T.getScale(window.__pendingScale) ? window.__pendingScale : DEFAULT_SCALE, 'start');
    connectMidi();
    document.documentElement.setAttribute('data-ready', 'true');
  }

  start();
})();
