'use strict';
// Playing from a MIDI keyboard: the play settings as the page accepts them,
// the chord each white key plays and the note scale lock moves a key to.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const T = require('../../webapp/theory.js');
const K = require('../../webapp/keyboard-play.js');

const DEFAULTS = { mode: 'off', inputChannel: 0, outputChannel: 0, low: 0, high: 127, size: 'triads', snap: 'nearest', markers: true, followTransport: false };
const names = (id, size, degrees) => degrees.map((d) => K.degreeChord(id, d, size).name);
const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

test('play settings from untrusted input', async (t) => {
  await t.test('anything but an object gives the defaults', () => {
    for (const value of [undefined, null, 'chords', 42, true, [], [{ mode: 'chords' }], {}]) {
      assert.deepEqual(K.normalisePlaySettings(value), DEFAULTS, JSON.stringify(value));
    }
    assert.deepEqual(K.DEFAULT_PLAY_SETTINGS, DEFAULTS);
  });

  await t.test('each field keeps a good value and drops a bad one to its default', async (t) => {
    const cases = {
      mode: [['off', 'chords', 'scale'], ['Chords', 'lock', '', 0, null, true, ['chords']]],
      inputChannel: [[0, 1, 9, 16], [17, -1, 2.5, '3', NaN, Infinity, null, false]],
      outputChannel: [[0, 1, 16], [17, -3, 1.5, '16', null]],
      low: [[0, 36, 127], [-1, 128, 60.5, '60', null, {}]],
      high: [[0, 96, 127], [-1, 128, 1e9, '127', null]],
      size: [['triads', 'sevenths'], ['Triads', 'ninths', 3, null]],
      snap: [['nearest', 'up', 'down', 'drop'], ['Nearest', 'left', '', 1, null]],
      markers: [[true, false], ['false', 'true', 0, 1, null]],
      followTransport: [[true, false], ['true', 1, 0, null, {}]]
    };
    for (const [field, [good, bad]] of Object.entries(cases)) {
      await t.test(field, () => {
        for (const value of good) {
          assert.deepEqual(K.normalisePlaySettings({ [field]: value }), { ...DEFAULTS, [field]: value }, `${field} ${value}`);
        }
        for (const value of bad) {
          assert.deepEqual(K.normalisePlaySettings({ [field]: value }), DEFAULTS, `${field} ${JSON.stringify(value)}`);
        }
      });
    }
  });

  await t.test('a bad field leaves the good ones, and unknown fields are left out', () => {
    const value = { mode: 'scale', inputChannel: 40, outputChannel: 5, low: 'C2', high: 84, size: 'sevenths', snap: 'sideways', markers: false, extra: 1 };
    assert.deepEqual(K.normalisePlaySettings(value),
      { mode: 'scale', inputChannel: 0, outputChannel: 5, low: 0, high: 84, size: 'sevenths', snap: 'nearest', markers: false,
        followTransport: false });
  });

  await t.test('a range upside down is turned the right way up', () => {
    const cases = [
      [{ low: 90, high: 30 }, [30, 90]],
      [{ low: 127, high: 0 }, [0, 127]],
      [{ low: 60, high: 60 }, [60, 60]],
      // A bad end takes its default first, and the defaults never cross.
      [{ low: 200, high: 30 }, [0, 30]],
      [{ low: 100, high: -5 }, [100, 127]]
    ];
    for (const [value, [low, high]] of cases) {
      const s = K.normalisePlaySettings(value);
      assert.deepEqual([s.low, s.high], [low, high], JSON.stringify(value));
    }
  });

  await t.test('the result is a fresh object each time', () => {
    const a = K.normalisePlaySettings(null);
    a.mode = 'chords';
    assert.equal(K.normalisePlaySettings(null).mode, 'off');
  });
});

test('note names with octaves, middle C being C4', async (t) => {
  await t.test('are written with the fixed names', () => {
    assert.deepEqual([0, 1, 36, 60, 61, 70, 127].map(K.noteText), ['C-1', 'C#-1', 'C2', 'C4', 'C#4', 'Bb4', 'G9']);
  });

  await t.test('are read in any case, with sharps, flats or as numbers', () => {
    const cases = [
      ['C4', 60], ['c4', 60], [' C#4 ', 61], ['Db4', 61], ['Bb-1', 10], ['C-1', 0], ['G9', 127], ['B#3', 60], ['Cb4', 59],
      ['60', 60], ['0', 0], ['127', 127],
      ['G#9', null], ['Cb-1', null], ['128', null], ['H2', null], ['C', null], ['C10', null], ['-1', null], ['C 4', null],
      ['', null], [60, null], [null, null], ['C4C4C4C4C4', null]
    ];
    for (const [text, want] of cases) assert.equal(K.parseNote(text), want, JSON.stringify(text));
  });

  await t.test('read back what they write', () => {
    for (const n of range(0, 127)) assert.equal(K.parseNote(K.noteText(n)), n);
  });
});

