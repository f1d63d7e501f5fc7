'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../webapp/theory.js');

const CLASS_TOKENS = ['acoustic', 'diatonic', 'harmonic_major', 'harmonic_minor', 'octatonic', 'hexatonic', 'whole_tone'];
const ROOT_TOKENS = ['c', 'cs', 'd', 'ds', 'e', 'f', 'fs', 'g', 'gs', 'a', 'as', 'b'];

// The 57 ids written out from the naming rule, independently of the module.
function expectedIds() {
  const ids = [];
  for (const cls of CLASS_TOKENS.slice(0, 4)) for (const r of ROOT_TOKENS) ids.push(`${r}_${cls}`);
  for (let n = 1; n <= 3; n++) ids.push(`octatonic_${n}`);
  for (let n = 1; n <= 4; n++) ids.push(`hexatonic_${n}`);
  for (let n = 1; n <= 2; n++) ids.push(`whole_tone_${n}`);
  return ids;
}

const sorted = (a) => a.slice().sort((x, y) => x - y);

test('scale list', async (t) => {
  await t.test('holds the 57 ids once each, class by class', () => {
    assert.deepEqual(T.SCALES.map((s) => s.id), expectedIds());
  });

  await t.test('every scale has a distinct pitch-class set', () => {
    assert.equal(new Set(T.SCALES.map((s) => s.mask)).size, 57);
  });

  await t.test('pitch classes follow the class table from the root', () => {
    const cases = [
      ['c_diatonic', [0, 2, 4, 5, 7, 9, 11]],
      ['a_harmonic_minor', [9, 11, 0, 2, 4, 5, 8]],
      ['fs_acoustic', [6, 8, 10, 0, 1, 3, 4]],
      ['e_harmonic_major', [4, 6, 8, 9, 11, 0, 3]],
      ['octatonic_3', [2, 3, 5, 6, 8, 9, 11, 0]],
      ['hexatonic_4', [3, 4, 7, 8, 11, 0]],
      ['whole_tone_2', [1, 3, 5, 7, 9, 11]]
    ];
    for (const [id, pcs] of cases) assert.deepEqual(Array.from(T.getScale(id).pitchClasses), pcs, id);
  });

  await t.test('labels are readable', () => {
    assert.equal(T.getScale('fs_harmonic_minor').label, 'F# Harmonic Minor');
    assert.equal(T.getScale('as_diatonic').label, 'Bb Diatonic');
    assert.equal(T.getScale('octatonic_2').label, 'Octatonic 2');
    assert.equal(T.getScale('c_diatonic').hint, 'C major, A minor');
    assert.equal(T.getScale('cs_diatonic').label, 'Db Diatonic');
    assert.equal(T.getScale('cs_diatonic').hint, 'Db major, Bb minor');
    assert.equal(T.getScale('fs_acoustic').hint, 'F# lydian dominant, C# melodic minor');
  });
});

