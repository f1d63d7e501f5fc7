'use strict';
// The page's parts that need no page: each script under node, as the page loads it.
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../webapp/theory.js');
const B = require('../../webapp/bridge.js');
const S = require('../../webapp/sketchpad.js');
const TAB = require('../../webapp/tablature.js');
const OV = require('../../webapp/outputs-view.js');
const MIDI = require('../../webapp/browser-midi.js');
const D = require('../../webapp/dom.js');

test('bridge payloads keep the shapes the plug-in reads', () => {
  const e7 = T.chordsOfScale('a_harmonic_minor').find((c) => c.name === 'E7');
  assert.deepEqual(B.chordDetail(e7), { chord: { root: 4, prime_form_kinda: [2, 4, 8, 11], chord_type: 'E7', original_voicing: [64, 68, 71, 74] } });
  assert.deepEqual(B.chordListDetail([e7]), { chords: [{ name: 'E7', root: 4, pitchClasses: [2, 4, 8, 11] }] });
});

test('outputs view: the notes an offset plays, and shared ports', async (t) => {
  await t.test('ranges by type and offset, clipped to MIDI', () => {
    const cases = [
      ['current_scale_pitch_classes', 0, 'plays C-1–B-1'],
      ['current_scale_pitch_classes', 60, 'plays C4–B4'],
      ['current_scale_class', 36, 'plays C2–F#2'],
      ['current_chord_original_voicing', 0, 'plays C4–Bb5'],
      ['current_chord_original_voicing', 60, 'plays C9–G9'],
      ['chord_pitch_classes', -12, 'plays nothing at this offset'],
      ['unknown', 0, 'plays nothing at this offset']
    ];
    for (const [type, octave, want] of cases) assert.equal(OV.rangeText({ type, octave }), want, `${type} ${octave}`);
  });
  await t.test('outputs on one port and channel are found; no port means no clash', () => {
    const outs = [
      { outputPortId: 'a', channel: 0 }, { outputPortId: 'a', channel: 1 }, { outputPortId: 'a', channel: 0 },
      { outputPortId: '', channel: 0 }, { outputPortId: '', channel: 0 }, { outputPortId: 'b', channel: 0 }
    ];
    assert.deepEqual(OV.sharedPortChannels(outs), [[2], [], [0], [], [], []]);
  });
  await t.test('an unknown port stays on top of the list, marked', () => {
    const ports = [{ id: 'p', name: 'Port P' }];
    assert.deepEqual(OV.portChoices(ports, 'gone').map((c) => [c.value, !!c.warn, c.selected]), [['gone', true, true], ['p', false, false]]);
    assert.deepEqual(OV.portChoices(ports, 'p').map((c) => c.title), ['Port P']);
  });
});

test('outputs view: the host\'s port', async (t) => {
  const HOST = { id: 'overdeck-host', name: 'Host MIDI out (this track)' };
  const A = { id: 'hw:1,0', name: 'USB Synth' };
  const B = { id: 'hw:2,0', name: 'Midi Through' };

  await t.test('comes first in every port list, whatever the order it was announced in', async (t) => {
    const cases = [
      ['the host\'s port alone', [HOST], HOST.id, [[HOST.id, false, true]]],
      ['after the machine\'s ports', [A, B, HOST], A.id, [[HOST.id, false, false], [A.id, false, true], [B.id, false, false]]],
      ['between them', [B, HOST, A], HOST.id, [[HOST.id, false, true], [B.id, false, false], [A.id, false, false]]],
      ['without it the order stays', [B, A], A.id, [[B.id, false, false], [A.id, false, true]]],
      ['a port that is not connected stays above it', [A, HOST], 'gone', [['gone', true, true], [HOST.id, false, false], [A.id, false, false]]]
    ];
    for (const [name, ports, selected, want] of cases) {
      await t.test(name, () => assert.deepEqual(OV.portChoices(ports, selected).map((c) => [c.value, !!c.warn, c.selected]), want));
    }
  });

  await t.test('has a one-line hint, shown only when it is offered', () => {
    const hint = OV.hostPortHint([A, HOST]);
    assert.match(hint, /^Host MIDI out plays into this track: route its MIDI to an instrument in your DAW\.$/);
    assert.equal(OV.hostPortHint([A, B]), '');
    assert.equal(OV.hostPortHint([]), '');
    assert.deepEqual(OV.portChoices([A, HOST], A.id).map((c) => c.title), [HOST.name + ': ' + hint, A.name],
      'the hint is on its choice too');
  });

  await t.test('warns on channels 1 and 2, which carry the scale marker notes', async (t) => {
    const marker = /^Channels 1 and 2 of the host port carry the scale markers: use 3 to 16\.$/;
    const cases = [
      // port, channel (0-based), whether it warns
      [HOST.id, 0, true],
      [HOST.id, 1, true],
      [HOST.id, 2, false],
      [HOST.id, 15, false],
      [A.id, 0, false],
      [A.id, 1, false]
    ];
    for (const [port, channel, warns] of cases) {
      await t.test(`${port} channel ${channel + 1}`, () => {
        const outputs = [{ type: 'current_chord_root', outputPortId: port, channel, octave: 48 }];
        assert.deepEqual(OV.rowWarnings(outputs, 0, [HOST, A]).map((w) => marker.test(w)), warns ? [true] : []);
      });
    }
    await t.test('beside a shared port and channel, both are said', () => {
      const outputs = [
        { type: 'current_chord_root', outputPortId: HOST.id, channel: 1, octave: 48 },
        { type: 'current_scale_root', outputPortId: HOST.id, channel: 1, octave: 60 }
      ];
      const warnings = OV.rowWarnings(outputs, 1, [HOST]);
      assert.equal(warnings.length, 2);
      assert.match(warnings[0], /^Same port and channel as output 1/);
      assert.match(warnings[1], marker);
    });
  });
});

