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

  await t.test('seven-note classes stack every other scale note', () => {
    const cases = [
      ['a_harmonic_minor', ['Am', 'Bdim', 'Caug', 'Dm', 'E', 'F', 'Abdim',
        'AmMaj7', 'Bm7b5', 'Cmaj7#5', 'Dm7', 'E7', 'Fmaj7', 'Abdim7']],
      ['c_harmonic_major', ['C', 'Ddim', 'Em', 'Fm', 'G', 'Abaug', 'Bdim',
        'Cmaj7', 'Dm7b5', 'Em7', 'FmMaj7', 'G7', 'Abmaj7#5', 'Bdim7']],
      ['c_acoustic', ['C', 'D', 'Edim', 'F#dim', 'Gm', 'Am', 'Bbaug',
        'C7', 'D7', 'Em7b5', 'F#m7b5', 'GmMaj7', 'Am7', 'Bbmaj7#5']],
      ['cs_diatonic', ['C#', 'Ebm', 'Fm', 'F#', 'Ab', 'Bbm', 'Cdim',
        'C#maj7', 'Ebm7', 'Fm7', 'F#maj7', 'Ab7', 'Bbm7', 'Cm7b5']]
    ];
    for (const [id, names] of cases) assert.deepEqual(T.chordsOfScale(id).map((c) => c.name), names, id);
  });

  await t.test('symmetric classes take the first quality that fits each degree', () => {
    assert.deepEqual(T.chordsOfScale('octatonic_1').map((c) => c.name), [
      'C', 'C#dim', 'Eb', 'Edim', 'F#', 'Gdim', 'A', 'Bbdim',
      'C7', 'C#dim7', 'Eb7', 'Edim7', 'F#7', 'Gdim7', 'A7', 'Bbdim7'
    ]);
    assert.deepEqual(T.chordsOfScale('whole_tone_1').map((c) => c.name), [
      'Caug', 'Daug', 'Eaug', 'F#aug', 'Abaug', 'Bbaug',
      'C7#5', 'D7#5', 'E7#5', 'F#7#5', 'Ab7#5', 'Bb7#5'
    ]);
    // Degrees without a fitting seventh chord keep only their triad.
    assert.deepEqual(T.chordsOfScale('hexatonic_1').map((c) => c.name), [
      'Caug', 'C#', 'Eaug', 'F', 'Abaug', 'A', 'C#maj7', 'Fmaj7', 'Amaj7'
    ]);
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
  const names = (settings) => T.orderedChords('c_diatonic', settings).map((c) => c.name);

  await t.test('orders and filters as the settings say', () => {
    const cases = [
      [{ order: 'ascending', include: 'all' }, ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim',
        'Cmaj7', 'Dm7', 'Em7', 'Fmaj7', 'G7', 'Am7', 'Bm7b5']],
      [{ order: 'descending', include: 'triads' }, ['C', 'Bdim', 'Am', 'G', 'F', 'Em', 'Dm']],
      [{ order: 'fifths', include: 'sevenths' }, ['Cmaj7', 'Fmaj7', 'Bm7b5', 'Em7', 'Am7', 'Dm7', 'G7']]
    ];
    for (const [settings, want] of cases) assert.deepEqual(names(settings), want, JSON.stringify(settings));
  });

  await t.test('falling fifths start from the tonic of a non-C scale too', () => {
    assert.deepEqual(T.orderedChords('g_diatonic', { order: 'fifths', include: 'triads' }).map((c) => c.name),
      ['G', 'C', 'F#dim', 'Bm', 'Em', 'Am', 'D']);
  });

  await t.test('unreadable settings fall back to the defaults field by field', () => {
    assert.deepEqual(T.normaliseNextChordSettings(null), { order: 'ascending', include: 'all' });
    assert.deepEqual(T.normaliseNextChordSettings([1]), { order: 'ascending', include: 'all' });
    assert.deepEqual(T.normaliseNextChordSettings({ order: 'fifths', include: 'bogus' }), { order: 'fifths', include: 'all' });
    assert.deepEqual(names({ order: 42 }), names(undefined));
  });
});

test('chord names', async (t) => {
  await t.test('findChord matches the exact name, then an enharmonic spelling', () => {
    const chords = T.chordsOfScale('as_diatonic');
    assert.equal(T.findChord(chords, 'Bb').name, 'Bb');
    assert.equal(T.findChord(chords, 'A#').name, 'Bb');
    assert.equal(T.findChord(chords, 'D#maj7').name, 'Ebmaj7');
    assert.equal(T.findChord(chords, 'Cm7').name, 'Cm7');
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