test('spelling of the 48 seven-note scales', async (t) => {
  // Each letter once, with the key's accidentals; the spelling with fewer
  // notes carrying a sign wins (Db over C#), a tie keeps the usual root name.
  const TABLE = [
    ['c_acoustic', 'C D E F# G A Bb'],
    ['cs_acoustic', 'Db Eb F G Ab Bb Cb'],
    ['d_acoustic', 'D E F# G# A B C'],
    ['ds_acoustic', 'Eb F G A Bb C Db'],
    ['e_acoustic', 'E F# G# A# B C# D'],
    ['f_acoustic', 'F G A B C D Eb'],
    ['fs_acoustic', 'F# G# A# B# C# D# E'],
    ['g_acoustic', 'G A B C# D E F'],
    ['gs_acoustic', 'Ab Bb C D Eb F Gb'],
    ['a_acoustic', 'A B C# D# E F# G'],
    ['as_acoustic', 'Bb C D E F G Ab'],
    ['b_acoustic', 'B C# D# E# F# G# A'],
    ['c_diatonic', 'C D E F G A B'],
    ['cs_diatonic', 'Db Eb F Gb Ab Bb C'],
    ['d_diatonic', 'D E F# G A B C#'],
    ['ds_diatonic', 'Eb F G Ab Bb C D'],
    ['e_diatonic', 'E F# G# A B C# D#'],
    ['f_diatonic', 'F G A Bb C D E'],
    ['fs_diatonic', 'F# G# A# B C# D# E#'],
    ['g_diatonic', 'G A B C D E F#'],
    ['gs_diatonic', 'Ab Bb C Db Eb F G'],
    ['a_diatonic', 'A B C# D E F# G#'],
    ['as_diatonic', 'Bb C D Eb F G A'],
    ['b_diatonic', 'B C# D# E F# G# A#'],
    ['c_harmonic_major', 'C D E F G Ab B'],
    ['cs_harmonic_major', 'Db Eb F Gb Ab Bbb C'],
    ['d_harmonic_major', 'D E F# G A Bb C#'],
    ['ds_harmonic_major', 'Eb F G Ab Bb Cb D'],
    ['e_harmonic_major', 'E F# G# A B C D#'],
    ['f_harmonic_major', 'F G A Bb C Db E'],
    ['fs_harmonic_major', 'F# G# A# B C# D E#'],
    ['g_harmonic_major', 'G A B C D Eb F#'],
    ['gs_harmonic_major', 'Ab Bb C Db Eb Fb G'],
    ['a_harmonic_major', 'A B C# D E F G#'],
    ['as_harmonic_major', 'Bb C D Eb F Gb A'],
    ['b_harmonic_major', 'B C# D# E F# G A#'],
    ['c_harmonic_minor', 'C D Eb F G Ab B'],
    ['cs_harmonic_minor', 'C# D# E F# G# A B#'],
    ['d_harmonic_minor', 'D E F G A Bb C#'],
    ['ds_harmonic_minor', 'Eb F Gb Ab Bb Cb D'],
    ['e_harmonic_minor', 'E F# G A B C D#'],
    ['f_harmonic_minor', 'F G Ab Bb C Db E'],
    ['fs_harmonic_minor', 'F# G# A B C# D E#'],
    ['g_harmonic_minor', 'G A Bb C D Eb F#'],
    ['gs_harmonic_minor', 'G# A# B C# D# E F##'],
    ['a_harmonic_minor', 'A B C D E F G#'],
    ['as_harmonic_minor', 'Bb C Db Eb F Gb A'],
    ['b_harmonic_minor', 'B C# D E F# G A#']
  ];
  const LETTER_PC = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
  const pcOf = (name) => (LETTER_PC[name[0]] + [...name.slice(1)].reduce((n, c) => n + (c === '#' ? 1 : -1), 0) + 12) % 12;

  await t.test('the table itself uses each letter once and names the scale\'s pitch classes', () => {
    assert.equal(TABLE.length, 48);
    for (const [id, notes] of TABLE) {
      const names = notes.split(' ');
      assert.equal(new Set(names.map((n) => n[0])).size, 7, id);
      assert.deepEqual(names.map(pcOf), Array.from(T.getScale(id).pitchClasses), id);
    }
  });

  await t.test('every scale is spelled as the table says', () => {
    for (const [id, notes] of TABLE) assert.equal(T.getScale(id).noteNames.join(' '), notes, id);
  });

  await t.test('every chord of every seven-note scale takes its notes from the scale\'s spelling', () => {
    for (const [id, notes] of TABLE) {
      const names = notes.split(' ');
      for (const c of T.chordsOfScale(id)) {
        const want = [0, 2, 4, 6].slice(0, c.pitchClasses.length).map((k) => names[(c.degree + k) % 7]);
        assert.deepEqual(Array.from(c.noteNames), want, c.name + ' in ' + id);
        assert.equal(c.name, want[0] + T.QUALITIES.find((q) => q.key === c.quality).suffix, id);
      }
    }
  });
});

