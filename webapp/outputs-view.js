/*
 * The outputs panel. Its table has one row per output with what it plays,
 * its port, channel and offset, the notes that offset makes it play, and
 * warnings for outputs that share a port and channel, or a channel with
 * the scale marker notes on the host's port. create() adds the panel's
 * controls (add, change, remove, all notes off), the MIDI ports it offers
 * and, in an ordinary browser, the page's own playing of the outputs.
 *
 * The row is built from plain descriptions (portChoices, rowWarnings), so
 * a new kind of port or a new control is one more entry there.
 *
 * Plain script: window.Overdeck.outputsView in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./outputs.js'), require('./tablature.js'),
      require('./browser-midi.js'), require('./bridge.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.outputsView = factory(root.Overdeck.theory, root.Overdeck.outputs, root.Overdeck.tablature,
      root.Overdeck.browserMidi, root.Overdeck.bridge, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, outputModel, tablature, browserMidi, bridge, dom) {
  'use strict';

  var $ = dom.$;

  /** A MIDI note as a name with its octave, middle C (60) being C4. */
  function midiNoteName(n) {
    return theory.NOTE_NAMES[n % 12] + (Math.floor(n / 12) - 1);
  }

  // The notes each type can play before its offset: pitch classes 0..11,
  // the class index 0..6, a voicing from the octave of middle C up to a
  // seventh chord on B, or a root and a mode number + 12.
  var SPANS = {
    current_scale_pitch_classes: [0, 11],
    current_scale_root: [0, 11],
    current_scale_class: [0, 6],
    current_chord_root: [0, 11],
    current_chord_original_voicing: [60, 82],
    ableton_scale_awareness: [0, 31],
    chord_pitch_classes: [0, 11]
  };

  /** The lowest and highest note an output can play, or null when it plays none. */
  function playedRange(output) {
    var span = SPANS[output.type];
    if (!span) return null;
    var lo = Math.max(0, span[0] + (output.octave | 0));
    var hi = Math.min(127, span[1] + (output.octave | 0));
    return lo <= hi ? { low: lo, high: hi } : null;
  }

  function rangeText(output) {
    var r = playedRange(output);
    if (!r) return 'plays nothing at this offset';
    return 'plays ' + midiNoteName(r.low) + '–' + midiNoteName(r.high);
  }

  /** For each output, the other outputs (indices) on the same port and channel. */
  function sharedPortChannels(outputs) {
    return outputs.map(function (o, i) {
      var others = [];
      if (!o.outputPortId) return others;
      outputs.forEach(function (p, j) {
        if (j !== i && p.outputPortId === o.outputPortId && p.channel === o.channel) others.push(j);
      });
      return others;
    });
  }

  var HOST_PORT_HINT = 'Host MIDI out plays into this track: route its MIDI to an instrument in your DAW.';

  /** The one-line hint for the host's port, or '' when the ports do not include it. */
  function hostPortHint(ports) {
    return ports.some(function (p) { return p.id === outputModel.HOST_PORT_ID; }) ? HOST_PORT_HINT : '';
  }

  /** The warnings of one row, as text. */
  function rowWarnings(outputs, index, ports) {
    var o = outputs[index];
    var out = [];
    var shared = sharedPortChannels(outputs)[index];
    if (shared.length) {
      out.push('Same port and channel as output ' + shared.map(function (j) { return j + 1; }).join(', ') +
        ': one output\'s notes can stop the other\'s.');
    }
    if (outputModel.usesMarkerChannel(o)) {
      out.push('Channels 1 and 2 of the host port carry the scale markers: use 3 to 16.');
    }
    if (o.outputPortId && !ports.some(function (p) { return p.id === o.outputPortId; })) {
      out.push('Port not connected: this output stays silent until it is back.');
    }
    return out;
  }

  /**
   * The choices of a row's port list: the known ports, the host's port
   * first, with an unknown pick kept on top.
   */
  function portChoices(ports, selectedId) {
    var list = outputModel.hostPortFirst(ports).map(function (p) {
      var title = p.id === outputModel.HOST_PORT_ID ? p.name + ': ' + HOST_PORT_HINT : p.name;
      return { value: p.id, label: p.name, title: title, selected: p.id === selectedId };
    });
    if (!ports.some(function (p) { return p.id === selectedId; })) {
      list.unshift({
        value: selectedId, selected: true, warn: true,
        label: selectedId ? 'Not connected: ' + selectedId : 'Choose a port',
        title: selectedId ? 'Not connected: ' + selectedId : 'Choose a port'
      });
    }
    return list;
  }

  /**
   * The table rows. actions: update(index, field, value), remove(index).
   * Each control carries a data-focus key so a rebuild keeps the focus.
   */
  function rows(h, outputs, ports, actions) {
    return outputs.map(function (o, i) {
      var n = i + 1;
      var typeOptions = outputModel.OUTPUT_TYPES.map(function (t) {
        return h('option', { value: t.value, selected: t.value === o.type }, [t.label]);
      });
      if (!outputModel.typeInfo(o.type)) {
        typeOptions.push(h('option', { value: o.type, selected: true }, ['Unknown (' + o.type + ')']));
      }

      var choices = portChoices(ports, o.outputPortId);
      var picked = choices.filter(function (c) { return c.selected; })[0];
      var portOptions = choices.map(function (c) {
        return h('option', { value: c.value, selected: c.selected, title: c.title }, [c.label]);
      });

      var channelOptions = [];
      for (var ch = 0; ch < 16; ch++) channelOptions.push(h('option', { value: ch, selected: ch === o.channel }, [String(ch + 1)]));

      var warnings = rowWarnings(outputs, i, ports);
      var range = rangeText(o);
      return h('tr', { className: warnings.length ? 'has-warning' : null }, [
        h('td', null, [h('select', {
          'data-focus': 'out-' + i + '-type', 'aria-label': 'Output ' + n + ' plays',
          onchange: function (e) { actions.update(i, 'type', e.target.value); }
        }, typeOptions)]),
        h('td', null, [h('select', {
          'data-focus': 'out-' + i + '-port', 'aria-label': 'Output ' + n + ' port',
          className: picked && picked.warn ? 'warn' : null,
          title: picked ? picked.title : null,
          onchange: function (e) { actions.update(i, 'outputPortId', e.target.value); }
        }, portOptions)]),
        h('td', null, [h('select', {
          'data-focus': 'out-' + i + '-channel', 'aria-label': 'Output ' + n + ' MIDI channel',
          className: sharedPortChannels(outputs)[i].length || outputModel.usesMarkerChannel(o) ? 'warn' : null,
          onchange: function (e) { actions.update(i, 'channel', e.target.value); }
        }, channelOptions)]),
        h('td', { className: 'offset-cell' }, [
          h('span', { className: 'offset-controls' }, [
            h('button', {
              type: 'button', className: 'small ghost', 'data-focus': 'out-' + i + '-down',
              'aria-label': 'Output ' + n + ' one octave lower',
              onclick: function () { actions.update(i, 'octave', o.octave - 12); }
            }, ['−12']),
            h('input', {
              type: 'number', step: '1', min: -outputModel.OCTAVE_LIMIT, max: outputModel.OCTAVE_LIMIT, value: o.octave,
              'data-focus': 'out-' + i + '-octave', 'aria-label': 'Output ' + n + ' offset in semitones, ' + range,
              onchange: function (e) { actions.update(i, 'octave', e.target.value); }
            }),
            h('button', {
              type: 'button', className: 'small ghost', 'data-focus': 'out-' + i + '-up',
              'aria-label': 'Output ' + n + ' one octave higher',
              onclick: function () { actions.update(i, 'octave', o.octave + 12); }
            }, ['+12'])
          ]),
          h('span', { className: 'range', 'data-range': i, text: range })
        ]),
        h('td', null, [h('button', {
          type: 'button', className: 'icon danger', 'data-focus': 'out-' + i + '-remove',
          'aria-label': 'Remove output ' + n, title: 'Remove output ' + n,
          onclick: function () { actions.remove(i); }
        }, ['✕'])])
      ]);
    }).reduce(function (all, row, i) {
      all.push(row);
      var warnings = rowWarnings(outputs, i, ports);
      if (warnings.length) {
        all.push(h('tr', { className: 'warning-row' }, [
          h('td', { colspan: 5, className: 'output-warning', role: 'note', 'data-warning': i, text: '⚠ Output ' + (i + 1) + ': ' + warnings.join(' ') })
        ]));
      }
      return all;
    }, []);
  }

  /** The panel; preview: the browser's built-in preview, silenced with the outputs. */
  function create(store, preview) {
    var state = store.state;

    function outputsChanged() {
      render();
      store.emit(bridge.SENDS.outputs, { midiOutputs: state.outputs });
      store.saveBrowserState();
    }

    function addOutput() {
      if (state.outputs.length >= outputModel.MAX_OUTPUTS) return;
      var port = state.ports.length ? state.ports[0].id : '';
      state.outputs.push({
        type: 'current_chord_original_voicing',
        outputPortId: port,
        channel: outputModel.defaultChannel(port),
        octave: 0
      });
      outputsChanged();
      var last = state.outputs.length - 1;
      var el = document.querySelector('[data-focus="out-' + last + '-type"]');
      if (el) el.focus();
      store.announce('Output ' + (last + 1) + ' added');
    }

    function updateOutput(index, field, value) {
      var o = state.outputs[index];
      if (!o) return;
      if (field === 'channel') value = tablature.intIn(value, 0, 15, o.channel);
      if (field === 'octave') value = tablature.intIn(value, -outputModel.OCTAVE_LIMIT, outputModel.OCTAVE_LIMIT, o.octave);
      o[field] = value;
      outputsChanged();
    }

    function removeOutput(index) {
      var removed = state.outputs.splice(index, 1)[0];
      if (!removed) return;
      store.pushUndo('Output ' + (index + 1) + ' removed', function () {
        state.outputs.splice(Math.min(index, state.outputs.length), 0, removed);
        outputsChanged();
      });
      outputsChanged();
      var next = document.querySelector('[data-focus="out-' + Math.min(index, state.outputs.length - 1) + '-remove"]');
      (next || $('add-output')).focus();
      store.announce('Output ' + (index + 1) + ' removed');
    }

    /**
     * In an ordinary browser the page plays the outputs itself through Web
     * MIDI; inside the plug-in the plug-in plays them.
     */
    function play(includeScaleOutputs) {
      if (store.isPlugin || !state.midiAccess) return;
      var scale = {
        root: state.scale.root,
        classIndex: state.scale.classIndex,
        offsets: theory.SCALE_CLASSES[state.scale.classIndex].offsets
      };
      var messages = outputModel.planPass(state.outputs, state.activeNotes, scale, state.chord, includeScaleOutputs);
      messages.forEach(function (m) { browserMidi.send(state.midiAccess, m.port, m.data); });
    }

    /**
     * Inside the plug-in the plug-in holds the notes, so it is asked to
     * silence them; in a browser the page sends its own note-offs.
     */
    function allNotesOff() {
      if (store.isPlugin) {
        store.emit(bridge.SENDS.allNotesOff, {});
      } else {
        browserMidi.allNotesOffMessages(state.activeNotes).forEach(function (m) {
          browserMidi.send(state.midiAccess, m.port, m.data);
        });
        preview.stop();
      }
      store.announce('All notes off');
    }

    function connectMidi() {
      browserMidi.connect(navigator, function (ports, status, access) {
        state.ports = outputModel.hostPortFirst(ports);
        state.midiStatus = status;
        if (access) state.midiAccess = access;
        render();
      });
    }

    function render() {
      var list = rows(dom.h, state.outputs, state.ports, { update: updateOutput, remove: removeOutput });
      dom.replaceChildren($('outputs-body'), list);
      $('outputs-empty').hidden = state.outputs.length > 0;
      $('outputs-table').hidden = state.outputs.length === 0;
      $('add-output').disabled = state.outputs.length >= outputModel.MAX_OUTPUTS;
      $('midi-status').textContent = state.midiStatus;
      var hostHint = hostPortHint(state.ports);
      $('host-port-hint').textContent = hostHint;
      $('host-port-hint').hidden = !hostHint;
      $('all-notes-off').hidden = !store.isPlugin && !state.midiAccess;
    }

    function build() {
      $('add-output').addEventListener('click', addOutput);
      $('all-notes-off').addEventListener('click', allNotesOff);
    }

    return {
      build: build,
      render: render,
      play: play,
      connectMidi: connectMidi
    };
  }

  return Object.freeze({
    create: create,
    midiNoteName: midiNoteName,
    playedRange: playedRange,
    rangeText: rangeText,
    sharedPortChannels: sharedPortChannels,
    hostPortHint: hostPortHint,
    rowWarnings: rowWarnings,
    portChoices: portChoices,
    rows: rows
  });
});
