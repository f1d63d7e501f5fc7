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

  // What the page sends for an export and accepts back: bounded texts only.
  var DEFAULT_EXPORT_NAME = 'progression';
  var MAX_NAME_BYTES = 200;
  var MAX_FOLDER_BYTES = 4096;
  var MAX_MESSAGE_LENGTH = 2000;

  function utf8Length(text) {
    return new TextEncoder().encode(text).length;
  }

  function textUpTo(value, maxBytes) {
    return typeof value === 'string' && utf8Length(value) <= maxBytes ? value : null;
  }

  /**
   * The host's "setTimelineStep" push: { step, scale, chordName } with step
   * -1 (nothing sounds) or the index of a step, the scale a known id or ''
   * and the chord name a short text; null for anything else.
   */
  function readTimelineStep(detail) {
    if (!detail || typeof detail !== 'object' || Array.isArray(detail)) return null;
    var step = detail.step;
    if (!Number.isInteger(step) || step < -1 || step >= MAX_STEPS) return null;
    if (step === -1) return { step: -1, scale: '', chordName: '' };
    var scale = detail.scale === '' ? '' : theory.getScale(detail.scale) ? detail.scale : null;
    var chordName = textUpTo(detail.chordName, 64);
    if (scale === null || chordName === null) return null;
    return { step: step, scale: scale, chordName: chordName };
  }

  /** A file name the plug-in could take: a non-empty text of at most MAX_NAME_BYTES
   * bytes (the ending included) without a '/' or a control character; or null. */
  function readFileName(value) {
    var name = textUpTo(value, MAX_NAME_BYTES + 4);
    return name && name.trim() === name && !/[\u0000-\u001f\u007f\/]/.test(name) ? name : null;
  }

  /** A text cut to MAX_MESSAGE_LENGTH characters, marked with an ellipsis when cut. */
  function messageOf(text) {
    return text.length > MAX_MESSAGE_LENGTH ? text.slice(0, MAX_MESSAGE_LENGTH - 1) + '…' : text;
  }

  /**
   * The export the page asks for: trimmed texts, or the problem with the name.
   * With replace, a file of that name is replaced: only when the user chose it.
   */
  function exportRequest(folder, fileName, replace) {
    var name = typeof fileName === 'string' ? fileName.trim() : '';
    var where = typeof folder === 'string' ? folder.trim() : '';
    if (!name) return { problem: 'Type a file name first, such as ' + DEFAULT_EXPORT_NAME + '.' };
    if (name.indexOf('/') >= 0) return { problem: 'The file name may not hold a /: the folder goes in the folder field.' };
    if (utf8Length(name) > MAX_NAME_BYTES) return { problem: 'The file name is too long: at most ' + MAX_NAME_BYTES + ' bytes.' };
    if (utf8Length(where) > MAX_FOLDER_BYTES) return { problem: 'The folder\'s path is too long.' };
    return replace === true ? { folder: where, fileName: name, replace: true } : { folder: where, fileName: name };
  }

  /**
   * The host's answer to an export: { ok, path, folder, message, taken,
   * freeName }, ok with the path written, or not ok with the message (cut to
   * MAX_MESSAGE_LENGTH characters); taken when a file of that name was there,
   * with the next free name ('' for none). Null for anything else.
   */
  function readExportResult(detail) {
    if (!detail || typeof detail !== 'object' || Array.isArray(detail) || typeof detail.ok !== 'boolean') return null;
    var path = textUpTo(detail.path === undefined ? '' : detail.path, 2 * MAX_FOLDER_BYTES);
    var folder = textUpTo(detail.folder === undefined ? '' : detail.folder, 2 * MAX_FOLDER_BYTES);
    var message = typeof detail.message === 'string' ? messageOf(detail.message) : null;
    if (path === null || folder === null || message === null) return null;
    if (detail.ok ? !path : !message) return null;
    var taken = !detail.ok && detail.taken === true;
    var freeName = taken && detail.freeName !== '' ? readFileName(detail.freeName) : '';
    return { ok: detail.ok, path: path, folder: folder, message: message, taken: taken, freeName: freeName || '' };
  }

  /** The host's answer to "Open folder": { ok, folder, message }, or null. */
  function readFolderOpened(detail) {
    if (!detail || typeof detail !== 'object' || Array.isArray(detail) || typeof detail.ok !== 'boolean') return null;
    var folder = textUpTo(detail.folder, 2 * MAX_FOLDER_BYTES);
    var message = typeof detail.message === 'string' ? messageOf(detail.message) : null;
    if (folder === null || message === null || (!detail.ok && !message)) return null;
    return { ok: detail.ok, folder: folder, message: message };
  }

  /** The host's default export folder: an absolute path, or null. */
  function readExportFolder(detail) {
    var folder = detail && typeof detail === 'object' ? textUpTo(detail.folder, MAX_FOLDER_BYTES) : null;
    return folder && folder.charAt(0) === '/' ? folder : null;
  }

  /** The file name the project's last export used, pushed with the folder; or null. */
  function readExportName(detail) {
    return detail && typeof detail === 'object' ? readFileName(detail.fileName) : null;
  }

  return Object.freeze({
    DEFAULT_EXPORT_NAME: DEFAULT_EXPORT_NAME,
    readTimelineStep: readTimelineStep,
    exportRequest: exportRequest,
    readExportResult: readExportResult,
    readFolderOpened: readFolderOpened,
    readExportFolder: readExportFolder,
    readExportName: readExportName,
    MAX_MESSAGE_LENGTH: MAX_MESSAGE_LENGTH,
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