test('scale ids', async (t) => {
  await t.test('scaleId follows the naming rule for every root and class', () => {
    for (let c = 0; c < 7; c++) {
      for (let r = 0; r < 12; r++) {
        const id = T.scaleId(r, c);
        const expected = c < 4 ? `${ROOT_TOKENS[r]}_${CLASS_TOKENS[c]}`
          : `${CLASS_TOKENS[c]}_${(r % [3, 4, 2][c - 4]) + 1}`;
        assert.equal(id, expected);
      }
    }
  });

  await t.test('parseScaleId reads canonical and alternative spellings', () => {
    const cases = [
      ['c_diatonic', { id: 'c_diatonic', root: 0, classIndex: 1 }],
      ['Bb_harmonic_minor', { id: 'as_harmonic_minor', root: 10, classIndex: 3 }],
      ['db_acoustic', { id: 'cs_acoustic', root: 1, classIndex: 0 }],
      ['octatonic_3', { id: 'octatonic_3', root: 2, classIndex: 4 }],
      ['hexatonic_4', { id: 'hexatonic_4', root: 3, classIndex: 5 }],
      ['whole_tone_2', { id: 'whole_tone_2', root: 1, classIndex: 6 }]
    ];
    for (const [text, want] of cases) assert.deepEqual(T.parseScaleId(text), want, text);
  });

  await t.test('parseScaleId rejects anything that is not one of the scales', () => {
    const bad = ['', 'diatonic', '_diatonic', 'x_diatonic', 'c_major', 'octatonic_4', 'octatonic_0',
      'hexatonic_5', 'whole_tone_3', 'whole_tone_1x', 'octatonic_', 'c_diatonic_', null, undefined, 5,
      {}, 'c_' + 'a'.repeat(100)];
    for (const text of bad) assert.equal(T.parseScaleId(text), null, String(text));
  });

  await t.test('every id round-trips through its root and class', () => {
    for (const s of T.SCALES) assert.equal(T.scaleId(s.root, s.classIndex), s.id);
  });
});

