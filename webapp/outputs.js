/*
 * Output configurations: the output types, the checks applied to outputs
 * restored from a saved project, and the notes an output plays.
 *
 * The plug-in plays the outputs itself; the page uses desiredNotes and
 * planPass only when it runs in an ordinary browser, where it plays the
 * outputs through the browser's own Web MIDI.
 *
 * Plain script: window.Overdeck.outputs in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.outputs = api;
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // The integer codes 0..5 of older saved settings map to the first six types.
  var OUTPUT_TYPES = [
    { value: 'current_scale_pitch_classes', label: 'Scale notes', scale: true },
    { value: 'current_scale_root', label: 'Scale root', scale: true },
    { value: 'current_scale_class', label: 'Scale class as a note', scale: true },
    { value: 'current_chord_root', label: 'Chord root', scale: false },
    { value: 'current_chord_original_voicing', label: 'Chord voicing', scale: false },
    { value: 'ableton_scale_awareness', label: 'DAW scale awareness', scale: true },
    { value: 'chord_pitch_classes', label: 'Chord pitch classes', scale: false }
  ];

  // Mode numbers that a DAW's scale awareness reads, by scale class index;
  // -1 where the DAW has no such mode.
  var DAW_SCALE_MODE = [19, 0, 14, 13, 9, -1, 7];

  var MAX_OUTPUTS = 32;
  var OCTAVE_LIMIT = 127;
  var MAX_PORT_ID = 256;

  // The plug-in's own port: the host's MIDI stream on this track. The plug-in
  // also sends its scale marker notes there, on channels 1 and 2 (0 and 1 here).
  var HOST_PORT_ID = 'overdeck-host';
  var MARKER_CHANNELS = [0, 1];

  /** The ports with the host's port first; the others keep their order. */
  function hostPortFirst(ports) {
    var host = ports.filter(function (p) { return p.id === HOST_PORT_ID; });
    return host.concat(ports.filter(function (p) { return p.id !== HOST_PORT_ID; }));
  }

  /** Whether an output shares its port and channel with the scale marker notes. */
  function usesMarkerChannel(output) {
    return output.outputPortId === HOST_PORT_ID && MARKER_CHANNELS.indexOf(output.channel) >= 0;
  }

  /** The channel a new output on the port starts on: on the host's port, channel 3, clear of the markers. */
  function defaultChannel(portId) {
    return portId === HOST_PORT_ID ? 2 : 0;
  }

  function typeInfo(value) {
    for (var i = 0; i < OUTPUT_TYPES.length; i++) if (OUTPUT_TYPES[i].value === value) return OUTPUT_TYPES[i];
    return null;
  }

  function toInt(value, fallback) {
    var n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    if (typeof n !== 'number' || !isFinite(n)) return fallback;
    return Math.trunc(n);
  }

  function clamp(n, lo, hi) {
    return Math.max(lo, Math.min(hi, n));
  }

  /**
   * One output in the shape the plug-in reads, from untrusted input; null
   * when the input is not an object. Integer type codes become type
   * strings; channel is kept in 0..15 and the octave offset in -127..127.
   */
  function normaliseOutput(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    var type = raw.type;
    if (typeof type === 'number' && Number.isInteger(type)) {
      type = type >= 0 && type <= 5 ? OUTPUT_TYPES[type].value : 'unknown';
    }
    type = typeof type === 'string' ? type.slice(0, 64) : '';
    var port = raw.outputPortId;
    port = typeof port === 'string' ? port.slice(0, MAX_PORT_ID) : (typeof port === 'number' ? String(port) : '');
    return {
      type: type || OUTPUT_TYPES[4].value,
      outputPortId: port,
      channel: clamp(toInt(raw.channel, 0), 0, 15),
      octave: clamp(toInt(raw.octave, 0), -OCTAVE_LIMIT, OCTAVE_LIMIT)
    };
  }

  /** A list of outputs from untrusted input: at most 32, non-objects dropped. */
  function normaliseOutputs(list) {
    if (!Array.isArray(list)) return null;
    var out = [];
    for (var i = 0; i < list.length && out.length < MAX_OUTPUTS; i++) {
      var o = normaliseOutput(list[i]);
      if (o) out.push(o);
    }
    return out;
  }

  function bitsOf(pitchClasses) {
    var seen = {};
    var out = [];
    (pitchClasses || []).forEach(function (p) {
      if (Number.isInteger(p) && p >= 0 && p < 12 && !seen[p]) { seen[p] = true; out.push(p); }
    });
    return out.sort(function (a, b) { return a - b; });
  }

  /**
   * The notes an output should sound for a scale and a chord, in play
   * order. scale: { root, classIndex, offsets }; chord: null or { root,
   * pitchClasses, voicing }. Notes outside 0..127 are left out one by one.
   */
  function desiredNotes(output, scale, chord) {
    var values = [];
    var octave = output.octave | 0;
    switch (output.type) {
      case 'current_scale_pitch_classes':
        values = scale.offsets.map(function (o) { return (scale.root + o) % 12; });
        break;
      case 'current_scale_root':
        values = [scale.root];
        break;
      case 'current_scale_class':
        values = [scale.classIndex];
        break;
      case 'current_chord_root':
        values = chord ? [chord.root] : [];
        break;
      case 'current_chord_original_voicing':
        if (chord && chord.voicing && chord.voicing.length) values = chord.voicing.slice();
        else if (chord) values = bitsOf(chord.pitchClasses);
        break;
      case 'ableton_scale_awareness': {
        var mode = DAW_SCALE_MODE[scale.classIndex];
        values = mode >= 0 ? [scale.root, mode + 12] : [];
        break;
      }
      case 'chord_pitch_classes':
        values = chord ? bitsOf(chord.pitchClasses) : [];
        break;
      default:
        values = [];
    }
    return values.map(function (v) { return octave + v; }).filter(function (n) { return n >= 0 && n <= 127; });
  }

  /**
   * One pass over the outputs: for each output (scale outputs only when
   * includeScaleOutputs), the note-offs of notes its port and channel no
   * longer want, then the note-ons of new notes. active maps "port:channel"
   * to the sounding notes and is updated in place. Returns the messages as
   * { port, data } in send order.
   */
  function planPass(outputs, active, scale, chord, includeScaleOutputs) {
    var messages = [];
    outputs.forEach(function (output) {
      var info = typeInfo(output.type);
      if (!includeScaleOutputs && info && info.scale) return;
      if (!output.outputPortId) return;
      var key = output.outputPortId + ':' + output.channel;
      var ch = clamp(output.channel | 0, 0, 15);
      var wanted = desiredNotes(output, scale, chord);
      var wantedSet = {};
      wanted.forEach(function (n) { wantedSet[n] = true; });
      var sounding = active[key] || [];
      var soundingSet = {};
      sounding.forEach(function (n) { soundingSet[n] = true; });
      sounding.slice().sort(function (a, b) { return a - b; }).forEach(function (n) {
        if (!wantedSet[n]) messages.push({ port: output.outputPortId, data: [0x80 | ch, n & 0x7f, 0] });
      });
      wanted.forEach(function (n) {
        if (!soundingSet[n]) messages.push({ port: output.outputPortId, data: [0x90 | ch, n & 0x7f, 0x7f] });
      });
      active[key] = Object.keys(wantedSet).map(Number).sort(function (a, b) { return a - b; });
    });
    return messages;
  }

  return Object.freeze({
    OUTPUT_TYPES: Object.freeze(OUTPUT_TYPES.map(function (t) { return Object.freeze(t); })),
    MAX_OUTPUTS: MAX_OUTPUTS,
    OCTAVE_LIMIT: OCTAVE_LIMIT,
    HOST_PORT_ID: HOST_PORT_ID,
    hostPortFirst: hostPortFirst,
    usesMarkerChannel: usesMarkerChannel,
    defaultChannel: defaultChannel,
    typeInfo: typeInfo,
    normaliseOutput: normaliseOutput,
    normaliseOutputs: normaliseOutputs,
    desiredNotes: desiredNotes,
    planPass: planPass
  });
});
