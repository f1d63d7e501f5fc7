/*
 * What the views share around the page's state: the events sent to the
 * host, the spoken announcements, the undo list of destructive edits and,
 * in a browser, the state the page keeps between visits (inside the
 * plug-in the host keeps it with its project).
 *
 * Plain script: window.Overdeck.store in the page, a CommonJS module under
 * node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./bridge.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.store = factory(root.Overdeck.theory, root.Overdeck.bridge, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, bridge, dom) {
  'use strict';

  var $ = dom.$;

  // Browser mode only: the plug-in keeps the state with the host's project.
  var BROWSER_STATE_KEY = 'overdeckBrowserState';
  var MAX_UNDO = 20;

  /** The helpers around state, the page's one state object; isPlugin: running inside the plug-in. */
  function create(win, state, isPlugin) {
    var started = false;

    function emit(type, detail) {
      bridge.send(win, type, detail);
    }

    function announce(text) {
      var el = $('announcer');
      el.textContent = '';
      // A fresh text node makes screen readers repeat an identical message.
      win.setTimeout(function () { el.textContent = text; }, 20);
    }

    function chordByName(name) {
      return theory.findChord(theory.chordsOfScale(state.scale.id), name);
    }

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

    function saveBrowserState() {
      if (isPlugin || !started) return;
      try {
        win.localStorage.setItem(BROWSER_STATE_KEY, JSON.stringify({
          scale: state.scale.id,
          chord: state.chord ? state.chord.name : '',
          outputs: state.outputs,
          settings: state.settings,
          playSettings: state.playSettings,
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
        var text = win.localStorage.getItem(BROWSER_STATE_KEY);
        if (!text || text.length > 200000) return null;
        var data = JSON.parse(text);
        return data && typeof data === 'object' && !Array.isArray(data) ? data : null;
      } catch (e) {
        return null;
      }
    }

    return {
      state: state,
      isPlugin: isPlugin,
      emit: emit,
      announce: announce,
      chordByName: chordByName,
      pushUndo: pushUndo,
      undo: undo,
      renderUndo: renderUndo,
      saveBrowserState: saveBrowserState,
      loadBrowserState: loadBrowserState,
      // Nothing is stored while the page starts.
      markStarted: function () { started = true; }
    };
  }

  return Object.freeze({
    create: create
  });
});