test('chords of a scale', async (t) => {
  await t.test('C diatonic: triads then sevenths in degree order', () => {
    assert.deepEqual(T.chordsOfScale('c_diatonic').map((c) => c.name), [
      'C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim',
      'Cmaj7', 'Dm7', 'Em7', 'Fmaj7', 'G7', 'Am7', 'Bm7b5'
    ]);
  });

  await t.test('seven-note classes stack every other scale note, spelled in the key', () => {
    const cases = [
      ['a_harmonic_minor', ['Am', 'Bdim', 'Caug', 'Dm', 'E', 'F', 'G#dim',
        'AmMaj7', 'Bm7b5', 'Cmaj7#5', 'Dm7', 'E7', 'Fmaj7', 'G#dim7']],
      ['c_harmonic_major', ['C', 'Ddim', 'Em', 'Fm', 'G', 'Abaug', 'Bdim',
        'Cmaj7', 'Dm7b5', 'Em7', 'FmMaj7', 'G7', 'Abmaj7#5', 'Bdim7']],
      ['c_acoustic', ['C', 'D', 'Edim', 'F#dim', 'Gm', 'Am', 'Bbaug',
        'C7', 'D7', 'Em7b5', 'F#m7b5', 'GmMaj7', 'Am7', 'Bbmaj7#5']],
      ['cs_diatonic', ['Db', 'Ebm', 'Fm', 'Gb', 'Ab', 'Bbm', 'Cdim',
        'Dbmaj7', 'Ebm7', 'Fm7', 'Gbmaj7', 'Ab7', 'Bbm7', 'Cm7b5']],
      ['e_diatonic', ['E', 'F#m', 'G#m', 'A', 'B', 'C#m', 'D#dim',
        'Emaj7', 'F#m7', 'G#m7', 'Amaj7', 'B7', 'C#m7', 'D#m7b5']],
      ['gs_harmonic_minor', ['G#m', 'A#dim', 'Baug', 'C#m', 'D#', 'E', 'F##dim',
        'G#mMaj7', 'A#m7b5', 'Bmaj7#5', 'C#m7', 'D#7', 'Emaj7', 'F##dim7']]
    ];
    for (const [id, names] of cases) assert.deepEqual(T.chordsOfScale(id).map((c) => c.name), names, id);
  });

  await t.test('chord notes and numerals follow the key; chromatic degrees get a flat or sharp', () => {
    const cases = [
      ['a_harmonic_minor', 'E7', 'E G# B D', 'V7'],
      ['a_harmonic_minor', 'G#dim', 'G# B D', 'vii°'],
      ['a_harmonic_minor', 'Caug', 'C E G#', 'III+'],
      ['e_diatonic', 'D#dim', 'D# F# A', 'vii°'],
      ['gs_diatonic', 'Db', 'Db F Ab', 'IV'],
      ['ds_harmonic_minor', 'Cb', 'Cb Eb Gb', 'VI'],
      ['c_harmonic_major', 'Abaug', 'Ab C E', '♭VI+'],
      ['c_acoustic', 'F#dim', 'F# A C', '♯iv°'],
      ['c_acoustic', 'Bbaug', 'Bb D F#', '♭VII+'],
      ['cs_harmonic_major', 'Bbbaug', 'Bbb Db F', '♭VI+']
    ];
    for (const [id, name, notes, numeral] of cases) {
      const chord = T.chordsOfScale(id).find((c) => c.name === name);
      assert.ok(chord, `${name} in ${id}`);
      assert.equal(chord.noteNames.join(' '), notes, `${name} in ${id}`);
      assert.equal(chord.numeral, numeral, `${name} in ${id}`);
    }
  });

  await t.test('symmetric classes list every chord they hold, each pitch-class set once', () => {
    assert.deepEqual(T.chordsOfScale('octatonic_1').map((c) => c.name), [
      'C', 'Eb', 'F#', 'A', 'Cm', 'Ebm', 'F#m', 'Am',
      'Cdim', 'C#dim', 'D#dim', 'Edim', 'F#dim', 'Gdim', 'Adim', 'A#dim',
      'C7', 'Eb7', 'F#7', 'A7', 'Cm7', 'Ebm7', 'F#m7', 'Am7',
      'Cm7b5', 'D#m7b5', 'F#m7b5', 'Am7b5', 'C#dim7', 'D#dim7'
    ]);
    // The two augmented triads and the six augmented sevenths.
    assert.deepEqual(T.chordsOfScale('whole_tone_1').map((c) => c.name), [
      'Caug', 'Daug', 'C7#5', 'D7#5', 'E7#5', 'F#7#5', 'Ab7#5', 'Bb7#5'
    ]);
    // The major/minor pair on three degrees, and the two augmented triads.
    assert.deepEqual(T.chordsOfScale('hexatonic_1').filter((c) => c.kind === 'triad').map((c) => c.name), [
      'Db', 'F', 'A', 'C#m', 'Fm', 'Am', 'Caug', 'Dbaug'
    ]);
  });

  await t.test('symmetric chord lists agree with a brute-force search over roots and qualities', () => {
    for (const s of T.SCALES.filter((x) => T.isSymmetric(x.classIndex))) {
      const want = new Set();
      for (let root = 0; root < 12; root++) {
        for (const q of T.QUALITIES) {
          const pcs = sorted(q.intervals.map((i) => (root + i) % 12));
          if (pcs.every((p) => s.pitchClasses.includes(p))) want.add(q.key + ':' + pcs.join(','));
        }
      }
      const got = T.chordsOfScale(s.id).map((c) => c.quality + ':' + Array.from(c.pitchClasses).join(','));
      assert.equal(new Set(got).size, got.length, `${s.id}: each chord once`);
      assert.deepEqual(got.slice().sort(), [...want].sort(), s.id);
    }
  });

  await t.test('symmetric chords are spelled as thirds from the root with fewer accidentals', () => {
    const byName = (id) => Object.fromEntries(T.chordsOfScale(id).map((c) => [c.name, c]));
    const oct = byName('octatonic_1');
    assert.equal(oct['F#7'].noteNames.join(' '), 'F# A# C# E');
    assert.equal(oct['F#7'].numeral, '♯IV7');
    assert.equal(oct.Eb.noteNames.join(' '), 'Eb G Bb');
    assert.equal(oct['C#dim7'].noteNames.join(' '), 'C# E G Bb');
    assert.equal(byName('hexatonic_1').Dbaug.numeral, '♭II+');
    // The scale's own note list keeps the fixed names.
    assert.equal(T.getScale('octatonic_1').noteNames.join(' '), 'C C# Eb E F# G A Bb');
  });

  await t.test('every chord of every scale lies in the scale and names its own notes', () => {
    for (const s of T.SCALES) {
      const chords = T.chordsOfScale(s.id);
      assert.ok(chords.length >= 6, s.id);
      assert.equal(new Set(chords.map((c) => c.name)).size, chords.length, `${s.id}: names are unique`);
      for (const c of chords) {
        for (const pc of c.pitchClasses) assert.ok(s.pitchClasses.includes(pc), `${c.name} in ${s.id}`);
        const parsed = T.parseChordName(c.name);
        const quality = T.QUALITIES.find((q) => q.key === parsed.quality);
        assert.equal(parsed.root, c.root, c.name);
        assert.deepEqual(Array.from(c.pitchClasses), sorted(quality.intervals.map((i) => (c.root + i) % 12)), c.name);
      }
    }
  });

  await t.test('voicings are close root-position voicings from the octave of middle C', () => {
    const byName = Object.fromEntries(T.chordsOfScale('c_diatonic').map((c) => [c.name, c]));
    assert.deepEqual(Array.from(byName.C.voicing), [60, 64, 67]);
    assert.deepEqual(Array.from(byName.Bm7b5.voicing), [71, 74, 77, 81]);
    assert.deepEqual(Array.from(byName.G7.pitchClasses), [2, 5, 7, 11]);
    assert.equal(byName.G7.root, 7);
  });

  await t.test('an unknown scale has no chords', () => {
    assert.deepEqual(T.chordsOfScale('c_major'), []);
  });
});

