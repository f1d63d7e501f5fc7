/*
 * The host's pushes ("setScale", "setChord", ...), which arrive as
 * CustomEvents on window, and the restores among them. A push of a scale,
 * a chord or a sketchpad node is answered with the same event a user pick
 * sends, because the host moves its parameters and plays the voicing from
 * that answer. Restores (outputs, tablature, next-chord and play settings),
 * the tempo, the step under the host's play head and the answers to an
 * export are only shown, never echoed back.
 *
 * What a push carries is untrusted: each handler checks and bounds it
 * before it reaches the state.
 *
 * Plain script: window.Overdeck.hostPushes in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./outputs.js'), require('./sketchpad.js'),
      require('./tablature.js'), require('./bridge.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.hostPushes = factory(root.Overdeck.theory, root.Overdeck.outputs, root.Overdeck.sketchpad,
      root.Overdeck.tablature, root.Overdeck.bridge);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, outputModel, sketchpad, tablature, bridge) {
  'use strict';

  /**
   * Starts listening on win. page: applyScale(id, origin), applyChord(chord,
   * origin), applySettings(settings), and the header, outputs, keyboard,
   * tablature, export and sketchpad views.
   */
  function listen(win, store, page) {
    var state = store.state;

    // The host may name a chord of the scale it is about to push (it restores the chord
    // before it pushes the scale); that name waits for the next "setScale" only.
    var pendingHostChord = null;

    bridge.listen(win, {
      setScale: function (d) {
        if (!theory.getScale(d.scale)) return;
        page.applyScale(d.scale, 'plugin');
        // A chord the host named before its scale arrived is picked once the scale has it.
        var waiting = pendingHostChord;
        pendingHostChord = null;
        if (waiting) {
          var chord = store.chordByName(waiting.name);
          if (chord) page.applyChord(chord, 'plugin', waiting.pushSerial);
        }
      },
      setChord: function (d) {
        var chord = store.chordByName(d.chordName);
        var pushSerial = Number.isInteger(d.pushSerial) && d.pushSerial > 0 ? d.pushSerial : undefined;
        pendingHostChord = chord || typeof d.chordName !== 'string' ? null : { name: d.chordName, pushSerial: pushSerial };
        if (chord) page.applyChord(chord, 'plugin', pushSerial);
      },
      setBpm: function (d) {
        var bpm = Number(d.bpm);
        if (isFinite(bpm) && bpm > 0 && bpm < 1000) {
          state.bpm = Math.round(bpm * 100) / 100;
          page.header.renderTempo();
        }
      },
      setMidiOutputs: function (d) {
        var list = outputModel.normaliseOutputs(d.midiOutputs);
        if (!list) return;
        state.outputs = list;
        page.outputs.render();
      },
      setNextChordSettings: function (d, e) {
        if (e.detail && typeof e.detail === 'object') page.applySettings(e.detail);
      },
      setPlaySettings: function (d, e) {
        if (e.detail && typeof e.detail === 'object' && !Array.isArray(e.detail)) {
          page.keyboard.restore(e.detail);
          if (state.playSettings.followTransport) page.tablature.stopPlayback();
          else state.timelineStep = -1;
          page.tablature.render();
        }
      },
      setTimelineStep: function (d, e) {
        page.tablature.showTimelineStep(e.detail);
      },
      midiExported: function (d, e) {
        page.exportPanel.showResult(e.detail);
      },
      exportFolderOpened: function (d, e) {
        page.exportPanel.showFolderOpened(e.detail);
      },
      setExportFolder: function (d, e) {
        page.exportPanel.setDefaultFolder(e.detail);
      },
      setTablature: function (d) {
        var list = tablature.normaliseTablature(d.tablature);
        if (!list) return;
        page.tablature.stopPlayback();
        state.tablature = list;
        page.tablature.render();
      },
      // Not sent by every host: gives back the nodes saved with the project,
      // for a page whose local storage does not outlive the editor.
      setSketchpadNodes: function (d) {
        var list = sketchpad.normaliseNodes(d.nodes);
        if (!list) return;
        state.nodes = list;
        if (!state.nodes.some(function (n) { return n.id === state.selectedNodeId; })) state.selectedNodeId = '';
        sketchpad.save(win.localStorage, state.nodes);
        page.sketchpad.render();
      },
      pluginSelectsSketchpadNode: function (d) {
        var node = null;
        if (typeof d.nodeId === 'string' && d.nodeId) {
          node = state.nodes.filter(function (n) { return n.id === d.nodeId; })[0] || null;
        } else {
          var slot = tablature.intIn(d.index, 0, sketchpad.MAX_NODES, 0);
          node = slot > 0 ? state.nodes[slot - 1] || null : null;
        }
        if (node) page.sketchpad.recallNode(node, 'plugin');
      },
      showKnownIssues: function () {
        page.header.openKnownIssues();
      }
    });

    return {
      /** A pick other than the host's own drops the chord name that waits for its scale. */
      forgetWaitingChord: function () { pendingHostChord = null; }
    };
  }

  return Object.freeze({
    listen: listen
  });
});
