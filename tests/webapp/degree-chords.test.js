'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const T = require('../../webapp/theory.js');
const { TABLE_FILE, degreeChordTable, formatTable } = require('../data/make-degree-chords.js');

const checkedIn = fs.readFileSync(TABLE_FILE, 'utf8');
const table = JSON.parse(checkedIn);
const scaleOf = (root, classIndex) => table.scales.find((s) => s.root === root && s.classIndex === classIndex);
const names = (chords) => chords.map((c) => c.name).join(' ');

test('the checked-in degree chords are what the web app gives', async (t) => {
  await t.test('theory.js still produces the table, to the byte', () => {
    const derived = degreeChordTable();
    assert.deepEqual(table, derived);
    assert.equal(checkedIn, formatTable(derived));
  });

  await t.test('every root of every class, once, with the page\'s id', () => {
    assert.equal(table.scales.length, 84);
    for (let classIndex = 0; classIndex < 7; classIndex++) {
      for (let root = 0; root < 12; root++) {
        const scales = table.scales.filter((s) => s.root === root && s.classIndex === classIndex);
        assert.equal(scales.length, 1, `${root} ${classIndex}`);
        assert.equal(scales[0].id, T.scaleId(root, classIndex));
      }
    }
  });
});

test('degree chords', async (t) => {
  await t.test('known rows', () => {
    const cases = [
      [0, 1, 'triads', 'C Dm Em F G Am Bdim'],
      [0, 1, 'sevenths', 'Cmaj7 Dm7 Em7 Fmaj7 G7 Am7 Bm7b5'],
      [9, 3, 'triads', 'Am Bdim Caug Dm E F G#dim'],
      [9, 3, 'sevenths', 'AmMaj7 Bm7b5 Cmaj7#5 Dm7 E7 Fmaj7 G#dim7'],
      [1, 1, 'triads', 'Db Ebm Fm Gb Ab Bbm Cdim'],
      // The diminished seventh and the augmented triads keep the one name the list gives them.
      [0, 4, 'sevenths', 'C7 C#dim7 Eb7 C#dim7 F#7 C#dim7 A7 C#dim7'],
      [0, 6, 'triads', 'Caug Daug Caug Daug Caug Daug'],
      // No seventh stacks on the augmented degrees of a hexatonic scale: they play their triad.
      [0, 5, 'sevenths', 'Caug Dbmaj7 Caug Fmaj7 Caug Amaj7'],
      // A symmetric class's degrees count from the page's first note of that scale.
      [5, 4, 'triads', 'D D#dim F F#dim Ab Adim B Cdim']
    ];
    for (const [root, classIndex, size, expected] of cases) {
      assert.equal(names(scaleOf(root, classIndex)[size]), expected, `${T.scaleId(root, classIndex)} ${size}`);
    }
  });

  await t.test('each degree is a chord of the page\'s list, stacked on the degree\'s note', () => {
    for (const s of table.scales) {
      const scale = T.getScale(s.id);
      const listed = T.chordsOfScale(s.id);
      for (const size of ['triads', 'sevenths']) {
        assert.equal(s[size].length, scale.pitchClasses.length, `${s.id} ${size}`);
        s[size].forEach((c, d) => {
          const where = `${s.id} ${size} ${d} ${c.name}`;
          const chord = listed.find((l) => l.name === c.name);
          assert.ok(chord, where);
          assert.equal(c.root, chord.root, where);
          assert.deepEqual(c.pitchClasses, Array.from(chord.pitchClasses), where);
          assert.equal(c.bass, scale.pitchClasses[d], where);
          assert.deepEqual(c.pitchClasses, c.intervals.map((i) => T.mod12(c.bass + i)).sort((a, b) => a - b), where);
          assert.equal(c.intervals.length, chord.kind === 'triad' ? 3 : 4, where);
          if (size === 'triads') assert.equal(chord.kind, 'triad', where);
        });
      }
    }
  });

  await t.test('seven-note scales take their triads and sevenths rows as they are', () => {
    for (const s of table.scales.filter((x) => x.classIndex < 4)) {
      const listed = T.chordsOfScale(s.id);
      for (const [size, kind] of [['triads', 'triad'], ['sevenths', 'seventh']]) {
        const expected = listed.filter((c) => c.kind === kind).map((c) => c.name);
        assert.deepEqual(s[size].map((c) => c.name), expected, `${s.id} ${size}`);
      }
    }
  });

  await t.test('a symmetric degree falls back to its triad only where no listed seventh stacks on it', () => {
    for (const s of table.scales.filter((x) => x.classIndex >= 4)) {
      const listed = T.chordsOfScale(s.id);
      s.sevenths.forEach((c, d) => {
        const stacked = (l) => T.QUALITIES.find((q) => q.key === l.quality).intervals
          .map((i) => T.mod12(c.bass + i)).sort((a, b) => a - b).join() === l.pitchClasses.join();
        const sevenths = listed.filter((l) => l.kind === 'seventh' && stacked(l));
        assert.equal(c.intervals.length === 3, sevenths.length === 0, `${s.id} ${d}`);
        if (sevenths.length > 0) assert.equal(c.name, sevenths[0].name, `${s.id} ${d}`);
      });
    }
  });
});

test('the checked-in chord names every scale accepts are what the web app reads', async (t) => {
  const scaleChords = require('../data/make-scale-chords.js');
  const text = fs.readFileSync(scaleChords.TABLE_FILE, 'utf8');
  const table = JSON.parse(text);

  await t.test('theory.js still produces the table, to the byte', () => {
    const derived = scaleChords.scaleChordTable();
    assert.deepEqual(table, derived);
    assert.equal(text, scaleChords.formatTable(derived));
  });

  await t.test('a tablature step the page keeps names a chord the table accepts', () => {
    const tablature = require('../../webapp/tablature.js');
    for (const scale of table.scales) {
      const accepted = new Set(scale.accepted.map((a) => a[0]));
      for (const chord of T.chordsOfScale(scale.id)) {
        const step = tablature.normaliseStep({ scaleId: scale.id, chordName: chord.name, beats: 4 });
        assert.ok(step && accepted.has(step.chordName), `${scale.id} ${chord.name}`);
      }
    }
  });

  await t.test('known answers', () => {
    const row = (id) => table.scales.find((s) => s.id === id);
    const accepts = (id, name) => row(id).accepted.some((a) => a[0] === name);
    assert.ok(accepts('c_harmonic_minor', 'Ab'));
    assert.ok(!accepts('c_harmonic_minor', 'G#m')); // its notes are in the scale, but the page lists Ab there
    assert.ok(accepts('a_harmonic_minor', 'Caug') && accepts('a_harmonic_minor', 'G#aug')); // one chord, named from any of its notes
    assert.ok(!accepts('c_diatonic', 'C#'));
  });
});
