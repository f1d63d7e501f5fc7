'use strict';
// The plug-in's side of the page: pushes and restores as the plug-in sends
// them, what the page shows, and which of them it answers.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');
const { checkEvents } = require('./contract.js');

const PORTS = [{ id: 'port-a', name: 'Loopback A' }];
const NODES = [
  { id: 'n-one', scaleId: 'c_diatonic', scaleLabel: 'C Diatonic', scaleClass: 'diatonic', root: 0, chordName: 'G7', chordLabel: 'G7 (V7)' },
  { id: 'n-two', scaleId: 'octatonic_2', scaleLabel: 'Octatonic 2', scaleClass: 'octatonic', root: 1, chordName: 'E7', chordLabel: 'E7 (III7)' }
];
const LISTS = ['availableChordsChanged', 'availableScalesChanged', 'availablePivotModulationsChanged'];

let server;
let browser;

test.before(async () => {
  server = await h.startServer();
  browser = await h.launchBrowser();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

const types = (list) => list.map((e) => e.type);
const settle = (page) => page.waitForTimeout(250);
const domChordNames = (page) => page.$$eval('#chord-grid button[data-chord]', (b) => b.map((x) => x.dataset.chord));
const stepNames = (page) => page.$$eval('#sequence li', (l) => l.map((x) => x.lastChild.textContent));

/** Sends a push, lets the page settle, and returns what it dispatched. */
async function push(page, type, detail) {
  await h.clearEvents(page);
  await h.hostDispatch(page, type, detail);
  await settle(page);
  return h.events(page);
}

test('pushes from the plug-in', async (t) => {
  const { context, page, external, errors } = await h.openPage(browser, server.base, {
    plugin: true, fakePorts: PORTS, sketchpad: JSON.stringify({ nodes: NODES })
  });
  t.after(() => context.close());
  const all = [];
  const record = (list) => { all.push(...list); return list; };

  await t.test('"setBpm" shows the tempo and is not answered', async () => {
    assert.deepEqual(await push(page, 'setBpm', { bpm: 98.5 }), []);
    assert.equal(await page.textContent('#tempo'), '98.50');
    for (const bad of [{ bpm: 'fast' }, { bpm: -3 }, {}, null]) {
      assert.deepEqual(await push(page, 'setBpm', bad), []);
    }
    assert.equal(await page.textContent('#tempo'), '98.50');
  });

  await t.test('"setScale" is shown and answered with one identical scale pick', async () => {
    const list = record(await push(page, 'setScale', { scale: 'e_harmonic_major' }));
    assert.deepEqual(types(list), ['scaleChanged', ...LISTS]);
    assert.deepEqual(list[0].detail, { scale: 'e_harmonic_major' });
    assert.deepEqual(list[1].detail.chords.map((c) => c.name), await domChordNames(page));
    assert.equal(await page.textContent('#scale-name'), 'E Harmonic Major');
    assert.equal(await page.inputValue('#scale-select'), 'e_harmonic_major');
    assert.equal(await page.getAttribute('#class-buttons button:has-text("Harmonic Major")', 'aria-pressed'), 'true');

    // The same scale again is still answered, once: the plug-in relies on it.
    const again = record(await push(page, 'setScale', { scale: 'e_harmonic_major' }));
    assert.deepEqual(types(again), ['scaleChanged', ...LISTS]);
  });

  await t.test('scale ids with the other spellings are answered in the canonical form', async () => {
    const list = record(await push(page, 'setScale', { scale: 'eb_diatonic' }));
    assert.deepEqual(list[0].detail, { scale: 'ds_diatonic' });
    record(await push(page, 'setScale', { scale: 'e_harmonic_major' }));
  });

  await t.test('an unknown scale changes nothing', async () => {
    for (const bad of [{ scale: 'c_major' }, { scale: 'octatonic_4' }, { scale: 42 }, { scale: '' }, {}, null]) {
      assert.deepEqual(await push(page, 'setScale', bad), [], JSON.stringify(bad));
    }
    assert.equal(await page.textContent('#scale-name'), 'E Harmonic Major');
  });

  await t.test('"setChord" selects by name and is answered with one chord pick', async () => {
    const list = record(await push(page, 'setChord', { chordName: 'B7' }));
    assert.deepEqual(types(list), ['chordChanged', 'availablePivotModulationsChanged']);
    assert.deepEqual(list[0].detail.chord, {
      root: 11, prime_form_kinda: [3, 6, 9, 11], chord_type: 'B7', original_voicing: [71, 75, 78, 81]
    });
    assert.equal(await page.getAttribute('button[data-chord="B7"]', 'aria-pressed'), 'true');
    assert.match(await page.textContent('#current-chord'), /B7/);
    assert.match(await page.getAttribute('#keyboard', 'aria-label'), /Chord B7: B, D#, F#, A/);

    // A chord sent again is answered again.
    assert.deepEqual(types(record(await push(page, 'setChord', { chordName: 'B7' }))),
      ['chordChanged', 'availablePivotModulationsChanged']);
  });

  await t.test('a tagged "setChord" is answered with its tag, so the plug-in knows its own push', async () => {
    const tagged = record(await push(page, 'setChord', { chordName: 'B7', pushSerial: 12 }));
    assert.equal(tagged[0].detail.echoOf, 12);
    assert.equal(tagged[0].detail.chord.chord_type, 'B7');
    for (const bad of [0, -4, 2.5, '7', null]) {
      const answer = record(await push(page, 'setChord', { chordName: 'B7', pushSerial: bad }));
      assert.equal(answer[0].detail.echoOf, undefined, JSON.stringify(bad));
    }
  });

  await t.test('a chord name that the scale lacks does nothing', async () => {
    for (const bad of [{ chordName: 'Cmaj7' }, { chordName: 'Xm' }, { chordName: '' }, { chordName: 5 }, {}, null]) {
      assert.deepEqual(await push(page, 'setChord', bad), [], JSON.stringify(bad));
    }
    assert.equal(await page.getAttribute('button[data-chord="B7"]', 'aria-pressed'), 'true');
  });

  await t.test('"setMidiOutputs" restores the table without answering', async () => {
    const outputs = [
      { type: 'current_chord_root', outputPortId: 'port-a', channel: 3, octave: 48 },
      { type: 4, outputPortId: 'gone-port', channel: 0, octave: 0 }
    ];
    assert.deepEqual(await push(page, 'setMidiOutputs', { midiOutputs: outputs }), []);
    const rows = await page.$$eval('#outputs-body tr:not(.warning-row)', (trs) => trs.map((tr) => {
      const [type, port, channel] = tr.querySelectorAll('select');
      return {
        type: type.value, port: port.value, portText: port.selectedOptions[0].textContent,
        channel: channel.selectedOptions[0].textContent, octave: tr.querySelector('input').value
      };
    }));
    assert.deepEqual(rows, [
      { type: 'current_chord_root', port: 'port-a', portText: 'Loopback A', channel: '4', octave: '48' },
      { type: 'current_chord_original_voicing', port: 'gone-port', portText: 'Not connected: gone-port', channel: '1', octave: '0' }
    ]);
    assert.match(await page.textContent('[data-warning="1"]'), /Port not connected/);
    // A later edit sends the whole restored list.
    await page.selectOption('[data-focus="out-1-channel"]', { value: '5' });
    const list = record(await h.events(page));
    assert.deepEqual(list.pop().detail.midiOutputs, [
      { type: 'current_chord_root', outputPortId: 'port-a', channel: 3, octave: 48 },
      { type: 'current_chord_original_voicing', outputPortId: 'gone-port', channel: 5, octave: 0 }
    ]);
  });

  await t.test('ports that the plug-in announces later appear in the port lists', async () => {
    await page.evaluate(() => window.__fakeMidi.addPort('port-c', 'Late Synth'));
    await settle(page);
    const names = await page.$$eval('[data-focus="out-0-port"] option', (o) => o.map((x) => x.textContent));
    assert.deepEqual(names, ['Loopback A', 'Late Synth']);
    assert.equal(await page.textContent('#midi-status'), '2 ports');
  });

  await t.test('inside the plug-in the page leaves playing to the plug-in', async () => {
    await page.click('button[data-chord="E"]');
    assert.deepEqual(await page.evaluate(() => window.__sent), []);
    record(await h.events(page));
  });

  await t.test('"All notes off" asks the plug-in once per click and sends no MIDI itself', async () => {
    await h.clearEvents(page);
    await page.click('#all-notes-off');
    await page.click('#all-notes-off');
    const list = record(await h.events(page));
    assert.deepEqual(list, [{ type: 'allNotesOff', detail: {} }, { type: 'allNotesOff', detail: {} }]);
    assert.deepEqual(await page.evaluate(() => window.__sent), []);
    await settle(page);
    assert.equal(await page.textContent('#announcer'), 'All notes off');
  });

  await t.test('"setTablature" restores the steps without answering', async () => {
    const tablature = [
      { scaleId: 'c_diatonic', chordName: 'G7', beats: 2 },
      { scaleId: 'a_harmonic_minor', chordName: 'E7', beats: 4 },
      { scaleId: 'c_diatonic', chordName: '<img src=x onerror="window.__pwned=1">', beats: 1 },
      'junk'
    ];
    assert.deepEqual(await push(page, 'setTablature', { tablature }), []);
    const steps = await page.$$eval('#tablature-list .step-chord', (s) => s.map((x) => x.textContent));
    assert.deepEqual(steps, ['G7', 'E7']);
    assert.match(await page.textContent('#tablature-count'), /2 steps, 6 beats/);
    assert.deepEqual(await push(page, 'setTablature', { tablature: 'nope' }), []);
    assert.equal(await page.$$eval('#tablature-list .step', (s) => s.length), 2);
  });

  await t.test('"setNextChordSettings" reorders the trigger\'s steps and sends only the new chord list', async () => {
    const grid = await domChordNames(page);
    const list = record(await push(page, 'setNextChordSettings', { order: 'descending', include: 'sevenths' }));
    assert.deepEqual(types(list), ['availableChordsChanged']);
    assert.deepEqual(list[0].detail.chords.map((c) => c.name),
      ['Emaj7', 'D#dim7', 'Cmaj7#5', 'B7', 'AmMaj7', 'G#m7', 'F#m7b5']);
    assert.deepEqual(list[0].detail.chords.map((c) => c.name), await stepNames(page));
    assert.deepEqual(await domChordNames(page), grid, 'the picker keeps its order');
    assert.equal(await page.inputValue('#next-order'), 'descending');
    assert.equal(await page.inputValue('#next-include'), 'sevenths');
  });

  await t.test('"pluginSelectsSketchpadNode" recalls the node like a user pick, without echoing the selection', async () => {
    const list = record(await push(page, 'pluginSelectsSketchpadNode', { nodeId: 'n-two', index: 2 }));
    assert.deepEqual(types(list), ['scaleChanged', ...LISTS, 'chordChanged', 'availablePivotModulationsChanged']);
    assert.deepEqual(list[0].detail, { scale: 'octatonic_2' });
    assert.equal(list[4].detail.chord.chord_type, 'E7');
    assert.equal(await page.getAttribute('[data-focus="node-1-recall"]', 'aria-pressed'), 'true');
    assert.equal(await page.textContent('#scale-name'), 'Octatonic 2');

    const byIndex = record(await push(page, 'pluginSelectsSketchpadNode', { index: 1 }));
    assert.equal(byIndex[0].detail.scale, 'c_diatonic');
    assert.equal(byIndex.find((e) => e.type === 'chordChanged').detail.chord.chord_type, 'G7');

    for (const bad of [{ nodeId: 'missing', index: 1 }, { index: 9 }, {}, null]) {
      assert.deepEqual(await push(page, 'pluginSelectsSketchpadNode', bad), [], JSON.stringify(bad));
    }
    await h.screenshot(page, '03-host-restored');
  });

  await t.test('"showKnownIssues" opens the panel; Escape closes it', async () => {
    assert.deepEqual(await push(page, 'showKnownIssues'), []);
    assert.equal(await page.isVisible('#known-issues'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'close-known-issues');
    await h.screenshot(page, '04-known-issues');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'close-known-issues', 'focus stays in the panel');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#known-issues'), false);
    await page.click('#known-issues-button');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#known-issues'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'known-issues-button', 'focus returns');
  });

  await t.test('the page falls quiet after the pushes: nothing loops', async () => {
    await h.clearEvents(page);
    await page.waitForTimeout(600);
    assert.deepEqual(await h.events(page), []);
  });

  await t.test('answers have the shape the plug-in reads; no network, no errors, no injected markup', async () => {
    checkEvents(all);
    assert.deepEqual(external, []);
    assert.deepEqual(errors, []);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });
});

test('"setSketchpadNodes" restores the sketchpad without answering', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, { plugin: true });
  t.after(() => context.close());
  assert.deepEqual(await push(page, 'setSketchpadNodes', { nodes: [...NODES, { id: '', scaleId: 'c_diatonic' }] }), []);
  assert.deepEqual(await page.$$eval('#sketchpad-list .node-chord', (n) => n.map((x) => x.textContent)), ['G7', 'E7']);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('sketchpadData'))).nodes, NODES);
  assert.deepEqual(await push(page, 'setSketchpadNodes', { nodes: 'x' }), []);
  assert.equal(await page.$$eval('#sketchpad-list .node-chord', (n) => n.length), 2);
  // The host can then select a restored node.
  const list = await push(page, 'pluginSelectsSketchpadNode', { nodeId: 'n-one', index: 1 });
  assert.equal(list.find((e) => e.type === 'chordChanged').detail.chord.chord_type, 'G7');
});