test('next-chord order', async (t) => {
  const names = (settings, id = 'c_diatonic') => T.orderedChords(id, settings).map((c) => c.name);
  const numerals = (settings, id) => T.orderedChords(id, settings).map((c) => c.numeral);

  await t.test('orders and filters as the settings say', () => {
    const cases = [
      [{ order: 'ascending', include: 'all' }, ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim',
        'Cmaj7', 'Dm7', 'Em7', 'Fmaj7', 'G7', 'Am7', 'Bm7b5']],
      [{ order: 'descending', include: 'triads' }, ['C', 'Bdim', 'Am', 'G', 'F', 'Em', 'Dm']],
      [{ order: 'fifths', include: 'sevenths' }, ['Cmaj7', 'Fmaj7', 'Bm7b5', 'Em7', 'Am7', 'Dm7', 'G7']]
    ];
    for (const [settings, want] of cases) assert.deepEqual(names(settings), want, JSON.stringify(settings));
  });

  await t.test('falling fifths step down a fifth through the scale\'s own degrees', () => {
    const fifths = { order: 'fifths', include: 'triads' };
    assert.deepEqual(numerals(fifths, 'a_harmonic_minor'), ['i', 'iv', 'vii°', 'III+', 'VI', 'ii°', 'V']);
    assert.deepEqual(numerals(fifths, 'c_acoustic'), ['I', '♯iv°', '♭VII+', 'iii°', 'vi', 'II', 'v']);
    assert.deepEqual(names(fifths, 'g_diatonic'), ['G', 'C', 'F#dim', 'Bm', 'Em', 'Am', 'D']);
    assert.deepEqual(names(fifths, 'cs_harmonic_major'), ['Db', 'Gbm', 'Cdim', 'Fm', 'Bbbaug', 'Ebdim', 'Ab']);
  });

  await t.test('symmetric scales step up the scale where falling fifths would be asked', () => {
    for (const id of ['octatonic_2', 'hexatonic_3', 'whole_tone_1']) {
      assert.equal(T.effectiveOrder(id, { order: 'fifths' }), 'ascending', id);
      assert.deepEqual(names({ order: 'fifths', include: 'all' }, id), names({ order: 'ascending', include: 'all' }, id), id);
    }
    assert.equal(T.effectiveOrder('c_diatonic', { order: 'fifths' }), 'fifths');
    // Up the scale, the chords on one degree stay together.
    assert.deepEqual(names({ order: 'ascending', include: 'triads' }, 'octatonic_1').slice(0, 5),
      ['C', 'Cm', 'Cdim', 'C#dim', 'Eb']);
    assert.deepEqual(names({ order: 'descending', include: 'sevenths' }, 'whole_tone_1'),
      ['C7#5', 'Bb7#5', 'Ab7#5', 'F#7#5', 'E7#5', 'D7#5']);
  });

  await t.test('unreadable settings fall back to the defaults field by field', () => {
    assert.deepEqual(T.normaliseNextChordSettings(null), { order: 'ascending', include: 'all' });
    assert.deepEqual(T.normaliseNextChordSettings([1]), { order: 'ascending', include: 'all' });
    assert.deepEqual(T.normaliseNextChordSettings({ order: 'fifths', include: 'bogus' }), { order: 'fifths', include: 'all' });
    assert.deepEqual(names({ order: 42 }), names(undefined));
  });
});