test('white keys count from C4; black keys have no step', () => {
  const cases = [[60, 0], [62, 1], [71, 6], [72, 7], [59, -1], [48, -7], [0, -35], [127, 39], [61, null], [70, null], [1, null]];
  for (const [note, want] of cases) assert.equal(K.whiteKeyStep(note), want, String(note));
});

test('the chord each degree plays', async (t) => {
  await t.test('C diatonic: its triads and sevenths, wrapping both ways', () => {
    assert.deepEqual(names('c_diatonic', 'triads', range(0, 6)), ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim']);
    assert.deepEqual(names('c_diatonic', 'sevenths', range(0, 6)), ['Cmaj7', 'Dm7', 'Em7', 'Fmaj7', 'G7', 'Am7', 'Bm7b5']);
    assert.deepEqual(names('c_diatonic', 'triads', [7, 8, 14, -1, -7, -8]), ['C', 'Dm', 'C', 'Bdim', 'C', 'Bdim']);
  });

  await t.test('A harmonic minor, from its own root', () => {
    assert.deepEqual(names('a_harmonic_minor', 'triads', range(0, 6)), ['Am', 'Bdim', 'Caug', 'Dm', 'E', 'F', 'G#dim']);
    assert.deepEqual(names('a_harmonic_minor', 'sevenths', range(0, 6)),
      ['AmMaj7', 'Bm7b5', 'Cmaj7#5', 'Dm7', 'E7', 'Fmaj7', 'G#dim7']);
  });

  await t.test('every seven-note scale plays the chord its triads or sevenths row shows for the degree', () => {
    for (const scale of T.SCALES.filter((s) => s.pitchClasses.length === 7)) {
      for (const [size, kind] of [['triads', 'triad'], ['sevenths', 'seventh']]) {
        const row = T.chordsOfScale(scale.id).filter((c) => c.kind === kind);
        assert.deepEqual(range(0, 6).map((d) => K.degreeChord(scale.id, d, size)), row, `${scale.id} ${size}`);
      }
    }
  });

  await t.test('the symmetric scales: the first chord the page lists on the degree, round all their degrees', () => {
    const cases = [
      ['octatonic_1', 'triads', ['C', 'C#dim', 'Eb', 'Edim', 'F#', 'Gdim', 'A', 'A#dim', 'C']],
      ['octatonic_1', 'sevenths', ['C7', 'C#dim7', 'Eb7', 'C#dim7', 'F#7', 'C#dim7', 'A7', 'C#dim7', 'C7']],
      // An augmented triad keeps the one name the list gives it; a degree without a seventh plays its triad.
      ['hexatonic_1', 'triads', ['Caug', 'Db', 'Caug', 'F', 'Caug', 'A', 'Caug']],
      ['hexatonic_1', 'sevenths', ['Caug', 'Dbmaj7', 'Caug', 'Fmaj7', 'Caug', 'Amaj7', 'Caug']],
      ['whole_tone_1', 'triads', ['Caug', 'Daug', 'Caug', 'Daug', 'Caug', 'Daug', 'Caug']],
      ['whole_tone_1', 'sevenths', ['C7#5', 'D7#5', 'E7#5', 'F#7#5', 'Ab7#5', 'Bb7#5', 'C7#5']]
    ];
    for (const [id, size, want] of cases) assert.deepEqual(names(id, size, range(0, want.length - 1)), want, `${id} ${size}`);
  });

  await t.test('in a symmetric scale the chord stacks on the degree\'s note and is one the page lists', () => {
    for (const scale of T.SCALES.filter((s) => s.pitchClasses.length !== 7)) {
      const listed = T.chordsOfScale(scale.id);
      scale.pitchClasses.forEach((pc, d) => {
        for (const size of ['triads', 'sevenths']) {
          const chord = K.degreeChord(scale.id, d, size);
          assert.ok(listed.includes(chord), `${scale.id} ${d} ${size}`);
          const quality = T.QUALITIES.find((q) => q.key === chord.quality);
          assert.deepEqual(quality.intervals.map((i) => (pc + i) % 12).sort((a, b) => a - b), Array.from(chord.pitchClasses),
            `${scale.id} degree ${d} ${size}: ${chord.name}`);
        }
      });
    }
  });

  await t.test('agrees with the degree-chord table the engine plays from', () => {
    const table = JSON.parse(fs.readFileSync(path.join(__dirname, '../data/degree-chords.json'), 'utf8'));
    assert.equal(table.scales.length, 84);
    for (const s of table.scales) {
      for (const size of ['triads', 'sevenths']) {
        assert.deepEqual(names(s.id, size, range(0, s[size].length - 1)), s[size].map((c) => c.name), `${s.id} ${size}`);
      }
    }
  });

  await t.test('an unknown scale or degree plays nothing', () => {
    for (const [id, degree] of [['c_major', 0], ['', 0], [null, 0], ['c_diatonic', 1.5], ['c_diatonic', '1'], ['c_diatonic', NaN]]) {
      assert.equal(K.degreeChord(id, degree, 'triads'), null, `${id} ${degree}`);
    }
  });
});

test('the note scale lock plays', async (t) => {
  await t.test('moves a key outside the scale as the snap says', () => {
    // A harmonic minor: A B C D E F G#.
    const cases = [
      // key, nearest, up, down
      [61, 60, 62, 60], // C#4: a tie between C and D goes down
      [63, 62, 64, 62], // D#4: a tie again
      [66, 65, 68, 65], // F#4: F is nearer than G#
      [67, 68, 68, 65], // G4: G# is nearer than F
      [70, 69, 71, 69] // A#4
    ];
    for (const [key, nearest, up, down] of cases) {
      assert.deepEqual(['nearest', 'up', 'down', 'drop'].map((snap) => K.snapNote('a_harmonic_minor', key, snap)),
        [nearest, up, down, null], K.noteText(key));
    }
  });

  await t.test('leaves a key in the scale as it is, whatever the snap', () => {
    for (const snap of ['nearest', 'up', 'down', 'drop']) {
      for (const key of [57, 59, 60, 62, 64, 65, 68]) assert.equal(K.snapNote('a_harmonic_minor', key, snap), key, `${key} ${snap}`);
    }
  });

  await t.test('takes the other side at the ends of the MIDI notes', () => {
    // D diatonic has no C; A diatonic has no G.
    assert.equal(K.snapNote('d_diatonic', 0, 'down'), 1);
    assert.equal(K.snapNote('d_diatonic', 0, 'nearest'), 1);
    assert.equal(K.snapNote('a_diatonic', 127, 'up'), 126);
    assert.equal(K.snapNote('a_diatonic', 127, 'nearest'), 126);
    assert.equal(K.snapNote('a_diatonic', 127, 'drop'), null);
  });

  await t.test('always lands on the scale, on the side the snap says, as near as it can', () => {
    for (const scale of T.SCALES) {
      const inScale = (n) => scale.pitchClasses.includes(n % 12);
      const scaleNotes = range(0, 127).filter(inScale);
      for (const key of range(0, 127)) {
        const nearest = K.snapNote(scale.id, key, 'nearest');
        const up = K.snapNote(scale.id, key, 'up');
        const down = K.snapNote(scale.id, key, 'down');
        assert.equal(K.snapNote(scale.id, key, 'drop'), inScale(key) ? key : null);
        for (const n of [nearest, up, down]) assert.ok(inScale(n), `${scale.id} ${key}`);
        const distance = Math.min(...scaleNotes.map((n) => Math.abs(n - key)));
        assert.equal(Math.abs(nearest - key), distance, `${scale.id} ${key} nearest`);
        if (!inScale(key) && key - distance >= 0 && inScale(key - distance)) assert.equal(nearest, key - distance, 'ties go down');
        assert.equal(up, scaleNotes.find((n) => n >= key) ?? scaleNotes[scaleNotes.length - 1], `${scale.id} ${key} up`);
        assert.equal(down, scaleNotes.slice().reverse().find((n) => n <= key) ?? scaleNotes[0], `${scale.id} ${key} down`);
      }
    }
  });

  await t.test('an unknown scale or a note outside 0..127 plays nothing', () => {
    for (const [id, key] of [['c_major', 61], ['c_diatonic', -1], ['c_diatonic', 128], ['c_diatonic', 60.5], ['c_diatonic', '61']]) {
      assert.equal(K.snapNote(id, key, 'nearest'), null, `${id} ${key}`);
    }
  });
});

test('what a key plays under the settings', () => {
  const chords = { mode: 'chords', low: 48, high: 72 };
  const lock = { mode: 'scale', low: 48, high: 72, snap: 'drop' };
  const plays = (id, settings, note) => {
    const p = K.keyPlays(id, settings, note);
    return p.kind === 'chord' ? p.chord.name : p.kind === 'note' ? p.note : p.kind;
  };
  const cases = [
    ['c_diatonic', { mode: 'off' }, 60, 'through'],
    ['c_diatonic', chords, 60, 'C'],
    ['c_diatonic', chords, 62, 'Dm'],
    ['c_diatonic', { ...chords, size: 'sevenths' }, 59, 'Bm7b5'],
    ['c_diatonic', chords, 61, 'silent'],
    ['c_diatonic', chords, 47, 'through'],
    ['c_diatonic', chords, 73, 'through'],
    ['c_diatonic', chords, 72, 'C'],
    ['a_harmonic_minor', { mode: 'scale' }, 61, 60],
    ['a_harmonic_minor', { mode: 'scale', snap: 'up' }, 61, 62],
    ['a_harmonic_minor', lock, 61, 'silent'],
    ['a_harmonic_minor', lock, 60, 60],
    ['a_harmonic_minor', lock, 40, 'through'],
    // Settings are read as the page reads them: a bad mode is off.
    ['c_diatonic', { mode: 'loud' }, 60, 'through']
  ];
  for (const [id, settings, note, want] of cases) assert.equal(plays(id, settings, note), want, `${id} ${JSON.stringify(settings)} ${note}`);
});

test('the panel\'s script loads under node as the page loads it, with these modules', () => {
  const view = require('../../webapp/keyboard-view.js');
  assert.deepEqual(Object.keys(view), ['create']);
  assert.ok(Object.isFrozen(view) && Object.isFrozen(K));
});
