/*
 * The sketchpad: up to ten saved picks of a scale and a chord, kept in the
 * page's local storage under "sketchpadData" (the plug-in reads that key
 * too) and sent to the host as they change.
 *
 * Plain script: window.Overdeck.sketchpad in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.sketchpad = factory(root.Overdeck.theory);
  }
})(typeof self !== 'undefined' ? self : this, function (theory) {
  'use strict';

  var STORAGE_KEY = 'sketchpadData';
  var MAX_NODES = 10;
  var MAX_TEXT = 64;
  var MAX_STORED = 100000;

  function cleanText(value) {
    if (typeof value === 'number' && isFinite(value)) value = String(value);
    return typeof value === 'string' ? value.slice(0, MAX_TEXT) : '';
  }

  /** One node from untrusted input, or null when it has no id or no known scale. */
  function normaliseNode(raw) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
    var id = cleanText(raw.id);
    var scale = theory.getScale(raw.scaleId);
    if (!id || !scale) return null;
    var chord = typeof raw.chordName === 'string' ? theory.findChord(theory.chordsOfScale(scale.id), raw.chordName) : null;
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

  /** A new node for a scale and an optional chord. */
  function makeNode(id, scale, chord) {
    return {
      id: id,
      scaleId: scale.id,
      scaleLabel: scale.label,
      scaleClass: scale.classToken,
      root: scale.root,
      chordName: chord ? chord.name : '',
      chordLabel: chord ? chord.name + ' (' + chord.numeral + ')' : ''
    };
  }

  function newNodeId(nodes, now, random) {
    var id;
    do {
      id = 'node-' + now().toString(36) + '-' + Math.floor(random() * 1e6).toString(36);
    } while (nodes.some(function (n) { return n.id === id; }));
    return id;
  }

  function load(storage) {
    try {
      var text = storage.getItem(STORAGE_KEY);
      if (!text || text.length > MAX_STORED) return [];
      var data = JSON.parse(text);
      return (data && normaliseNodes(data.nodes)) || [];
    } catch (e) {
      return [];
    }
  }

  function save(storage, nodes) {
    try {
      storage.setItem(STORAGE_KEY, JSON.stringify({ nodes: nodes }));
      return true;
    } catch (e) {
      console.warn('Could not store the sketchpad:', e);
      return false;
    }
  }

  /** Moves an item of a list in place; false when either place is outside the list. */
  function move(list, from, to) {
    if (from < 0 || from >= list.length || to < 0 || to >= list.length || from === to) return false;
    list.splice(to, 0, list.splice(from, 1)[0]);
    return true;
  }

  return Object.freeze({
    STORAGE_KEY: STORAGE_KEY,
    MAX_NODES: MAX_NODES,
    cleanText: cleanText,
    normaliseNode: normaliseNode,
    normaliseNodes: normaliseNodes,
    makeNode: makeNode,
    newNodeId: newNodeId,
    load: load,
    save: save,
    move: move
  });
});
