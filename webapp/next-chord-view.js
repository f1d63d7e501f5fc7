/*
 * The next-chord trigger's panel: the order and the chords the host's
 * trigger steps through, and those steps as the trigger sends them. A
 * change is handed to actions.applySettings(settings) and sent to the host.
 *
 * Plain script: window.Overdeck.nextChordView in the page, a CommonJS
 * module under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./bridge.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.nextChordView = factory(root.Overdeck.theory, root.Overdeck.bridge, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, bridge, dom) {
  'use strict';

  var $ = dom.$;
  var h = dom.h;

  function create(store, actions) {
    var state = store.state;

    function renderSettings() {
      $('next-order').value = state.settings.order;
      $('next-include').value = state.settings.include;
    }

    /** The next-chord trigger's steps, numbered, in the panel that sets them. */
    function renderSequence() {
      dom.replaceChildren($('sequence'), state.chords.map(function (c, i) {
        var current = state.chord && state.chord.name === c.name;
        return h('li', { className: current ? 'current' : null, title: 'Step ' + (i + 1) + ': ' + c.numeral }, [
          h('span', { className: 'seq-step', text: String(i + 1) }),
          h('span', { text: c.name })
        ]);
      }));
      var symmetric = theory.isSymmetric(state.scale.classIndex);
      var fifths = $('next-order').querySelector('option[value="fifths"]');
      if (fifths) fifths.disabled = symmetric;
      var note = $('order-note');
      var applies = theory.effectiveOrder(state.scale.id, state.settings) === state.settings.order;
      note.hidden = applies;
      note.textContent = applies ? '' : 'Falling fifths need a seven-note scale: this scale steps up the scale.';
    }

    function build() {
      theory.CHORD_ORDERS.forEach(function (o) { $('next-order').appendChild(h('option', { value: o.value }, [o.label])); });
      theory.CHORD_SETS.forEach(function (o) { $('next-include').appendChild(h('option', { value: o.value }, [o.label])); });
      function settingsChanged() {
        actions.applySettings({ order: $('next-order').value, include: $('next-include').value });
        store.emit(bridge.SENDS.settings, state.settings);
      }
      $('next-order').addEventListener('change', settingsChanged);
      $('next-include').addEventListener('change', settingsChanged);
    }

    return {
      build: build,
      renderSettings: renderSettings,
      renderSequence: renderSequence
    };
  }

  return Object.freeze({
    create: create
  });
});
