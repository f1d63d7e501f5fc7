'use strict';
// Drives the real page in Chromium the way a user does and checks every
// event it dispatches against what the plug-in reads.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const h = require('./harness.js');
const { SCALE_IDS, checkEvents, scalePitchClasses } = require('./contract.js');

const PORTS = [{ id: 'port-a', name: 'Loopback A' }, { id: 'port-b', name: 'Synth "Blue"' }];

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

const domChordNames = (page) => page.$$eval('#chord-grid button[data-chord]', (b) => b.map((x) => x.dataset.chord));
// The next-chord trigger's steps as the panel shows them.
const stepNames = (page) => page.$$eval('#sequence li', (l) => l.map((x) => x.lastChild.textContent));
const pressed = (page, sel) => page.$eval(sel, (b) => b.getAttribute('aria-pressed'));
const types = (list) => list.map((e) => e.type);
const last = (list, type) => list.filter((e) => e.type === type).pop();

test('a user picks a scale, a chord, an output and a sketchpad node', async (t) => {
  const { context, page, external, errors } = await h.openPage(browser, server.base, { fakePorts: PORTS });
  t.after(() => context.close());
  const all = [];
  const take = async () => {
    const list = await h.events(page);
    await h.clearEvents(page);
    all.push(...list);
    return list;
  };

  await t.test('the start sends the chord, scale and pivot lists but no scale pick', async () => {
    const list = await take();
    assert.deepEqual(types(list), ['availableChordsChanged', 'availableScalesChanged', 'availablePivotModulationsChanged']);
    assert.deepEqual(list[0].detail.chords.map((c) => c.name), await domChordNames(page));
    assert.deepEqual(list[0].detail.chords.map((c) => c.name), await stepNames(page));
    assert.deepEqual(list[2].detail.modulations, [], 'no chord yet, so no pivots');
    await h.screenshot(page, '01-start');
  });

  await t.test('the scale list offers the 57 ids, each of which is sent as picked', async () => {
    const values = await page.$$eval('#scale-select option', (o) => o.map((x) => x.value));
    assert.deepEqual(values, SCALE_IDS);
    for (const id of SCALE_IDS) await page.selectOption('#scale-select', id);
    const list = await take();
    assert.deepEqual(list.filter((e) => e.type === 'scaleChanged').map((e) => e.detail.scale), SCALE_IDS);
    assert.equal(await page.textContent('#scale-name'), 'Whole Tone 2');
  });

  await t.test('class and root buttons pick A harmonic minor', async () => {
    await page.click('#class-buttons button:has-text("Diatonic")');
    await page.click('#root-buttons button:text-is("C")');
    await page.click('#class-buttons button:has-text("Harmonic Minor")');
    await page.click('#root-buttons button:text-is("A")');
    const list = await take();
    // Whole Tone 2 remembered C# (its nearest note to the last seven-note root), so
    // Diatonic comes back on Db.
    assert.deepEqual(list.filter((e) => e.type === 'scaleChanged').map((e) => e.detail.scale),
      ['cs_diatonic', 'c_diatonic', 'c_harmonic_minor', 'a_harmonic_minor']);
    // Each pick is followed by the three lists for the new scale.
    assert.deepEqual(types(list.slice(-4)), ['scaleChanged', 'availableChordsChanged', 'availableScalesChanged',
      'availablePivotModulationsChanged']);
    const chords = last(list, 'availableChordsChanged').detail.chords;
    assert.deepEqual(chords.map((c) => c.name), ['Am', 'Bdim', 'Caug', 'Dm', 'E', 'F', 'G#dim',
      'AmMaj7', 'Bm7b5', 'Cmaj7#5', 'Dm7', 'E7', 'Fmaj7', 'G#dim7']);
    assert.deepEqual(chords.map((c) => c.name), await domChordNames(page), 'sent in the order shown');
    const inScale = scalePitchClasses('a_harmonic_minor');
    for (const c of chords) assert.ok(c.pitchClasses.every((p) => inScale.includes(p)), c.name);
    assert.deepEqual(last(list, 'availableScalesChanged').detail.scales,
      await page.$$eval('#adjacent-list button', (b) => b.map((x) => x.dataset.scale)));
    assert.equal(await page.textContent('#scale-name'), 'A Harmonic Minor');
    assert.equal(await pressed(page, '#root-buttons button:text-is("A")'), 'true');
  });

  await t.test('picking a chord sends it with its voicing and the scales that share it', async () => {
    await page.click('button[data-chord="E7"]');
    const list = await take();
    assert.deepEqual(types(list), ['chordChanged', 'availablePivotModulationsChanged']);
    assert.deepEqual(list[0].detail.chord, {
      root: 4, prime_form_kinda: [2, 4, 8, 11], chord_type: 'E7', original_voicing: [64, 68, 71, 74]
    });
    const pivots = list[1].detail.modulations;
    assert.ok(pivots.length > 0 && !pivots.includes('a_harmonic_minor'));
    for (const id of pivots) {
      const pcs = scalePitchClasses(id);
      assert.ok([2, 4, 8, 11].every((p) => pcs.includes(p)), `${id} holds E7`);
    }
    // Every scale holding E7 is listed.
    const holders = SCALE_IDS.filter((id) => id !== 'a_harmonic_minor' && [2, 4, 8, 11].every((p) => scalePitchClasses(id).includes(p)));
    assert.deepEqual(pivots, holders);
    assert.deepEqual(pivots, await page.$$eval('#pivot-list button', (b) => b.map((x) => x.dataset.scale)));
    assert.equal(await pressed(page, 'button[data-chord="E7"]'), 'true');
    assert.match(await page.textContent('#current-chord'), /E7/);
    assert.match(await page.textContent('#current-chord'), /E4 · G#4 · B4 · D5/, 'note names with octaves');
  });

  await t.test('an output is added on a Web MIDI port, edited, and plays in the browser', async () => {
    await page.click('#add-output');
    let list = await take();
    assert.deepEqual(types(list), ['midiOutputsChanged']);
    assert.deepEqual(list[0].detail.midiOutputs,
      [{ type: 'current_chord_original_voicing', outputPortId: 'port-a', channel: 0, octave: 0 }]);
    assert.deepEqual(await page.$$eval('[data-focus="out-0-port"] option', (o) => o.map((x) => x.textContent)),
      ['Loopback A', 'Synth "Blue"']);

    await page.selectOption('[data-focus="out-0-port"]', 'port-b');
    await page.selectOption('[data-focus="out-0-channel"]', { value: '9' });
    await page.fill('[data-focus="out-0-octave"]', '-12');
    await page.press('[data-focus="out-0-octave"]', 'Tab');
    await page.click('[data-focus="out-0-up"]');
    await page.click('[data-focus="out-0-up"]');
    list = await take();
    assert.deepEqual(list.map((e) => e.detail.midiOutputs[0]), [
      { type: 'current_chord_original_voicing', outputPortId: 'port-b', channel: 0, octave: 0 },
      { type: 'current_chord_original_voicing', outputPortId: 'port-b', channel: 9, octave: 0 },
      { type: 'current_chord_original_voicing', outputPortId: 'port-b', channel: 9, octave: -12 },
      { type: 'current_chord_original_voicing', outputPortId: 'port-b', channel: 9, octave: 0 },
      { type: 'current_chord_original_voicing', outputPortId: 'port-b', channel: 9, octave: 12 }
    ]);

    await page.click('#add-output');
    await page.selectOption('[data-focus="out-1-type"]', 'current_scale_root');
    await page.click('[data-focus="out-1-remove"]');
    list = await take();
    assert.deepEqual(list.map((e) => e.detail.midiOutputs.length), [2, 2, 1]);
    assert.equal(list[1].detail.midiOutputs[1].type, 'current_scale_root');

    // Outside the plug-in the page plays its outputs through Web MIDI itself.
    await page.evaluate(() => { window.__sent.length = 0; });
    await page.click('button[data-chord="Am"]');
    await page.click('button[data-chord="Dm7"]');
    const sent = await page.evaluate(() => window.__sent);
    assert.deepEqual(sent, [
      { port: 'port-b', data: [0x99, 81, 127] }, { port: 'port-b', data: [0x99, 84, 127] },
      { port: 'port-b', data: [0x99, 88, 127] },
      { port: 'port-b', data: [0x89, 88, 0] },
      { port: 'port-b', data: [0x99, 74, 127] }, { port: 'port-b', data: [0x99, 77, 127] }
    ]);
    await take();

    // "All notes off" in a browser: the page's own note-offs for what it left sounding, no event.
    await page.evaluate(() => { window.__sent.length = 0; });
    await page.click('#all-notes-off');
    const offs = await page.evaluate(() => window.__sent);
    assert.deepEqual(offs.map((m) => m.data[1]).sort((a, b) => a - b), [74, 77, 81, 84]);
    assert.ok(offs.every((m) => m.port === 'port-b' && m.data[0] === 0x89 && m.data[2] === 0));
    assert.deepEqual(await take(), []);
    await page.evaluate(() => { window.__sent.length = 0; });
    await page.click('#all-notes-off');
    assert.deepEqual(await page.evaluate(() => window.__sent), [], 'nothing left to silence');
  });

  let firstNode;
  await t.test('sketchpad nodes are saved, stored locally and recalled', async () => {
    await page.click('button[data-chord="E7"]');
    await take();
    await page.click('#save-node');
    let list = await take();
    assert.deepEqual(types(list), ['sketchpadNodesChanged']);
    firstNode = list[0].detail.nodes[0];
    assert.deepEqual({ ...firstNode, id: undefined }, {
      id: undefined, scaleId: 'a_harmonic_minor', scaleLabel: 'A Harmonic Minor', scaleClass: 'harmonic_minor',
      root: 9, chordName: 'E7', chordLabel: 'E7 (V7)'
    });

    await page.selectOption('#scale-select', 'f_diatonic');
    await page.click('button[data-chord="Bbmaj7"]');
    await page.click('#save-node');
    list = await take();
    const nodes = last(list, 'sketchpadNodesChanged').detail.nodes;
    assert.deepEqual(nodes.map((n) => [n.scaleId, n.chordName]), [['a_harmonic_minor', 'E7'], ['f_diatonic', 'Bbmaj7']]);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('sketchpadData'))), { nodes });

    await page.click('[data-focus="node-0-recall"]');
    list = await take();
    assert.deepEqual(types(list), ['scaleChanged', 'availableChordsChanged', 'availableScalesChanged',
      'availablePivotModulationsChanged', 'chordChanged', 'availablePivotModulationsChanged', 'sketchpadNodeClicked']);
    assert.equal(list[0].detail.scale, 'a_harmonic_minor');
    assert.equal(list[4].detail.chord.chord_type, 'E7');
    assert.deepEqual(list[6].detail, { nodeId: firstNode.id });
    assert.equal(await pressed(page, '[data-focus="node-0-recall"]'), 'true');
    await h.screenshot(page, '02-user-flow');

    // Moving the selected node sends the new order and the selection again.
    await page.click('[data-focus="node-0-right"]');
    list = await take();
    assert.deepEqual(types(list), ['sketchpadNodesChanged', 'sketchpadNodeClicked']);
    assert.deepEqual(list[0].detail.nodes.map((n) => n.chordName), ['Bbmaj7', 'E7']);

    await page.click('#clear-node-selection');
    list = await take();
    assert.deepEqual(list, [{ type: 'sketchpadNodeClicked', detail: { nodeId: '' } }]);
  });

  await t.test('tablature steps and next-chord settings are sent as edited', async () => {
    await page.click('#add-to-tablature');
    await page.click('button[data-chord="Am"]');
    await page.click('#add-to-tablature');
    await page.selectOption('[data-focus="step-1-beats"]', { value: '2' });
    let list = (await take()).filter((e) => e.type === 'tablatureChanged');
    assert.deepEqual(list.pop().detail.tablature, [
      { scaleId: 'a_harmonic_minor', chordName: 'E7', beats: 4 },
      { scaleId: 'a_harmonic_minor', chordName: 'Am', beats: 2 }
    ]);

    // Play steps through the tablature at the host tempo, like user picks.
    await h.hostDispatch(page, 'setBpm', { bpm: 600 });
    await take();
    await page.click('#play-tablature');
    await page.waitForFunction(() => window.__events.filter((e) => e.type === 'chordChanged').length >= 3);
    await page.click('#play-tablature');
    list = await take();
    const played = list.filter((e) => e.type === 'chordChanged').map((e) => e.detail.chord.chord_type);
    assert.deepEqual(played.slice(0, 3), ['E7', 'Am', 'E7']);
    assert.equal(await page.getAttribute('#play-tablature', 'aria-pressed'), 'false');
    await page.waitForTimeout(400);
    assert.deepEqual(await h.events(page), [], 'playback stopped');

    const gridBefore = await domChordNames(page);
    await page.selectOption('#next-include', 'triads');
    await page.selectOption('#next-order', 'fifths');
    list = await take();
    assert.deepEqual(types(list), ['availableChordsChanged', 'nextChordSettingsChanged',
      'availableChordsChanged', 'nextChordSettingsChanged']);
    assert.deepEqual(list[3].detail, { order: 'fifths', include: 'triads' });
    assert.deepEqual(list[2].detail.chords.map((c) => c.name), ['Am', 'Dm', 'G#dim', 'Caug', 'F', 'Bdim', 'E']);
    // The settings order the trigger's steps, shown in their panel; the picker stays as it was.
    assert.deepEqual(list[2].detail.chords.map((c) => c.name), await stepNames(page));
    assert.deepEqual(await domChordNames(page), gridBefore);
  });

  await t.test('the keyboard alone picks chords: arrows move in the grid, one tab stop for it', async () => {
    await page.focus('button[data-chord="Dm"]');
    await page.keyboard.press('Enter');
    const focused = () => page.evaluate(() => document.activeElement.dataset.chord);
    assert.equal(await focused(), 'Dm');
    const moves = [['ArrowRight', 'E'], ['ArrowDown', 'E7'], ['ArrowLeft', 'Dm7'], ['ArrowUp', 'Dm'], ['End', 'G#dim7'], ['Home', 'Am']];
    for (const [key, want] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focused(), want, key);
    }
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Space');
    const list = await take();
    assert.deepEqual(list.filter((e) => e.type === 'chordChanged').map((e) => e.detail.chord.chord_type), ['Dm', 'Bdim']);
    // Only the picked chord is a tab stop: Tab leaves the grid.
    assert.deepEqual(await page.$$eval('#chord-grid button[tabindex="0"]', (b) => b.map((x) => x.dataset.chord)), ['Bdim']);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'add-to-tablature');
  });

  await t.test('every event had the shape the plug-in reads, and nothing left the machine', async () => {
    all.push(...await take());
    checkEvents(all);
    assert.deepEqual(external, []);
    assert.deepEqual(errors, []);
    assert.ok(server.requests.every((p) => ['/index.html', '/styles.css', '/page-fit.js', '/theory.js', '/outputs.js', '/dom.js', '/bridge.js', '/sketchpad.js', '/tablature.js', '/browser-midi.js',
      '/store.js', '/outputs-view.js', '/header-view.js', '/scale-grid-view.js', '/next-chord-view.js', '/sketchpad-view.js', '/tablature-view.js', '/export-view.js',
      '/keyboard-play.js', '/keyboard-view.js', '/host-pushes.js', '/app.js'].includes(p)),
      server.requests.join(' '));
  });

  await t.test('a reload keeps the scale, chord, outputs, settings, tempo, tablature and sketchpad', async () => {
    await page.fill('#tempo-input', '90');
    await page.press('#tempo-input', 'Tab');
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    const chords = await page.$$eval('#sketchpad-list .node-chord', (n) => n.map((x) => x.textContent));
    assert.deepEqual(chords, ['Bbmaj7', 'E7']);
    assert.equal(await page.textContent('#scale-name'), 'A Harmonic Minor');
    assert.equal(await page.getAttribute('button[data-chord="Bdim"]', 'aria-pressed'), 'true');
    assert.equal(await page.inputValue('#next-order'), 'fifths');
    assert.equal(await page.inputValue('#next-include'), 'triads');
    assert.equal(await page.inputValue('#tempo-input'), '90');
    assert.deepEqual(await page.$$eval('#tablature-list .step-chord', (s) => s.map((x) => x.textContent)), ['E7', 'Am']);
    assert.equal(await page.inputValue('[data-focus="out-0-port"]'), 'port-b');
    assert.equal(await page.inputValue('[data-focus="out-0-channel"]'), '9');
    // Restoring is no pick: nothing but the three lists is sent.
    assert.deepEqual(types(await h.events(page)), ['availableChordsChanged', 'availableScalesChanged',
      'availablePivotModulationsChanged']);
  });
});

test('every control has an accessible name', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, { fakePorts: PORTS });
  t.after(() => context.close());
  await page.click('#add-output');
  await page.click('button[data-chord="G"]');
  await page.click('#save-node');
  await page.click('#add-to-tablature');
  const unnamed = await page.$$eval('button, select, input', (els) => els.filter((el) => {
    if (el.closest('[hidden]')) return false;
    const label = el.getAttribute('aria-label') || (el.labels && el.labels.length && el.labels[0].textContent) ||
      (el.tagName === 'BUTTON' && el.textContent);
    return !label || !label.trim();
  }).map((el) => el.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);
});

test('the page also runs from a file:// address', async (t) => {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript(() => {
    window.__picked = [];
    window.addEventListener('chordChanged', (e) => window.__picked.push(e.detail.chord.chord_type));
  });
  await page.goto(pathToFileURL(path.join(h.WEBAPP_DIR, 'index.html')).href);
  await page.waitForSelector('html[data-ready="true"]');
  assert.equal(await page.$$eval('#scale-select option', (o) => o.length), 57);
  await page.click('button[data-chord="Am7"]');
  assert.deepEqual(await page.evaluate(() => window.__picked), ['Am7']);
  assert.deepEqual(errors, []);
});
