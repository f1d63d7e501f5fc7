/*
 * The tablature: a list of steps, each a chord of a scale held for a
 * number of beats, that the page can play through at a tempo.
 *
 * Plain script: window.Overdeck.tablature in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.tablature = factory(root.Overdeck.theory);
  }
})(typeof self !== 'undefined' ? self : this, function (theory) {
  'use strict';

  var MAX_STEPS = 64;
  var MAX_BEATS = 16;
  var DEFAULT_BEATS = 4;
  var DEFAULT_BPM = 120;
  var MIN_BPM = 20;
  var MAX_BPM = 300;

  function intIn(value, lo, hi, fallback) {
    var n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    if (typeof n !== 'number' || !isFinite(n)) return fallback;
    return Math.max(lo, Math.min(hi, Math.trunc(n)));
  }

  /** One step from untrusted input: a known scale and a chord it holds, or null. */
  function normaliseStep(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    var scale = theory.getScale(raw.scaleId);
    if (!scale) return null;
    var chord = typeof raw.chordName === 'string' ? theory.findChord(theory.chordsOfScale(scale.id), raw.chordName) : null;
    if (!chord) return null;
    return { scaleId: scale.id, chordName: chord.name, beats: intIn(raw.beats, 1, MAX_BEATS, DEFAULT_BEATS) };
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

  function totalBeats(steps) {
    return steps.reduce(function (sum, s) { return sum + s.beats; }, 0);
  }

  /** A tempo typed by the user, kept within what the page plays; null when unreadable. */
  function readBpm(value) {
    var n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    if (typeof n !== 'number' || !isFinite(n) || n <= 0) return null;
    return Math.round(Math.max(MIN_BPM, Math.min(MAX_BPM, n)) * 100) / 100;
  }

  /** How long a step lasts at a tempo, in milliseconds. */
  function stepMs(beats, bpm) {
    return beats * 60000 / (bpm > 0 ? bpm : DEFAULT_BPM);
  }

  return Object.freeze({
    MAX_STEPS: MAX_STEPS,
    MAX_BEATS: MAX_BEATS,
    DEFAULT_BEATS: DEFAULT_BEATS,
    DEFAULT_BPM: DEFAULT_BPM,
    MIN_BPM: MIN_BPM,
    MAX_BPM: MAX_BPM,
    intIn: intIn,
    normaliseStep: normaliseStep,
    normaliseTablature: normaliseTablature,
    totalBeats: totalBeats,
    readBpm: readBpm,
    stepMs: stepMs
  });
});
