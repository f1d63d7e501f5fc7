/*
 * The Keyboard panel: the play settings (mode, key range, channels, chord
 * size, snap, scale markers) and a keyboard of two octaves from C3 that
 * shows what each key plays in the current scale. Each change is sent to
 * the host whole; the host's restore is only shown.
 *
 * Plain script: window.Overdeck.keyboardView in the page, a CommonJS
 * module under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./keyboard-play.js'), require('./bridge.js'),
      require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.keyboardView = factory(root.Overdeck.theory, root.Overdeck.keyboardPlay, root.Overdeck.bridge,
      root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, keyboardPlay, bridge, dom) {
  'use strict';

  var $ = dom.$;
  var h = dom.h;

  var FIRST_KEY = 48;
  var LAST_KEY = 71;
  var LONG_CHORD_NAME = 4;

  function channelOptions(select, noneLabel) {
    select.appendChild(h('option', { value: '0' }, [noneLabel]));
    for (var c = 1; c <= 16; c++) select.appendChild(h('option', { value: String(c) }, [String(c)]));
  }

  function fillOptions(select, list) {
    list.forEach(function (o) { select.appendChild(h('option', { value: o.value }, [o.label])); });
  }

  function create(store) {
    var state = store.state;
    var noteText = keyboardPlay.noteText;

    /** The range as note names; an entry being typed is left alone unless force. */
    function showRange(force) {
      [['play-low', state.playSettings.low], ['play-high', state.playSettings.high]].forEach(function (pair) {
        var input = $(pair[0]);
        if (force || document.activeElement !== input) input.value = noteText(pair[1]);
      });
    }

    function renderSettings() {
      var s = state.playSettings;
      $('play-mode').value = s.mode;
      $('play-input').value = String(s.inputChannel);
      $('play-output').value = String(s.outputChannel);
      $('play-size').value = s.size;
      $('play-snap').value = s.snap;
      $('play-markers').checked = s.markers;
      showRange(false);
    }

    /** One key and what it says it plays. */
    function keyView(note) {
      var scale = state.scale;
      var play = keyboardPlay.keyPlays(scale.id, state.playSettings, note);
      var white = keyboardPlay.whiteKeyStep(note) !== null;
      var name = noteText(note);
      var classes = ['key', white ? 'white' : 'black', 'plays-' + play.kind];
      var label = null;
      var says;
      if (play.kind === 'chord') {
        var chordName = play.chord.name;
        var root = play.chord.noteNames[0];
        // A long name fits a key's width with its root over its quality.
        label = chordName.length > LONG_CHORD_NAME
          ? h('span', { className: 'key-label chord-label' }, [
            h('span', { text: root }), h('span', { text: chordName.slice(root.length) })
          ])
          : h('span', { className: 'key-label', text: chordName });
        if (state.chord && state.chord.name === play.chord.name) classes.push('in-chord');
        says = name + ' plays ' + play.chord.name + ' (' + play.chord.numeral + ')';
      } else if (play.kind === 'note') {
        var target = theory.noteName(scale, play.note);
        label = h('span', { className: 'key-label', text: play.note === note ? target : '→' + target });
        if (play.note !== note) classes.push('moved');
        says = name + ' plays ' + (play.note === note ? 'itself' : noteText(play.note));
      } else {
        says = name + (play.kind === 'silent' ? ' is silent' : ' plays as it is');
      }
      if (note === keyboardPlay.FIRST_DEGREE_KEY && play.kind === 'chord') classes.push('first-degree');
      var el = h('div', { className: classes.join(' '), 'data-note': note, title: says }, [label]);
      return { el: el, white: white, says: says, kind: play.kind };
    }

    function renderKeys() {
      var keys = [];
      var whites = 0;
      for (var n = FIRST_KEY; n <= LAST_KEY; n++) {
        var key = keyView(n);
        if (key.white) whites++;
        // A black key sits over the line after the white keys drawn so far.
        else key.el.style.left = 'calc(' + whites + ' * var(--white-w) - var(--black-w) / 2)';
        keys.push(key);
      }
      var board = $('play-keyboard');
      dom.replaceChildren(board, keys.filter(function (k) { return k.white; }).map(function (k) { return k.el; })
        .concat(keys.filter(function (k) { return !k.white; }).map(function (k) { return k.el; })));
      var s = state.playSettings;
      var played = keys.filter(function (k) { return k.kind !== 'through'; });
      var desc = s.mode === 'off' || !played.length
        ? 'Every key from ' + noteText(FIRST_KEY) + ' to ' + noteText(LAST_KEY) + ' plays as it is'
        : (s.mode === 'chords' ? 'Keys to chords' : 'Scale lock') + ' in ' + state.scale.label + ': ' +
          played.map(function (k) { return k.says; }).join(', ');
      board.setAttribute('aria-label', desc);
      $('keys-panel').setAttribute('data-mode', s.mode);
    }

    function render() {
      renderSettings();
      renderKeys();
    }

    function readNote(id, current) {
      var note = keyboardPlay.parseNote($(id).value);
      if (note === null) {
        store.announce('Not a note: type one from C-1 to G9, such as C2');
        return current;
      }
      return note;
    }

    function settingsChanged() {
      var s = state.playSettings;
      var next = keyboardPlay.normalisePlaySettings({
        mode: $('play-mode').value,
        inputChannel: Number($('play-input').value),
        outputChannel: Number($('play-output').value),
        low: readNote('play-low', s.low),
        high: readNote('play-high', s.high),
        size: $('play-size').value,
        snap: $('play-snap').value,
        markers: $('play-markers').checked,
        followTransport: s.followTransport
      });
      var same = JSON.stringify(next) === JSON.stringify(s);
      state.playSettings = next;
      render();
      showRange(true);
      if (same) return;
      store.emit(bridge.SENDS.playSettings, state.playSettings);
      store.saveBrowserState();
    }

    /** The tablature's switch: the whole settings go to the host, as any other change. */
    function setFollowTransport(on) {
      var next = keyboardPlay.normalisePlaySettings(Object.assign({}, state.playSettings, { followTransport: on === true }));
      if (JSON.stringify(next) === JSON.stringify(state.playSettings)) return;
      state.playSettings = next;
      store.emit(bridge.SENDS.playSettings, state.playSettings);
      store.saveBrowserState();
    }

    /** The host's saved settings: shown, never sent back. */
    function restore(settings) {
      state.playSettings = keyboardPlay.normalisePlaySettings(settings);
      render();
      showRange(true);
      store.saveBrowserState();
    }

    function build() {
      fillOptions($('play-mode'), keyboardPlay.PLAY_MODES);
      channelOptions($('play-input'), 'Any');
      channelOptions($('play-output'), 'Key\'s own');
      fillOptions($('play-size'), keyboardPlay.CHORD_SIZES);
      fillOptions($('play-snap'), keyboardPlay.SNAPS);
      ['play-mode', 'play-input', 'play-output', 'play-size', 'play-snap', 'play-markers', 'play-low', 'play-high']
        .forEach(function (id) { $(id).addEventListener('change', settingsChanged); });
      ['play-low', 'play-high'].forEach(function (id) {
        $(id).addEventListener('keydown', function (e) {
          if (e.key === 'Enter') settingsChanged();
          else if (e.key === 'Escape') showRange(true);
        });
      });
    }

    return {
      build: build,
      render: render,
      restore: restore,
      setFollowTransport: setFollowTransport
    };
  }

  return Object.freeze({
    create: create
  });
});