test('arrow keys move through rows of items', () => {
  // Two rows: 0 1 2 over 3 4 (4 under 1).
  const box = (left, top) => ({ left, top, width: 50, height: 20 });
  const boxes = [box(0, 0), box(60, 0), box(120, 0), box(0, 30), box(60, 30)];
  const cases = [[0, 'ArrowRight', 1], [2, 'ArrowRight', 3], [0, 'ArrowLeft', -1], [1, 'ArrowDown', 4],
    [2, 'ArrowDown', 4], [4, 'ArrowUp', 1], [3, 'ArrowDown', -1], [4, 'Home', 0], [0, 'End', 4], [0, 'x', -1]];
  for (const [from, key, want] of cases) assert.equal(D.arrowTarget(boxes, from, key), want, `${from} ${key}`);
});

test('tablature tempo and steps', () => {
  assert.equal(TAB.stepMs(4, 120), 2000);
  assert.equal(TAB.stepMs(2, null), 1000, 'no tempo: 120 BPM');
  for (const [text, want] of [['90', 90], ['1000', 300], ['5', 20], ['97.456', 97.46], ['', null], ['x', null], [-3, null]]) {
    assert.equal(TAB.readBpm(text), want, String(text));
  }
  // Steps saved with the old spelling are read in the new one.
  assert.deepEqual(TAB.normaliseTablature([{ scaleId: 'a_harmonic_minor', chordName: 'Abdim', beats: 99 }, 'x']),
    [{ scaleId: 'a_harmonic_minor', chordName: 'G#dim', beats: 16 }]);
});

test('sketchpad nodes and moves', () => {
  const list = ['a', 'b', 'c'];
  assert.equal(S.move(list, 0, 2), true);
  assert.deepEqual(list, ['b', 'c', 'a']);
  assert.equal(S.move(list, 0, 3), false);
  assert.equal(S.move(list, -1, 0), false);
  const node = S.makeNode('n1', T.getScale('cs_diatonic'), T.chordsOfScale('cs_diatonic')[4]);
  assert.deepEqual(node, { id: 'n1', scaleId: 'cs_diatonic', scaleLabel: 'Db Diatonic', scaleClass: 'diatonic', root: 1, chordName: 'Ab', chordLabel: 'Ab (V)' });
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  S.save(storage, [node]);
  assert.deepEqual(S.load(storage), [node]);
  store.set(S.STORAGE_KEY, '{"nodes": [{"id": "x", "scaleId": "nope"}]}');
  assert.deepEqual(S.load(storage), []);
});

test('all notes off empties what the browser left sounding', () => {
  // A port id may itself hold a colon: the channel is after the last one.
  const active = { 'port:a:3': [60, 64], 'b:0': [1] };
  assert.deepEqual(MIDI.allNotesOffMessages(active), [
    { port: 'port:a', data: [0x83, 60, 0] }, { port: 'port:a', data: [0x83, 64, 0] }, { port: 'b', data: [0x80, 1, 0] }
  ]);
  assert.deepEqual(active, { 'port:a:3': [], 'b:0': [] });
  assert.equal(MIDI.frequency(69), 440);
  assert.deepEqual(MIDI.listPorts({ outputs: new Map([['k', { id: 'id1', name: 'N'.repeat(300) }]]) }).map((p) => [p.id, p.name.length]), [['id1', 128]]);
});
