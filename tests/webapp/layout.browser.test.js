'use strict';
// The page at the editor's sizes with the fullest content: element boxes
// measured, not eyeballed. Also undo, the outputs' hints and the preview.

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness.js');

const PORTS = [
  { id: 'port-a', name: 'Synth A (USB MIDI Interface, Port 1 of 4)' },
  { id: 'port-b', name: 'Loopback B' }
];
const HOST_PORT = { id: 'overdeck-host', name: 'Host MIDI out (this track)' };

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

const FULL_OUTPUTS = Array.from({ length: 6 }, (_, i) => ({
  type: ['current_chord_original_voicing', 'current_scale_pitch_classes', 'ableton_scale_awareness'][i % 3],
  outputPortId: i === 5 ? 'gone-port-with-a-long-name' : i === 4 ? HOST_PORT.id : 'port-a', channel: i % 2, octave: i * 12
}));
const FULL_TAB = Array.from({ length: 12 }, (_, i) => ({ scaleId: 'cs_harmonic_major', chordName: i % 2 ? 'Bbbmaj7#5' : 'GbmMaj7', beats: 16 }));
const FULL_NODES = Array.from({ length: 10 }, (_, i) => ({
  id: 'n' + i, scaleId: 'cs_harmonic_major', scaleLabel: 'Db Harmonic Major', chordName: 'Bbbmaj7#5', chordLabel: 'x'
}));

/**
 * Boxes that poke out of the window or their container, panels that overlap, controls cut
 * off by their panel (those in a scrolling list are reachable and left out), and text cut
 * inside its own box.
 */
function measure() {
  const out = [];
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className ? '.' + String(el.className).split(' ').join('.') : '') + ' "' + el.textContent.slice(0, 30) + '"';
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const panels = [...document.querySelectorAll('.topbar, .panel')];
  panels.forEach((el, i) => {
    const box = el.getBoundingClientRect();
    if (!inside(box, view)) out.push('outside the window: ' + name(el));
    for (const other of panels.slice(i + 1)) {
      if (overlap(box, other.getBoundingClientRect())) out.push('overlaps: ' + name(el) + ' and ' + name(other));
    }
  });
  const scrolls = (el) => /(auto|scroll)/.test(getComputedStyle(el).overflowX + getComputedStyle(el).overflowY);
  for (const el of document.querySelectorAll('.topbar button, .topbar select, .panel button, .panel select, .panel input')) {
    if (!el.getClientRects().length || el.closest('[hidden], .visually-hidden')) continue;
    const holder = el.closest('.panel, .topbar');
    let scroller = null;
    for (let p = el.parentElement; p && !scroller; p = p === holder ? null : p.parentElement) if (scrolls(p)) scroller = p;
    if (scroller) continue;
    if (!inside(el.getBoundingClientRect(), holder.getBoundingClientRect())) out.push('cut off by ' + name(holder) + ': ' + name(el));
  }
  for (const el of document.querySelectorAll('button.chord, .node, .step, button.chip, #class-buttons button, #root-buttons button')) {
    const box = el.getBoundingClientRect();
    for (const child of el.querySelectorAll('span, button, select')) {
      if (child.closest('[hidden]') || child.classList.contains('key-label')) continue;
      if (!inside(child.getBoundingClientRect(), box)) out.push('sticks out of ' + name(el) + ': ' + name(child));
    }
  }
  for (const el of document.querySelectorAll('.chord-name, .chord-numeral, .step-chord, .node-chord, .current-chord, .scale-name, #scale-notes, .panel-head h2')) {
    if (el.scrollWidth > el.clientWidth + 1) out.push('text cut: ' + name(el));
  }
  return out;
}

const BOXED = ['class-buttons', 'root-buttons', 'chord-grid', 'chords-panel', 'neighbours-panel', 'outputs-panel', 'next-chord-panel',
  'keys-panel', 'play-keyboard', 'tablature-panel', 'sketchpad-panel', 'add-output', 'play-tablature'];
const boxesOf = (page) => page.evaluate((ids) => Object.fromEntries(ids
  .map((id) => { const r = document.getElementById(id).getBoundingClientRect(); return [id, [r.left, r.top, r.width, r.height]]; })), BOXED);
const rounded = (boxes) => Object.fromEntries(Object.entries(boxes).map(([id, b]) => [id, b.map(Math.round)]));

// The window sizes the editor allows, from its least to its largest, a 16:9 laptop screen
// and a wide, low window.
const SIZES = [[960, 600], [1440, 900], [2560, 1600], [1280, 720], [1920, 700]];

