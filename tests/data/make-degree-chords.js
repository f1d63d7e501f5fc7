#!/usr/bin/env node
// The chord each degree of each scale plays from the keyboard, taken from the web app's own
// chord lists (webapp/theory.js), for all 12 roots of all 7 classes. The engine's tests read
// the table this writes (degree-chords.json) and the web app's tests check that the page
// still gives it.
//
// Per degree, for "triads" and "sevenths":
//   seven-note scales: the chord of the degree in the page's triads (sevenths) row;
//   symmetric scales: the first triad (seventh) of the page's list that stacks on the
//   degree's note. An augmented triad or a diminished seventh is listed once, under one
//   of its notes; on its other notes it plays with that name. Where no seventh stacks on
//   the degree, the degree plays its triad. Every degree holds a triad.
// Each chord carries the page's name and root, its intervals, its pitch classes, and its
// bass: the degree's note, on which the keyboard stacks the intervals.
//
// A symmetric class's scale is the page's scale of that id: its degrees count from the
// first note the page lists, whatever the root.
//
// Usage: node make-degree-chords.js      writes degree-chords.json beside this script
'use strict';

const fs = require('fs');
const path = require('path');
const T = require('../../webapp/theory.js');

const TABLE_FILE = path.join(__dirname, 'degree-chords.json');

function qualityByKey(key) {
  return T.QUALITIES.find((q) => q.key === key);
}

function entry(chord, bass) {
  const intervals = qualityByKey(chord.quality).intervals.slice();
  return { name: chord.name, root: chord.root, bass, intervals, pitchClasses: Array.from(chord.pitchClasses) };
}

function stacksOn(chord, note) {
  const stacked = qualityByKey(chord.quality).intervals.map((i) => T.mod12(note + i)).sort((a, b) => a - b);
  return stacked.join() === chord.pitchClasses.join();
}

function degreeChordsOf(root, classIndex) {
  const id = T.scaleId(root, classIndex);
  const scale = T.getScale(id);
  const listed = T.chordsOfScale(id);
  const sevenNotes = scale.pitchClasses.length === 7;

  const chordOn = (degree, kind) => {
    const note = scale.pitchClasses[degree];
    const on = (k) => listed.find((c) => c.kind === k && (sevenNotes ? c.degree === degree : stacksOn(c, note)));
    const chord = on(kind) || on('triad');
    if (!chord) throw new Error(`${id} holds no triad on degree ${degree}`);
    return entry(chord, note);
  };

  const degrees = scale.pitchClasses.map((_, d) => d);
  return {
    root,
    classIndex,
    id,
    triads: degrees.map((d) => chordOn(d, 'triad')),
    sevenths: degrees.map((d) => chordOn(d, 'seventh'))
  };
}

/** Every root of every class, class by class, in the order of the host's parameters. */
function degreeChordTable() {
  const scales = [];
  for (let classIndex = 0; classIndex < T.SCALE_CLASSES.length; classIndex++) {
    for (let root = 0; root < 12; root++) scales.push(degreeChordsOf(root, classIndex));
  }
  return { scales };
}

/** The table as it is checked in: one chord a line, so a change shows as the lines it moves. */
function formatTable(table) {
  const chordLines = (chords) => chords.map((c) => '        ' + JSON.stringify(c)).join(',\n');
  const scaleText = (s) => [
    '    {',
    `      "root": ${s.root}, "classIndex": ${s.classIndex}, "id": ${JSON.stringify(s.id)},`,
    '      "triads": [',
    chordLines(s.triads),
    '      ],',
    '      "sevenths": [',
    chordLines(s.sevenths),
    '      ]',
    '    }'
  ].join('\n');
  return '{\n  "scales": [\n' + table.scales.map(scaleText).join(',\n') + '\n  ]\n}\n';
}

module.exports = { TABLE_FILE, degreeChordTable, formatTable };

if (require.main === module) {
  fs.writeFileSync(TABLE_FILE, formatTable(degreeChordTable()));
  console.log(`wrote ${path.relative(process.cwd(), TABLE_FILE)}`);
}