test('a page that mounts late takes the pending scale and tablature', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, {
    plugin: true,
    pendingScale: 'hexatonic_3',
    pendingTablature: [{ scaleId: 'hexatonic_3', chordName: 'Eb', beats: 3 }]
  });
  t.after(() => context.close());
  assert.equal(await page.textContent('#scale-name'), 'Hexatonic 3');
  assert.deepEqual(await page.$$eval('#tablature-list .step-chord', (s) => s.map((x) => x.textContent)), ['Eb']);
  // Taking the pending scale is no pick: the plug-in already knows it.
  assert.deepEqual(types(await h.events(page)), LISTS);
  assert.equal(await page.textContent('#mode-badge'), 'Plug-in');
  await h.screenshot(page, '05-hexatonic-pending');
});

test('unreadable stored sketchpads and labels are handled as text', async (t) => {
  const stored = {
    nodes: [
      { id: 'x1', scaleId: 'c_diatonic', scaleLabel: '<img src=x onerror="window.__pwned=1">', chordName: 'Dm' },
      { id: '', scaleId: 'c_diatonic' },
      { id: 'x2', scaleId: 'not_a_scale' },
      'junk',
      ...Array.from({ length: 15 }, (_, i) => ({ id: `m${i}`, scaleId: 'g_diatonic', chordName: 'D7' }))
    ]
  };
  for (const sketchpad of ['{not json', JSON.stringify({ nodes: 'x' }), JSON.stringify(stored)]) {
    const { context, page, errors } = await h.openPage(browser, server.base, { sketchpad });
    const labels = await page.$$eval('#sketchpad-list .node-scale', (n) => n.map((x) => x.textContent));
    if (sketchpad === JSON.stringify(stored)) {
      assert.equal(labels.length, 10, 'at most ten nodes');
      assert.equal(labels[0], '<img src=x onerror="window.__pwned=1">');
    } else {
      assert.deepEqual(labels, []);
    }
    assert.equal(await page.$$eval('#sketchpad-list img', (i) => i.length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('the main states at 1440 x 900', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, { plugin: true, fakePorts: PORTS });
  t.after(() => context.close());
  await h.hostDispatch(page, 'setBpm', { bpm: 120 });
  await h.hostDispatch(page, 'setScale', { scale: 'octatonic_1' });
  await h.hostDispatch(page, 'setChord', { chordName: 'F#7' });
  await h.hostDispatch(page, 'setMidiOutputs', {
    midiOutputs: [
      { type: 'current_chord_original_voicing', outputPortId: 'port-a', channel: 0, octave: 0 },
      { type: 'ableton_scale_awareness', outputPortId: 'port-a', channel: 15, octave: 36 },
      { type: 'chord_pitch_classes', outputPortId: 'port-a', channel: 1, octave: 48 }
    ]
  });
  await h.hostDispatch(page, 'setTablature', {
    tablature: [
      { scaleId: 'octatonic_1', chordName: 'C7', beats: 4 }, { scaleId: 'octatonic_1', chordName: 'F#7', beats: 4 },
      { scaleId: 'c_acoustic', chordName: 'D7', beats: 2 }, { scaleId: 'g_diatonic', chordName: 'G', beats: 8 }
    ]
  });
  await page.click('#save-node');
  const file = await h.screenshot(page, '06-octatonic-full');
  assert.ok(file.endsWith('.png'));
  // At the editor's size the whole app fits without scrolling sideways.
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= 1440), true);
});

test('the host\'s port, as the plug-in announces and restores it', async (t) => {
  // The plug-in's own scripts: the Web MIDI stand-in at document start, then the port list and
  // the saved outputs injected as it injects them.
  const { context, page, errors } = await h.openPage(browser, server.base, { plugin: true, midiShim: true });
  t.after(() => context.close());
  const HOST = { id: 'overdeck-host', name: 'Host MIDI out (this track)' };
  const ALSA = [{ id: '24:0', name: 'Midi Through Port-0' }, { id: '20:0', name: 'USB Synth MIDI 1' }];
  const injectPorts = async (ports) => { await h.injectPageScript(page, 'midi-ports', JSON.stringify(ports)); await settle(page); };
  const portValues = (i) => page.$$eval(`[data-focus="out-${i}-port"] option`, (o) => o.map((x) => x.value));
  const all = [];

  await t.test('alone, it is a port: a new output starts on it, clear of the marker channels', async () => {
    assert.equal(await page.textContent('#midi-status'), 'No MIDI ports found');
    assert.equal(await page.isVisible('#host-port-hint'), false);
    await injectPorts([HOST]);
    assert.equal(await page.textContent('#midi-status'), '1 port');
    assert.equal(await page.isVisible('#host-port-hint'), true);
    assert.match(await page.textContent('#host-port-hint'), /^Host MIDI out plays into this track: .*instrument in your DAW\.$/);

    await h.clearEvents(page);
    await page.click('#add-output');
    const list = await h.events(page);
    all.push(...list);
    assert.deepEqual(list.map((e) => e.detail.midiOutputs), [
      [{ type: 'current_chord_original_voicing', outputPortId: HOST.id, channel: 2, octave: 0 }]
    ]);
    assert.deepEqual(await portValues(0), [HOST.id]);
    assert.equal(await page.$$eval('.output-warning', (w) => w.length), 0);
  });

  await t.test('it is listed first whatever the order the plug-in sends', async () => {
    await injectPorts([ALSA[0], HOST, ALSA[1]]);
    assert.deepEqual(await portValues(0), [HOST.id, ALSA[0].id, ALSA[1].id]);
    assert.equal(await page.textContent('#midi-status'), '3 ports');
  });

  await t.test('saved outputs on it restore onto it; channels 1 and 2 warn, 3 and other ports do not', async () => {
    const saved = [
      { type: 'current_scale_pitch_classes', outputPortId: HOST.id, channel: 0, octave: 60 },
      { type: 'current_chord_original_voicing', outputPortId: HOST.id, channel: 1, octave: 0 },
      { type: 'chord_pitch_classes', outputPortId: HOST.id, channel: 2, octave: 48 },
      { type: 'current_chord_root', outputPortId: ALSA[1].id, channel: 0, octave: 36 }
    ];
    await h.clearEvents(page);
    await h.injectPageScript(page, 'midi-outputs-restore', JSON.stringify(saved));
    await settle(page);
    assert.deepEqual(await h.events(page), [], 'a restore is not answered');
    const rows = await page.$$eval('#outputs-body tr:not(.warning-row)', (trs) => trs.map((tr) => {
      const [, port, channel] = tr.querySelectorAll('select');
      return [port.value, port.selectedOptions[0].textContent, channel.selectedOptions[0].textContent, channel.classList.contains('warn')];
    }));
    assert.deepEqual(rows, [
      [HOST.id, HOST.name, '1', true],
      [HOST.id, HOST.name, '2', true],
      [HOST.id, HOST.name, '3', false],
      [ALSA[1].id, ALSA[1].name, '1', false]
    ]);
    const warnings = await page.$$eval('.output-warning', (w) => w.map((x) => [x.dataset.warning, x.textContent]));
    assert.deepEqual(warnings.map(([i]) => i), ['0', '1']);
    for (const [i, text] of warnings) {
      assert.equal(text, `⚠ Output ${Number(i) + 1}: Channels 1 and 2 of the host port carry the scale markers: use 3 to 16.`);
    }
    await h.screenshot(page, '09-host-port');

    // Moving the third output onto channel 1 warns there too, and the plug-in hears the change.
    await page.selectOption('[data-focus="out-2-channel"]', { value: '0' });
    assert.deepEqual(await page.$$eval('.output-warning', (w) => w.map((x) => x.dataset.warning)), ['0', '1', '2']);
    const list = await h.events(page);
    all.push(...list);
    assert.deepEqual(list.pop().detail.midiOutputs, saved.map((o, i) => (i === 2 ? { ...o, channel: 0 } : o)));
  });

  await t.test('every event had the shape the plug-in reads, and nothing failed', () => {
    checkEvents(all);
    assert.deepEqual(errors, []);
  });
});