test('the fullest page fits every editor size without overflow, overlaps or cut controls', async (t) => {
  const atSize = {};
  for (const [width, height] of SIZES) {
    await t.test(`${width} x ${height}`, async (t) => {
      const { context, page, errors } = await h.openPage(browser, server.base, {
        viewport: { width, height }, fakePorts: [...PORTS, HOST_PORT], sketchpad: JSON.stringify({ nodes: FULL_NODES })
      });
      t.after(() => context.close());
      await h.hostDispatch(page, 'setMidiOutputs', { midiOutputs: FULL_OUTPUTS });
      await h.hostDispatch(page, 'setTablature', { tablature: FULL_TAB });
      await page.click('#add-output');

      const seen = {};
      // Scales with the longest chord names, the most chords, the most neighbours.
      for (const id of ['c_diatonic', 'cs_harmonic_major', 'gs_harmonic_minor', 'octatonic_1', 'hexatonic_2', 'whole_tone_1', 'cs_acoustic']) {
        await page.selectOption('#scale-select', id);
        const names = await page.$$eval('#chord-grid button[data-chord]', (b) => b.map((x) => x.dataset.chord));
        await page.click(`button[data-chord="${names[names.length - 1]}"]`);
        assert.deepEqual(await page.evaluate(measure), [], id);
        // No scroll bar on the whole page.
        assert.deepEqual(await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]), [width, height], id);
        seen[id] = await boxesOf(page);
        if (id === 'octatonic_1' || id === 'cs_harmonic_major') await h.screenshot(page, `08-full-${id}-${width}x${height}`);
      }
      // Nothing moves when the scale changes.
      const first = Object.values(seen)[0];
      for (const [id, boxes] of Object.entries(seen)) assert.deepEqual(rounded(boxes), rounded(first), id);
      atSize[`${width}x${height}`] = first;
      // Ten tablature steps are in view at once.
      const visible = await page.$$eval('#tablature-list .step', (steps) => {
        const list = document.getElementById('tablature-list').getBoundingClientRect();
        return steps.filter((s) => { const r = s.getBoundingClientRect(); return r.left >= list.left - 0.5 && r.right <= list.right + 0.5; }).length;
      });
      assert.equal(visible, 10);
      // Every output warns (shared channels, the markers' channel, a lost port); the host port's hint keeps to one line.
      assert.equal(await page.$$eval('.output-warning', (w) => w.length), 6);
      assert.match(await page.textContent('[data-warning="4"]'), /scale markers/);
      assert.ok(await page.$eval('#host-port-hint', (el) => el.offsetHeight > 0 && el.offsetHeight < 1.5 * parseFloat(getComputedStyle(el).lineHeight)));
      // Readable sizes: nothing of the page's text below 11 px (before the page is scaled down).
      const small = await page.evaluate(() => [...document.querySelectorAll('body *')]
        .filter((el) => el.childNodes.length && [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) &&
          el.getClientRects().length && !el.closest('.visually-hidden') && parseFloat(getComputedStyle(el).fontSize) < 11)
        .map((el) => el.className + ' ' + el.textContent.slice(0, 20)));
      assert.deepEqual(small, []);
      // A click at the middle of a control reaches that control, also at the bottom of the page.
      const hit = await page.evaluate(() => ['#scale-select', '#add-output', '#next-order', '#play-mode', '#play-low', '#play-tablature', '#clear-node-selection']
        .filter((sel) => {
          const el = document.querySelector(sel);
          const r = el.getBoundingClientRect();
          return !el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
        }));
      assert.deepEqual(hit, [], 'controls a click misses');
      assert.deepEqual(errors, []);
    });
  }

  // Below 1440 x 900 the page is laid out 900 high (and 1440 wide, or wider for a wider
  // window) and scaled as a whole: at 960 x 600 it is the 1440 x 900 page at 2/3, and in
  // the other windows every box has its top and height scaled alike.
  const base = atSize['1440x900'];
  for (const [size, scale, sides] of [['960x600', 2 / 3, [0, 1, 2, 3]], ['1280x720', 0.8, [1, 3]], ['1920x700', 7 / 9, [1, 3]]]) {
    for (const id of BOXED) {
      const want = base[id].map((v) => v * scale);
      assert.ok(sides.every((i) => Math.abs(atSize[size][id][i] - want[i]) <= 1), `${id} at ${size}: ${atSize[size][id]} is not ${want}`);
    }
  }
  // Above it, the chords and the outputs get the room; the strips keep their height.
  const large = atSize['2560x1600'];
  assert.ok(large['chord-grid'][3] > base['chord-grid'][3] + 300, 'the chord grid grows');
  assert.ok(large['outputs-panel'][2] > base['outputs-panel'][2] + 300, 'the outputs grow');
  for (const id of ['keys-panel', 'tablature-panel', 'sketchpad-panel']) assert.equal(Math.round(large[id][3]), Math.round(base[id][3]), id);
});

