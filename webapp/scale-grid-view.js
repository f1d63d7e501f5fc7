/*
 * The scale grid: the scale picker (class and root buttons, the list of
 * all scales), the current scale with its keyboard, the chords of the
 * scale with the current chord and the preview controls under them, and
 * the neighbouring scales. A pick is handed to actions.applyScale(id,
 * 'user') or actions.applyChord(chord, 'user').
 *
 * Plain script: window.Overdeck.scaleGridView in the page, a CommonJS
 * module under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.scaleGridView = factory(root.Overdeck.theory, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, dom) {
  'use strict';

  var $ = dom.$;
  var h = dom.h;
  var replaceChildren = dom.replaceChildren;

  // Keys of one octave: white keys in order, black keys after the white key they follow.
  var WHITE = [0, 2, 4, 5, 7, 9, 11];
  var BLACK = [{ pc: 1, after: 0 }, { pc: 3, after: 1 }, { pc: 6, after: 3 }, { pc: 8, after: 4 }, { pc: 10, after: 5 }];

  /** A spelled note with its octave: the octave follows the letter (B#3 sounds as C4). */
  function spelledWithOctave(name, midi) {
    var shift = 0;
    for (var i = 1; i < name.length; i++) shift += name[i] === '#' ? 1 : -1;
    return name + (Math.floor((midi - shift) / 12) - 1);
  }

  /** preview: the browser's built-in preview; actions: applyScale(id, origin), applyChord(chord, origin). */
  function create(store, preview, actions) {
    var state = store.state;

    function renderScale() {
      var s = state.scale;
      replaceChildren($('class-buttons'), theory.SCALE_CLASSES.map(function (cls) {
        return h('button', {
          type: 'button',
          'data-focus': 'class-' + cls.index,
          'aria-pressed': String(cls.index === s.classIndex),
          onclick: function () {
            if (cls.index !== s.classIndex) {
              actions.applyScale(theory.scaleId(theory.rootForClass(state.preferredRoot, cls.index), cls.index), 'user');
            }
          }
        }, [cls.name]);
      }));
      dom.rovingTabStop($('class-buttons'), 'button');

      var cls = theory.SCALE_CLASSES[s.classIndex];
      var symmetric = cls.transpositions < 12;
      var rootButtons = [];
      for (var r = 0; r < cls.transpositions; r++) {
        (function (r) {
          var scale = theory.getScale(theory.scaleId(r, s.classIndex));
          var from = [];
          for (var k = r; k < 12; k += cls.transpositions) from.push(theory.NOTE_NAMES[k]);
          var name = scale.noteNames[0];
          rootButtons.push(h('button', {
            type: 'button',
            'data-focus': 'root-' + r,
            'aria-pressed': String(r === s.root),
            'aria-label': symmetric ? cls.name + ' ' + (r + 1) + ', from ' + from.join(', ') : scale.spokenNoteNames[0],
            title: symmetric ? 'Transposition ' + (r + 1) + ': from ' + from.join(', ') : scale.label,
            onclick: function () {
              if (r === s.root) return;
              actions.applyScale(scale.id, 'user');
            }
          }, symmetric ? [String(r + 1), h('span', { className: 'sub', text: from.join(' ') })] : [name]));
        })(r);
      }
      replaceChildren($('root-buttons'), rootButtons);
      $('root-buttons').classList.toggle('symmetric', symmetric);
      dom.rovingTabStop($('root-buttons'), 'button');

      $('scale-name').textContent = s.label;
      $('scale-hint').textContent = s.hint;
      $('scale-notes').textContent = s.noteNames.join(' ');
      $('scale-select').value = s.id;
      renderKeyboard();
    }

    function renderKeyboard() {
      var s = state.scale;
      var chordPcs = state.chord ? state.chord.pitchClasses : [];
      var chordNames = {};
      if (state.chord) state.chord.voicing.forEach(function (n, i) { chordNames[n % 12] = state.chord.noteNames[i]; });
      function key(pc, className) {
        var inScale = s.pitchClasses.indexOf(pc) >= 0;
        var classes = [className];
        if (inScale) classes.push('in-scale');
        if (pc === s.root && !theory.isSymmetric(s.classIndex)) classes.push('root');
        if (chordPcs.indexOf(pc) >= 0) classes.push('in-chord');
        var label = chordNames[pc] || (inScale ? theory.noteName(s, pc) : '');
        return h('div', { className: classes.join(' '), 'data-pc': pc },
          [label ? h('span', { className: 'key-label', text: label }) : null]);
      }
      var keys = WHITE.map(function (pc) { return key(pc, 'key white'); });
      BLACK.forEach(function (b) {
        var el = key(b.pc, 'key black');
        el.style.left = 'calc(' + (b.after + 1) + ' * var(--white-w) - var(--black-w) / 2)';
        keys.push(el);
      });
      replaceChildren($('keyboard'), keys);
      var desc = 'Scale notes: ' + s.noteNames.join(', ');
      if (state.chord) desc += '. Chord ' + state.chord.name + ': ' + state.chord.noteNames.join(', ');
      $('keyboard').setAttribute('aria-label', desc);
    }

    function chordButton(chord) {
      var selected = state.chord && state.chord.name === chord.name;
      var notes = chord.noteNames.join(' ');
      return h('button', {
        type: 'button',
        className: 'chord ' + chord.kind,
        'data-focus': 'chord-' + chord.name,
        'data-chord': chord.name,
        'aria-pressed': String(!!selected),
        'aria-label': chord.spokenName + ', ' + chord.numeral + ', notes ' + chord.noteNames.join(', '),
        title: chord.name + ' (' + chord.numeral + '): ' + notes,
        onclick: function () { actions.applyChord(chord, 'user'); }
      }, [
        h('span', { className: 'chord-name' }, [
          chord.noteNames[0],
          h('span', { className: 'chord-suffix', text: chord.name.slice(chord.noteNames[0].length) })
        ]),
        h('span', { className: 'chord-numeral', text: chord.numeral }),
        h('span', { className: 'chord-notes', text: notes })
      ]);
    }

    /** The chord grid and the current chord; the keyboard's chord marks are renderKeyboard's. */
    function renderChords() {
      $('chords-heading').textContent = 'Chords in ' + state.scale.label;
      var all = theory.chordsOfScale(state.scale.id);
      var cols = state.scale.pitchClasses.length;
      var cells = [];
      var rowCount = 0;
      [['triad', 'Triads'], ['seventh', 'Sevenths']].forEach(function (group) {
        var chords = all.filter(function (c) { return c.kind === group[0]; });
        if (!chords.length) return;
        var rows = Math.ceil(chords.length / cols);
        rowCount += rows;
        cells.push(h('span', {
          className: 'row-label', 'aria-hidden': 'true', text: group[1],
          style: 'grid-row: span ' + rows
        }));
        chords.forEach(function (c) { cells.push(chordButton(c)); });
        // The next group starts on a row of its own.
        var gap = rows * cols - chords.length;
        for (var i = 0; i < gap; i++) cells.push(h('span', { className: 'chord-gap', 'aria-hidden': 'true' }));
      });
      var grid = $('chord-grid');
      replaceChildren(grid, cells);
      grid.style.setProperty('--cols', String(cols));
      grid.style.setProperty('--rows', String(rowCount));
      grid.setAttribute('data-rows', String(rowCount));
      dom.rovingTabStop(grid, 'button.chord');

      var cur = $('current-chord');
      if (state.chord) {
        var c = state.chord;
        replaceChildren(cur, [
          h('span', { className: 'label', text: 'Current chord' }),
          h('strong', { text: c.name }),
          h('span', { className: 'numeral', text: c.numeral }),
          h('span', {
            className: 'voicing', title: 'MIDI ' + c.voicing.join(' · '),
            text: c.voicing.map(function (n, i) { return spelledWithOctave(c.noteNames[i], n); }).join(' · ')
          })
        ]);
      } else {
        replaceChildren(cur, [h('span', { className: 'label', text: 'No chord picked yet' })]);
      }
      $('add-to-tablature').disabled = !state.chord;
    }

    function scaleChip(id, kind) {
      var s = theory.getScale(id);
      var size = s.pitchClasses.length - state.scale.pitchClasses.length;
      var sizeNote = size > 0 ? '+' + size + ' note' : size < 0 ? '−' + (-size) + ' note' : '';
      return h('li', null, [h('button', {
        type: 'button',
        className: 'chip',
        'data-focus': kind + '-' + id,
        'data-scale': id,
        title: s.noteNames.join(' '),
        'aria-label': s.label + (sizeNote ? ' (' + sizeNote + ')' : '') + ', notes ' + s.noteNames.join(', '),
        onclick: function () { actions.applyScale(id, 'user'); }
      }, [
        h('span', { className: 'chip-label' }, [s.label, sizeNote ? h('span', { className: 'chip-size', text: sizeNote }) : null]),
        h('span', { className: 'chip-class', text: s.noteNames.join(' ') })
      ])]);
    }

    function renderNeighbours() {
      replaceChildren($('adjacent-list'), state.adjacent.map(function (id) { return scaleChip(id, 'adjacent'); }));
      replaceChildren($('pivot-list'), state.pivots.map(function (id) { return scaleChip(id, 'pivot'); }));
      $('pivot-hint').textContent = state.chord
        ? 'other scales that contain ' + state.chord.name
        : 'pick a chord to see the scales that share it';
    }

    /** The list of all scales, the keyboard moves and the preview controls. */
    function build() {
      var select = $('scale-select');
      theory.SCALE_CLASSES.forEach(function (cls) {
        var group = h('optgroup', { label: cls.name });
        theory.SCALES.filter(function (s) { return s.classIndex === cls.index; }).forEach(function (s) {
          group.appendChild(h('option', { value: s.id }, [s.label + ' — ' + s.noteNames.join(' ')]));
        });
        select.appendChild(group);
      });
      select.addEventListener('change', function () { actions.applyScale(select.value, 'user'); });

      // Arrow keys within each group of buttons; Tab moves between groups.
      dom.arrowNavigation($('class-buttons'), 'button');
      dom.arrowNavigation($('root-buttons'), 'button');
      dom.arrowNavigation($('chord-grid'), 'button.chord');
      dom.arrowNavigation($('adjacent-list'), 'button.chip');
      dom.arrowNavigation($('pivot-list'), 'button.chip');

      $('preview-controls').hidden = store.isPlugin;
      $('preview-toggle').addEventListener('change', function () {
        state.preview = $('preview-toggle').checked;
        if (state.preview && !preview.available()) {
          state.preview = false;
          $('preview-toggle').checked = false;
          store.announce('This browser cannot play sound');
        }
        store.saveBrowserState();
      });
      $('preview-scale').addEventListener('click', function () {
        var notes = state.scale.pitchClasses.map(function (p) { return 60 + p; }).concat([72 + state.scale.root]);
        if (!preview.playScale(notes)) store.announce('This browser cannot play sound');
      });
      $('preview-chord').addEventListener('click', function () {
        if (!state.chord) { store.announce('Pick a chord first'); return; }
        if (!preview.playChord(state.chord.voicing.slice())) store.announce('This browser cannot play sound');
      });
    }

    return {
      build: build,
      renderScale: renderScale,
      renderKeyboard: renderKeyboard,
      renderChords: renderChords,
      renderNeighbours: renderNeighbours
    };
  }

  return Object.freeze({
    create: create
  });
});