test('keeping the root across classes', async (t) => {
  // A trip through the class buttons: each class change keeps the remembered root.
  function trip(startId, classes) {
    let scale = T.getScale(startId);
    let preferred = T.preferredRootAfter(scale.root, scale);
    const labels = [];
    for (const c of classes) {
      scale = T.getScale(T.scaleId(T.rootForClass(preferred, c), c));
      preferred = T.preferredRootAfter(preferred, scale);
      labels.push(scale.label);
    }
    return labels;
  }

  await t.test('a seven-note root survives symmetric classes', () => {
    assert.deepEqual(trip('fs_harmonic_minor', [4, 3]), ['Octatonic 1', 'F# Harmonic Minor']);
    assert.deepEqual(trip('b_diatonic', [6, 5, 4, 0]), ['Whole Tone 2', 'Hexatonic 4', 'Octatonic 3', 'B Acoustic']);
    assert.deepEqual(trip('gs_harmonic_major', [1, 3]), ['Ab Diatonic', 'G# Harmonic Minor']);
  });

  await t.test('a transposition picked in a symmetric class moves the root to its nearest note', () => {
    const cases = [
      // remembered root, picked scale, root remembered afterwards
      [6, 'octatonic_2', 7],   // F#: G is a semitone away, E two
      [6, 'octatonic_1', 6],   // F# is in the scale: kept
      [0, 'whole_tone_2', 1],  // C: C# and B are both a semitone away; the lower pitch class wins
      [11, 'hexatonic_1', 0],  // B: C is a semitone away, across the octave
      [3, 'c_diatonic', 0]     // a seven-note scale sets its own root
    ];
    for (const [preferred, id, want] of cases) {
      assert.equal(T.preferredRootAfter(preferred, T.getScale(id)), want, `${preferred} ${id}`);
    }
  });
});

test('chord names', async (t) => {
  await t.test('findChord matches the exact name, then an enharmonic spelling', () => {
    const chords = T.chordsOfScale('as_diatonic');
    assert.equal(T.findChord(chords, 'Bb').name, 'Bb');
    assert.equal(T.findChord(chords, 'A#').name, 'Bb');
    assert.equal(T.findChord(chords, 'D#maj7').name, 'Ebmaj7');
    assert.equal(T.findChord(chords, 'Cm7').name, 'Cm7');
    // Names saved with the old fixed spelling still find their chord.
    assert.equal(T.findChord(T.chordsOfScale('a_harmonic_minor'), 'Abdim7').name, 'G#dim7');
    assert.equal(T.findChord(T.chordsOfScale('gs_harmonic_minor'), 'Gdim').name, 'F##dim');
    // A symmetric chord named from another of its notes.
    assert.equal(T.findChord(T.chordsOfScale('whole_tone_1'), 'G#aug').name, 'Caug');
    assert.equal(T.findChord(T.chordsOfScale('octatonic_1'), 'Ebdim7').name, 'D#dim7');
  });

  await t.test('findChord finds nothing for other chords or junk', () => {
    const chords = T.chordsOfScale('c_diatonic');
    for (const name of ['Bb', 'Dm7b5', 'H7', '', 'C ', 'Cmaj9', null, 7, "C');alert(1)//"]) {
      assert.equal(T.findChord(chords, name), null, String(name));
    }
  });
});