test('outputs show the notes they play and warn about shared ports and channels', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, { fakePorts: PORTS });
  t.after(() => context.close());
  await page.click('#add-output');
  await page.click('#add-output');
  await page.selectOption('[data-focus="out-1-type"]', 'chord_pitch_classes');
  assert.equal(await page.textContent('[data-range="0"]'), 'plays C4–Bb5');
  assert.equal(await page.textContent('[data-range="1"]'), 'plays C-1–B-1');
  assert.match(await page.textContent('[data-warning="0"]'), /Same port and channel as output 2/);
  assert.match(await page.textContent('[data-warning="1"]'), /Same port and channel as output 1/);
  await page.click('[data-focus="out-1-up"]');
  await page.click('[data-focus="out-1-up"]');
  await page.click('[data-focus="out-1-up"]');
  await page.click('[data-focus="out-1-up"]');
  await page.click('[data-focus="out-1-up"]');
  assert.equal(await page.textContent('[data-range="1"]'), 'plays C4–B4');
  await page.selectOption('[data-focus="out-1-channel"]', { value: '3' });
  assert.equal(await page.$$eval('.output-warning', (w) => w.length), 0);
  // The full port name is one hover away.
  assert.equal(await page.getAttribute('[data-focus="out-0-port"]', 'title'), PORTS[0].name);
});

test('Ctrl+Z and the undo bar take back removals and clearing', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, { fakePorts: PORTS });
  t.after(() => context.close());
  const steps = () => page.$$eval('#tablature-list .step-chord', (s) => s.map((x) => x.textContent));
  for (const chord of ['C', 'Dm', 'G7']) {
    await page.click(`button[data-chord="${chord}"]`);
    await page.click('#add-to-tablature');
    await page.click('#save-node');
  }
  await page.click('#add-output');
  await page.click('[data-focus="step-0-right"]');
  assert.deepEqual(await steps(), ['Dm', 'C', 'G7'], 'steps reorder');

  await h.clearEvents(page);
  await page.click('[data-focus="step-1-remove"]');
  await page.click('[data-focus="node-0-remove"]');
  await page.click('[data-focus="out-0-remove"]');
  await page.click('#clear-tablature');
  assert.deepEqual(await steps(), []);
  assert.equal(await page.isVisible('#undo-bar'), true);
  assert.equal(await page.textContent('#undo-text'), 'Tablature cleared');

  await page.keyboard.press('Control+z');
  assert.deepEqual(await steps(), ['Dm', 'G7']);
  await page.keyboard.press('Control+z');
  assert.equal(await page.$$eval('#outputs-body tr:not(.warning-row)', (r) => r.length), 1);
  await page.click('#undo-button');
  assert.deepEqual(await page.$$eval('#sketchpad-list .node-chord', (n) => n.map((x) => x.textContent)), ['C', 'Dm', 'G7']);
  await page.keyboard.press('Control+z');
  assert.deepEqual(await steps(), ['Dm', 'C', 'G7']);
  assert.equal(await page.isVisible('#undo-bar'), false);

  // Each undo told the host, like the edit it took back.
  const list = await h.events(page);
  const last = (type) => list.filter((e) => e.type === type).pop().detail;
  assert.deepEqual(last('tablatureChanged').tablature.map((s) => s.chordName), ['Dm', 'C', 'G7']);
  assert.equal(last('midiOutputsChanged').midiOutputs.length, 1);
  assert.equal(last('sketchpadNodesChanged').nodes.length, 3);
});

test('in a browser the preview plays the chord and the scale through Web Audio', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, {});
  t.after(() => context.close());
  await page.evaluate(() => {
    window.__tones = [];
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      createOscillator() {
        const osc = super.createOscillator();
        const start = osc.start.bind(osc);
        osc.start = (when) => { window.__tones.push(Math.round(osc.frequency.value * 100) / 100); start(when); };
        return osc;
      }
    };
  });
  await page.click('button[data-chord="Am"]');
  assert.deepEqual(await page.evaluate(() => window.__tones), [], 'silent until asked');
  await page.click('#preview-chord');
  assert.deepEqual(await page.evaluate(() => window.__tones), [440, 523.25, 659.26]);
  await page.evaluate(() => { window.__tones = []; });
  await page.check('#preview-toggle');
  await page.click('button[data-chord="G"]');
  assert.deepEqual(await page.evaluate(() => window.__tones), [392, 493.88, 587.33]);
  await page.evaluate(() => { window.__tones = []; });
  await page.click('#preview-scale');
  assert.equal((await page.evaluate(() => window.__tones)).length, 8);
});

test('inside the plug-in the tempo and preview controls stay hidden and "All notes off" shows', async (t) => {
  const { context, page } = await h.openPage(browser, server.base, { plugin: true });
  t.after(() => context.close());
  assert.equal(await page.isVisible('#tempo-input'), false);
  assert.equal(await page.isVisible('#preview-controls'), false);
  // The plug-in silences its own ports, so the button needs no Web MIDI in the page.
  assert.equal(await page.isVisible('#all-notes-off'), true);
  assert.equal(await page.textContent('#tempo'), '—');
  assert.equal(await page.evaluate(() => localStorage.getItem('overdeckBrowserState')), null);
});
