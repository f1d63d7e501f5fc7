/*
 * The sketchpad panel: its ten slots, saving the current scale and chord
 * into one, recalling, moving and removing them, and the selected node
 * the host is told about. A recalled node's scale and chord are handed to
 * actions.applyScale(id, origin) and actions.applyChord(chord, origin).
 *
 * Plain script: window.Overdeck.sketchpadView in the page, a CommonJS
 * module under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./sketchpad.js'), require('./bridge.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.sketchpadView = factory(root.Overdeck.sketchpad, root.Overdeck.bridge, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (sketchpad, bridge, dom) {
  'use strict';

  var $ = dom.$;
  var h = dom.h;

  function create(store, actions) {
    var state = store.state;

    function nodesChanged() {
      sketchpad.save(window.localStorage, state.nodes);
      render();
      store.emit(bridge.SENDS.nodes, { nodes: state.nodes });
    }

    function saveNode() {
      if (state.nodes.length >= sketchpad.MAX_NODES) {
        store.announce('The sketchpad is full: remove a node first');
        return;
      }
      var id = sketchpad.newNodeId(state.nodes, Date.now, Math.random);
      state.nodes.push(sketchpad.makeNode(id, state.scale, state.chord));
      nodesChanged();
      store.announce('Saved to sketchpad slot ' + state.nodes.length);
    }

    /** Applies a node's scale and chord like user picks. */
    function recallNode(node, origin) {
      state.selectedNodeId = node.id;
      actions.applyScale(node.scaleId, origin);
      var chord = node.chordName ? store.chordByName(node.chordName) : null;
      if (chord) actions.applyChord(chord, origin);
      render();
      if (origin === 'user') store.emit(bridge.SENDS.nodeClicked, { nodeId: node.id });
    }

    function clearNodeSelection() {
      state.selectedNodeId = '';
      render();
      store.emit(bridge.SENDS.nodeClicked, { nodeId: '' });
      store.announce('Sketchpad selection cleared');
    }

    function removeNode(index) {
      var removed = state.nodes.splice(index, 1)[0];
      if (!removed) return;
      var wasSelected = removed.id === state.selectedNodeId;
      store.pushUndo('Sketchpad slot ' + (index + 1) + ' removed', function () {
        if (state.nodes.length >= sketchpad.MAX_NODES) return;
        state.nodes.splice(Math.min(index, state.nodes.length), 0, removed);
        nodesChanged();
      });
      nodesChanged();
      if (wasSelected) {
        state.selectedNodeId = '';
        render();
        store.emit(bridge.SENDS.nodeClicked, { nodeId: '' });
      }
      var next = document.querySelector('[data-focus="node-' + Math.min(index, state.nodes.length - 1) + '-recall"]');
      (next || $('save-node')).focus();
      store.announce('Sketchpad node removed');
    }

    function moveNode(index, delta) {
      var to = index + delta;
      if (!sketchpad.move(state.nodes, index, to)) return;
      nodesChanged();
      // The host selects nodes by slot, so a moved selection is sent again.
      if (state.selectedNodeId) store.emit(bridge.SENDS.nodeClicked, { nodeId: state.selectedNodeId });
      var el = document.querySelector('[data-focus="node-' + to + '-' + (delta < 0 ? 'left' : 'right') + '"]');
      if (el) el.focus();
    }

    function render() {
      var items = [];
      for (var i = 0; i < sketchpad.MAX_NODES; i++) {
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
      dom.replaceChildren($('sketchpad-list'), items);
      $('sketchpad-count').textContent = state.nodes.length + ' of ' + sketchpad.MAX_NODES + ' slots';
      $('save-node').disabled = state.nodes.length >= sketchpad.MAX_NODES;
      $('clear-node-selection').disabled = !state.selectedNodeId;
    }

    function build() {
      $('save-node').addEventListener('click', saveNode);
      $('clear-node-selection').addEventListener('click', clearNodeSelection);
    }

    return {
      build: build,
      render: render,
      recallNode: recallNode
    };
  }

  return Object.freeze({
    create: create
  });
});
