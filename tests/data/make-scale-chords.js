#!/usr/bin/env node
// Which chord names each scale accepts, as the web app reads a tablature step
// (theory.findChord over the scale's chord list), for all 12 roots of all 7 classes. The
// engine's tests read the table this writes (scale-chords.json) and resolve the same names
// natively; the web app's tests check that the page still gives it.
//
// Every scale is asked the same names: each root spelled with a sharp, a flat and without
// a sign where it has one, with every quality, plus the names its own list spells. A name
// the scale accepts is written with the root it spells and the pitch classes of the chord
// found, as a 12-bit mask; a name not written is one the scale refuses.
//
// Usage: node make-scale-chords.js      writes scale-chords.json beside this script
'use strict';

const fs = require('fs');
const path = require('path');
const T = require('../../webapp/theory.js');

const TABLE_FILE = path.join(__dirname, 'scale-chords.json');

const ROOT_SPELLINGS = ['C', 'B#', 'C#', 'Db', 'D', 'D#', 'Eb', 'E', 'Fb', 'F', 'E#', 'F#', 'Gb', 'G', 'G#', 'Ab',
  'A', 'A#', 'Bb', 'B', 'Cb', 'F##', 'Bbb'];

/** The names every scale is asked. */
function commonNames() {
  const names = [];
  for (const root of ROOT_SPELLINGS) for (const q of T.QUALITIES) names.push(root + q.suffix);
  return names;
}

function scaleRow(root, classIndex) {
  const id = T.scaleId(root, classIndex);
  const listed = T.chordsOfScale(id);
  const own = listed.map((c) => c.name).filter((n) => !commonNames().includes(n));
  const accepted = [];
  for (const name of commonNames().concat(own)) {
    const chord = T.findChord(listed, name);
    if (chord) accepted.push([name, T.parseChordName(name).root, T.maskOf(chord.pitchClasses)]);
  }
  return { root, classIndex, id, ownNames: own, accepted };
}

function scaleChordTable() {
  const scales = [];
  for (let classIndex = 0; classIndex < T.SCALE_CLASSES.length; classIndex++) {
    for (let root = 0; root < 12; root++) scales.push(scaleRow(root, classIndex));
  }
  return { commonNames: commonNames(), scales };
}

/** One scale a line, so a change shows as the scales it moves. */
function formatTable(table) {
  return '{\n  "commonNames": ' + JSON.stringify(table.commonNames) + ',\n  "scales": [\n' +
    table.scales.map((s) => '    ' + JSON.stringify(s)).join(',\n') + '\n  ]\n}\n';
}

module.exports = { TABLE_FILE, scaleChordTable, formatTable };

if (require.main === module) {
  fs.writeFileSync(TABLE_FILE, formatTable(scaleChordTable()));
  console.log(`wrote ${path.relative(process.cwd(), TABLE_FILE)}`);
}
