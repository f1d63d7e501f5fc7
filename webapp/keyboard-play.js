/*
 * Playing the scale from a MIDI keyboard: the play settings ("keys to
 * chords" and "scale lock") and what each key plays under them in a scale.
 * The host plays the keys; the page keeps the settings and shows the map.
 *
 * Keys to chords: C4 (60) plays the chord on the scale's first degree and
 * each white key above or below steps one degree up or down, round and
 * round the scale; black keys are silent. Scale lock: a key outside the
 * scale moves to a scale note (or is dropped) as the snap says.
 *
 * Plain script: window.Overdeck.keyboardPlay in the page, a CommonJS
 * module under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.keyboardPlay = factory(root.Overdeck.theory);
  }
})(typeof self !== 'undefined' ? self : this, function (theory) {
  'use strict';

  var PLAY_MODES = [
    { value: 'off', label: 'Off' },
    { value: 'chords', label: 'Keys to chords' },
    { value: 'scale', label: 'Scale lock' }
  ];
  var CHORD_SIZES = [
    { value: 'triads', label: 'Triads' },
    { value: 'sevenths', label: 'Sevenths' }
  ];
  var SNAPS = [
    { value: 'nearest', label: 'Nearest' },
    { value: 'up', label: 'Up' },
    { value: 'down', label: 'Down' },
    { value: 'drop', label: 'Dropped' }
  ];

  var DEFAULT_PLAY_SETTINGS = Object.freeze({
    mode: 'off',
    inputChannel: 0,
    outputChannel: 0,
    low: 0,
    high: 127,
    size: 'triads',
    snap: 'nearest',
    markers: true,
    followTransport: false
  });

  // The key that plays the first degree in keys-to-chords mode.
  var FIRST_DEGREE_KEY = 60;
  var WHITE_PCS = [0, 2, 4, 5, 7, 9, 11];

  function oneOf(list, value, fallback) {
    return list.some(function (o) { return o.value === value; }) ? value : fallback;
  }

  function intIn(value, low, high, fallback) {
    return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high ? value : fallback;
  }

  /**
   * The play settings from untrusted input, field by field: a missing or
   * bad field takes its default, unknown fields are left out. A range
   * given upside down (low above high) is turned the right way up.
   */
  function normalisePlaySettings(value) {
    var v = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
    var d = DEFAULT_PLAY_SETTINGS;
    var low = intIn(v.low, 0, 127, d.low);
    var high = intIn(v.high, 0, 127, d.high);
    return {
      mode: oneOf(PLAY_MODES, v.mode, d.mode),
      inputChannel: intIn(v.inputChannel, 0, 16, d.inputChannel),
      outputChannel: intIn(v.outputChannel, 0, 16, d.outputChannel),
      low: Math.min(low, high),
      high: Math.max(low, high),
      size: oneOf(CHORD_SIZES, v.size, d.size),
      snap: oneOf(SNAPS, v.snap, d.snap),
      markers: typeof v.markers === 'boolean' ? v.markers : d.markers,
      followTransport: typeof v.followTransport === 'boolean' ? v.followTransport : d.followTransport
    };
  }

  /** A MIDI note as a name with its octave, middle C (60) being C4. */
  function noteText(note) {
    return theory.NOTE_NAMES[note % 12] + (Math.floor(note / 12) - 1);
  }

  var LETTER_PCS = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 };

  /** Reads "C4", "f#2", "Bb-1" or a note number; null unless it names a MIDI note. */
  function parseNote(text) {
    if (typeof text !== 'string' || text.length > 8) return null;
    var s = text.trim();
    var note = null;
    if (/^[0-9]{1,3}$/.test(s)) {
      note = parseInt(s, 10);
    } else {
      var m = /^([A-Ga-g])(#|b)?(-1|[0-9])$/.exec(s);
      if (!m) return null;
      note = LETTER_PCS[m[1].toLowerCase()] + (m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0) + (parseInt(m[3], 10) + 1) * 12;
    }
    return note >= 0 && note <= 127 ? note : null;
  }

  /** How many white keys a white key is above C4 (below: negative); null for a black key. */
  function whiteKeyStep(note) {
    var i = WHITE_PCS.indexOf(theory.mod12(note));
    if (i < 0) return null;
    return (Math.floor(note / 12) - Math.floor(FIRST_DEGREE_KEY / 12)) * 7 + i;
  }

  /** True when a chord of the page's list is that quality stacked on root. */
  function builtOn(chord, root) {
    var quality = theory.QUALITIES.filter(function (q) { return q.key === chord.quality; })[0];
    var pcs = quality.intervals.map(function (i) { return theory.mod12(root + i); }).sort(function (a, b) { return a - b; });
    return pcs.join(',') === chord.pitchClasses.join(',');
  }

  /**
   * The chord a degree plays (0 is the first degree; any integer, wrapping
   * round the scale both ways), as a chord of the page's list for the scale.
   * A seven-note scale stacks thirds on the degree, as its triads and
   * sevenths rows show. A six- or eight-note scale plays the first chord of
   * its list that stacks on the degree's note; a chord that repeats from
   * several roots (augmented, diminished seventh) keeps the one name the
   * list gives it, and a degree that holds no seventh chord plays its
   * triad. size: "triads" or "sevenths". Null for an unknown scale.
   */
  function degreeChord(scaleId, degree, size) {
    var scale = theory.getScale(scaleId);
    if (!scale || typeof degree !== 'number' || !Number.isInteger(degree)) return null;
    var n = scale.pitchClasses.length;
    var d = ((degree % n) + n) % n;
    var chords = theory.chordsOfScale(scale.id);
    var kinds = size === 'sevenths' ? ['seventh', 'triad'] : ['triad'];
    for (var k = 0; k < kinds.length; k++) {
      for (var i = 0; i < chords.length; i++) {
        var c = chords[i];
        if (c.kind !== kinds[k]) continue;
        if (n === 7 ? c.degree === d : builtOn(c, scale.pitchClasses[d])) return c;
      }
    }
    return null;
  }

  /**
   * The note a key plays under scale lock: itself when it is in the scale,
   * otherwise the nearest scale note (the lower on a tie), the next one up,
   * the next one down, or none (null) for "drop". A snap that would leave
   * the MIDI notes 0..127 takes the scale note on the other side instead.
   * Null for an unknown scale or a note outside 0..127.
   */
  function snapNote(scaleId, note, snap) {
    var scale = theory.getScale(scaleId);
    if (!scale || typeof note !== 'number' || !Number.isInteger(note) || note < 0 || note > 127) return null;
    var inScale = function (n) { return (scale.mask & (1 << theory.mod12(n))) !== 0; };
    if (inScale(note)) return note;
    if (snap === 'drop') return null;
    var below = note - 1;
    while (below >= 0 && !inScale(below)) below--;
    var above = note + 1;
    while (above <= 127 && !inScale(above)) above++;
    if (below < 0) return above;
    if (above > 127) return below;
    if (snap === 'up') return above;
    if (snap === 'down') return below;
    return above - note < note - below ? above : below;
  }

  /**
   * What a key plays in a scale under the settings: { kind: "through" }
   * when it passes unchanged (off, or outside the range), { kind: "chord",
   * chord }, { kind: "note", note }, or { kind: "silent" } (a black key in
   * keys-to-chords mode, a dropped key under scale lock).
   */
  function keyPlays(scaleId, settings, note) {
    var s = normalisePlaySettings(settings);
    if (s.mode === 'off' || note < s.low || note > s.high) return { kind: 'through' };
    if (s.mode === 'chords') {
      var step = whiteKeyStep(note);
      var chord = step === null ? null : degreeChord(scaleId, step, s.size);
      return chord ? { kind: 'chord', chord: chord } : { kind: 'silent' };
    }
    var snapped = snapNote(scaleId, note, s.snap);
    return snapped === null ? { kind: 'silent' } : { kind: 'note', note: snapped };
  }

  return Object.freeze({
    PLAY_MODES: Object.freeze(PLAY_MODES),
    CHORD_SIZES: Object.freeze(CHORD_SIZES),
    SNAPS: Object.freeze(SNAPS),
    DEFAULT_PLAY_SETTINGS: DEFAULT_PLAY_SETTINGS,
    FIRST_DEGREE_KEY: FIRST_DEGREE_KEY,
    normalisePlaySettings: normalisePlaySettings,
    noteText: noteText,
    parseNote: parseNote,
    whiteKeyStep: whiteKeyStep,
    degreeChord: degreeChord,
    snapNote: snapNote,
    keyPlays: keyPlays
  });
});