test('adjacent scales', async (t) => {
  await t.test('known neighbourhoods', () => {
    const cases = [
      // one note moved by a semitone
      ['c_diatonic', ['f_acoustic', 'g_acoustic', 'f_diatonic', 'g_diatonic', 'c_harmonic_major', 'a_harmonic_minor']],
      // a split into both neighbours (G# into G and A gives C acoustic)
      ['whole_tone_1', ['c_acoustic', 'd_acoustic', 'e_acoustic', 'fs_acoustic', 'gs_acoustic', 'as_acoustic']],
      // a merge plus one semitone move (D into Eb, F to E gives hexatonic 4)
      ['hexatonic_1', ['cs_harmonic_major', 'f_harmonic_major', 'a_harmonic_major',
        'cs_harmonic_minor', 'f_harmonic_minor', 'a_harmonic_minor']],
      ['c_acoustic', ['f_diatonic', 'g_diatonic', 'd_harmonic_major', 'g_harmonic_minor', 'octatonic_1', 'whole_tone_1']]
    ];
    for (const [id, want] of cases) assert.deepEqual(T.adjacentScales(id), want, id);
  });

  await t.test('adjacency is symmetric, never lists the scale itself, and every scale has neighbours', () => {
    for (const s of T.SCALES) {
      const adj = T.adjacentScales(s.id);
      assert.ok(adj.length > 0, s.id);
      assert.ok(!adj.includes(s.id), s.id);
      for (const other of adj) assert.ok(T.adjacentScales(other).includes(s.id), `${s.id} <-> ${other}`);
    }
  });

  await t.test('neighbours of the same size differ in exactly one note by a semitone', () => {
    for (const s of T.SCALES) {
      for (const id of T.adjacentScales(s.id)) {
        const o = T.getScale(id);
        if (o.pitchClasses.length !== s.pitchClasses.length) continue;
        const gone = s.pitchClasses.filter((p) => !o.pitchClasses.includes(p));
        const added = o.pitchClasses.filter((p) => !s.pitchClasses.includes(p));
        assert.equal(gone.length, 1, `${s.id} -> ${id}`);
        const d = Math.abs(gone[0] - added[0]);
        assert.ok(d === 1 || d === 11, `${s.id} -> ${id}`);
      }
    }
  });

  await t.test('an unknown id has none', () => {
    assert.deepEqual(T.adjacentScales('nope'), []);
  });
});

test('pivot modulations', async (t) => {
  await t.test('lists the other scales that contain the chord', () => {
    assert.deepEqual(T.pivotModulations('c_diatonic', [0, 4, 7]), [
      'c_acoustic', 'as_acoustic', 'f_diatonic', 'g_diatonic', 'c_harmonic_major', 'f_harmonic_major',
      'gs_harmonic_major', 'e_harmonic_minor', 'f_harmonic_minor', 'octatonic_1', 'hexatonic_4'
    ]);
  });

  await t.test('agrees with a brute-force subset check for every chord of a few scales', () => {
    for (const id of ['c_diatonic', 'octatonic_2', 'hexatonic_3', 'b_harmonic_minor']) {
      for (const chord of T.chordsOfScale(id)) {
        const want = T.SCALES.filter((s) => s.id !== id && chord.pitchClasses.every((p) => s.pitchClasses.includes(p)))
          .map((s) => s.id);
        assert.deepEqual(T.pivotModulations(id, Array.from(chord.pitchClasses)), want, `${chord.name} in ${id}`);
      }
    }
  });

  await t.test('no chord or no scale gives no pivots', () => {
    assert.deepEqual(T.pivotModulations('c_diatonic', []), []);
    assert.deepEqual(T.pivotModulations('c_diatonic', null), []);
    assert.deepEqual(T.pivotModulations('c_major', [0, 4, 7]), []);
  });
});
