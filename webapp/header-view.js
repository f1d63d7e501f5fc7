/*
 * The top bar's own parts: the mode badge, the tempo (the host's inside
 * the plug-in, the user's own in a browser) and the known-issues dialog
 * its button opens.
 *
 * Plain script: window.Overdeck.headerView in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./tablature.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.headerView = factory(root.Overdeck.tablature, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (tablature, dom) {
  'use strict';

  var $ = dom.$;

  function create(store) {
    var state = store.state;
    var issuesReturnFocus = null;

    function renderTempo() {
      $('tempo').textContent = state.bpm === null ? '—' : state.bpm.toFixed(2);
      var input = $('tempo-input');
      if (document.activeElement !== input) input.value = state.bpm === null ? '' : String(state.bpm);
    }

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

    /** Handles a key while the known-issues dialog is open; false when it is closed. */
    function dialogKeydown(e) {
      if ($('known-issues').hidden) return false;
      if (e.key === 'Escape') closeKnownIssues();
      // The panel is modal: its one button keeps the focus.
      if (e.key === 'Tab') {
        e.preventDefault();
        $('close-known-issues').focus();
      }
      return true;
    }

    function build() {
      $('known-issues-button').addEventListener('click', openKnownIssues);
      $('close-known-issues').addEventListener('click', closeKnownIssues);
      $('known-issues').addEventListener('click', function (e) {
        if (e.target === $('known-issues')) closeKnownIssues();
      });

      var badge = $('mode-badge');
      badge.textContent = store.isPlugin ? 'Plug-in' : 'Browser';
      badge.title = store.isPlugin ? 'Running inside the plug-in' : 'Running in a browser, playing through its Web MIDI';

      $('tempo').hidden = !store.isPlugin;
      $('tempo-input').hidden = store.isPlugin;
      $('tempo-input').addEventListener('change', function () {
        var bpm = tablature.readBpm($('tempo-input').value);
        if (bpm !== null) state.bpm = bpm;
        renderTempo();
        store.saveBrowserState();
      });
    }

    return {
      build: build,
      renderTempo: renderTempo,
      openKnownIssues: openKnownIssues,
      dialogKeydown: dialogKeydown
    };
  }

  return Object.freeze({
    create: create
  });
});
