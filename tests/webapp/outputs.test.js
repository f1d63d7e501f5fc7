'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const O = require('../../webapp/outputs.js');

const C_DIATONIC = { root: 0, classIndex: 1, offsets: [0, 2, 4, 5, 7, 9, 11] };
const A_DIATONIC = { root: 9, classIndex: 1, offsets: [0, 2, 4, 5, 7, 9, 11] };
const D_HARMONIC_MINOR = { root: 2, classIndex: 3, offsets: [0, 2, 3, 5, 7, 8, 11] };
const HEXATONIC_2 = { root: 1, classIndex: 5, offsets: [0, 1, 4, 5, 8, 9] };
const G7 = { root: 7, pitchClasses: [2, 5, 7, 11], voicing: [67, 71, 74, 77] };

test('output types', () => {
  assert.deepEqual(O.OUTPUT_TYPES.map((t) => t.value), [
    'current_scale_pitch_classes', 'current_scale_root', 'current_scale_class', 'current_chord_root',
    'current_chord_original_voicing', 'ableton_scale_awareness', 'chord_pitch_classes'
  ]);
  for (const t of O.OUTPUT_TYPES) assert.ok(t.label && !t.label.includes('_'), t.value);
});

test('normaliseOutput reads untrusted outputs', async (t) => {
  const cases = [
    ['a complete output is kept',
      { type: 'current_chord_root', outputPortId: 'p1', channel: 3, octave: 48 },
      { type: 'current_chord_root', outputPortId: 'p1', channel: 3, octave: 48 }],
    ['integer type codes become type strings',
      { type: 4, outputPortId: 'p1', channel: 1, octave: 0 },
      { type: 'current_chord_original_voicing', outputPortId: 'p1', channel: 1, octave: 0 }],
    ['an integer code outside 0..5 is unknown; missing numbers are 0',
      { type: 9, outputPortId: 'p1' },
      { type: 'unknown', outputPortId: 'p1', channel: 0, octave: 0 }],
    ['channel and offset are clamped and truncated, numeric text is read',
      { type: 'current_scale_root', outputPortId: 'p', channel: 40, octave: '-300.7' },
      { type: 'current_scale_root', outputPortId: 'p', channel: 15, octave: -127 }],
    ['non-numbers fall back to 0',
      { type: 'chord_pitch_classes', outputPortId: 'p', channel: 'x', octave: {} },
      { type: 'chord_pitch_classes', outputPortId: 'p', channel: 0, octave: 0 }],
    ['an unrecognised type text is kept as it is',
      { type: 'something_else', outputPortId: 'p' },
      { type: 'something_else', outputPortId: 'p', channel: 0, octave: 0 }]
  ];
  for (const [name, input, want] of cases) {
    await t.test(name, () => assert.deepEqual(O.normaliseOutput(input), want));
  }
  await t.test('non-objects are dropped and lists are bounded', () => {
    assert.equal(O.normaliseOutput(null), null);
    assert.equal(O.normaliseOutput([1]), null);
    assert.equal(O.normaliseOutputs({}), null);
    assert.deepEqual(O.normaliseOutputs([1, 'x', { type: 0, outputPortId: 'p' }]),
      [{ type: 'current_scale_pitch_classes', outputPortId: 'p', channel: 0, octave: 0 }]);
    const many = Array.from({ length: 100 }, () => ({ type: 0, outputPortId: 'p' }));
    assert.equal(O.normaliseOutputs(many).length, O.MAX_OUTPUTS);
  });
});

test('desiredNotes', async (t) => {
  const out = (type, octave = 0) => ({ type, outputPortId: 'p', channel: 0, octave });
  const cases = [
    ['scale notes in scale order from the root', out('current_scale_pitch_classes', 60), A_DIATONIC, null,
      [69, 71, 61, 62, 64, 66, 68]],
    ['scale root', out('current_scale_root', 48), A_DIATONIC, null, [57]],
    ['scale class index as a note', out('current_scale_class', 36), D_HARMONIC_MINOR, null, [39]],
    ['chord root', out('current_chord_root', 48), C_DIATONIC, G7, [55]],
    ['chord voicing', out('current_chord_original_voicing', -12), C_DIATONIC, G7, [55, 59, 62, 65]],
    ['voicing falls back to the pitch classes', out('current_chord_original_voicing', 48), C_DIATONIC,
      { root: 7, pitchClasses: [7, 11, 2], voicing: [] }, [50, 55, 59]],
    ['DAW scale awareness: root, then mode + 12', out('ableton_scale_awareness', 36), D_HARMONIC_MINOR, null, [38, 61]],
    ['DAW scale awareness has nothing for hexatonic', out('ableton_scale_awareness', 36), HEXATONIC_2, null, []],
    ['chord pitch classes ascending from C', out('chord_pitch_classes', 60), C_DIATONIC, G7, [62, 65, 67, 71]],
    ['chord outputs are silent without a chord', out('current_chord_root'), C_DIATONIC, null, []],
    ['notes beyond 127 are dropped one by one', out('current_chord_original_voicing', 55), C_DIATONIC, G7, [122, 126]],
    ['unknown types play nothing', out('unknown'), C_DIATONIC, G7, []]
  ];
  for (const [name, output, scale, chord, want] of cases) {
    await t.test(name, () => assert.deepEqual(O.desiredNotes(output, scale, chord), want));
  }
});

test('planPass', async (t) => {
  const voicing = { type: 'current_chord_original_voicing', outputPortId: 'P', channel: 2, octave: 0 };
  const root = { type: 'current_scale_root', outputPortId: 'P', channel: 0, octave: 60 };

  await t.test('sends offs for notes no longer wanted, then ons for new notes', () => {
    const active = { 'P:2': [60, 63, 67] };
    const msgs = O.planPass([voicing], active, C_DIATONIC, { root: 0, pitchClasses: [0, 4, 7], voicing: [60, 64, 67] }, false);
    assert.deepEqual(msgs, [
      { port: 'P', data: [0x82, 63, 0] },
      { port: 'P', data: [0x92, 64, 127] }
    ]);
    assert.deepEqual(active['P:2'], [60, 64, 67]);
  });

  await t.test('a chord pass leaves scale outputs alone; a scale pass updates them', () => {
    const active = {};
    assert.deepEqual(O.planPass([root], active, A_DIATONIC, G7, false), []);
    assert.deepEqual(active, {});
    assert.deepEqual(O.planPass([root], active, A_DIATONIC, G7, true), [{ port: 'P', data: [0x90, 69, 127] }]);
    assert.deepEqual(O.planPass([root], active, C_DIATONIC, G7, true), [
      { port: 'P', data: [0x80, 69, 0] },
      { port: 'P', data: [0x90, 60, 127] }
    ]);
  });

  await t.test('outputs without a port send nothing', () => {
    assert.deepEqual(O.planPass([{ ...voicing, outputPortId: '' }], {}, C_DIATONIC, G7, true), []);
  });
});
