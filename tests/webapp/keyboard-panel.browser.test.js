'use strict';
// The Keyboard panel: a user sets how the keys play, the page sends the
// whole settings to the host, shows the host's restore without answering
// it, and shows what each key plays in the current scale.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness.js');

const DEFAULTS = { mode: 'off', inputChannel: 0, outputChannel: 0, low: 0, high: 127, size: 'triads', snap: 'nearest', markers: true, followTransport: false };
const KEYS = ['mode', 'inputChannel', 'outputChannel', 'low', 'high', 'size', 'snap', 'markers', 'followTransport'];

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

// Runs in the page, now and before the page's scripts on a reload.
function recordPlaySettings() {
  window.__play = [];
  window.addEventListener('playSettingsChanged', (e) => window.__play.push(JSON.parse(JSON.stringify(e.detail))));
}

async function open(options) {
  const opened = await h.openPage(browser, server.base, options);
  await opened.page.addInitScript(recordPlaySettings);
  await opened.page.evaluate(recordPlaySettings);
  return opened;
}

/** The play settings the page sent since the last call. */
const sent = (page) => page.evaluate(() => window.__play.splice(0));

/** What the panel's controls show. */
const shown = (page) => page.evaluate(() => {
  const value = (id) => document.getElementById(id).value;
  return {
    mode: value('play-mode'),
    inputChannel: Number(value('play-input')),
    outputChannel: Number(value('play-output')),
    low: value('play-low'),
    high: value('play-high'),
    size: value('play-size'),
    snap: value('play-snap'),
    markers: document.getElementById('play-markers').checked,
    followTransport: document.getElementById('follow-transport').checked
  };
});

/** Each key from C3 up: its note, its label and how it plays. */
const keys = (page) => page.$$eval('#play-keyboard .key', (els) => els.map((el) => ({
  note: Number(el.dataset.note),
  white: el.classList.contains('white'),
  label: el.textContent,
  silent: el.classList.contains('plays-silent'),
  inChord: el.classList.contains('in-chord'),
  first: el.classList.contains('first-degree')
})).sort((a, b) => a.note - b.note));
const whiteLabels = async (page) => (await keys(page)).filter((k) => k.white).map((k) => k.label);

/** The shape the host's play settings watcher forwards. */
function checkPlaySettings(d) {
  assert.deepEqual(Object.keys(d), KEYS);
  assert.ok(['off', 'chords', 'scale'].includes(d.mode));
  for (const k of ['inputChannel', 'outputChannel']) assert.ok(Number.isInteger(d[k]) && d[k] >= 0 && d[k] <= 16, k);
  for (const k of ['low', 'high']) assert.ok(Number.isInteger(d[k]) && d[k] >= 0 && d[k] <= 127, k);
  assert.ok(d.low <= d.high);
  assert.ok(['triads', 'sevenths'].includes(d.size));
  assert.ok(['nearest', 'up', 'down', 'drop'].includes(d.snap));
  assert.equal(typeof d.markers, 'boolean');
  assert.equal(typeof d.followTransport, 'boolean');
}

test('a user sets how the keys play', async (t) => {
  const { context, page, errors } = await open({});
  t.after(() => context.close());
  const all = [];
  const take = async () => { const list = await sent(page); all.push(...list); return list; };

  await t.test('the panel starts off, with the defaults, and every key plays as it is', async () => {
    assert.deepEqual(await shown(page), { ...DEFAULTS, low: 'C-1', high: 'G9' });
    const list = await keys(page);
    assert.deepEqual([list.length, list.filter((k) => k.white).length, list[0].note, list[list.length - 1].note], [24, 14, 48, 71]);
    assert.ok(list.every((k) => k.label === ''));
    assert.match(await page.getAttribute('#play-keyboard', 'aria-label'), /plays as it is/);
  });

  await t.test('each control sends the whole settings once', async () => {
    let want = { ...DEFAULTS };
    const steps = [
      ['mode', () => page.selectOption('#play-mode', 'chords'), { mode: 'chords' }],
      ['input channel', () => page.selectOption('#play-input', '10'), { inputChannel: 10 }],
      ['output channel', () => page.selectOption('#play-output', '3'), { outputChannel: 3 }],
      ['lowest key, typed and entered', async () => { await page.fill('#play-low', 'c3'); await page.press('#play-low', 'Enter'); }, { low: 48 }],
      ['highest key, typed and left', async () => { await page.fill('#play-high', 'C6'); await page.press('#play-high', 'Tab'); }, { high: 84 }],
      ['chord size', () => page.selectOption('#play-size', 'sevenths'), { size: 'sevenths' }],
      ['snap', () => page.selectOption('#play-snap', 'up'), { snap: 'up' }],
      ['markers', () => page.uncheck('#play-markers'), { markers: false }]
    ];
    for (const [name, act, change] of steps) {
      await act();
      want = { ...want, ...change };
      assert.deepEqual(await take(), [want], name);
    }
    assert.deepEqual(await shown(page), { ...want, low: 'C3', high: 'C6' }, 'typed notes are shown as note names');
  });

  await t.test('a range typed upside down is turned round; a note that is none changes nothing', async () => {
    await page.fill('#play-low', 'C7');
    await page.press('#play-low', 'Enter');
    const [swapped] = await take();
    assert.deepEqual([swapped.low, swapped.high], [84, 96]);
    assert.deepEqual([await page.inputValue('#play-low'), await page.inputValue('#play-high')], ['C6', 'C7']);

    for (const text of ['H2', 'G#9', '200', '', 'C6']) {
      await page.fill('#play-low', text);
      await page.press('#play-low', 'Enter');
      assert.deepEqual(await take(), [], JSON.stringify(text));
      assert.equal(await page.inputValue('#play-low'), 'C6', JSON.stringify(text));
    }
    await page.waitForFunction(() => /Not a note/.test(document.getElementById('announcer').textContent));
    // Escape gives up an entry.
    await page.fill('#play-high', 'D2');
    await page.press('#play-high', 'Escape');
    assert.equal(await page.inputValue('#play-high'), 'C7');
    await page.fill('#play-low', 'C3');
    await page.press('#play-low', 'Enter');
    await page.fill('#play-high', 'B4');
    await page.press('#play-high', 'Enter');
    const list = await take();
    assert.deepEqual(list.map((d) => [d.low, d.high]), [[48, 96], [48, 71]]);
  });

  await t.test('in chords mode the white keys show the scale\'s chords from C4 and follow the scale', async () => {
    await page.selectOption('#play-size', 'triads');
    await take();
    const cycle = ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim'];
    assert.deepEqual(await whiteLabels(page), [...cycle, ...cycle]);
    const list = await keys(page);
    assert.ok(list.filter((k) => !k.white).every((k) => k.silent && k.label === ''), 'black keys are silent');
    assert.deepEqual(list.filter((k) => k.first).map((k) => k.note), [60]);

    await page.selectOption('#scale-select', 'a_harmonic_minor');
    const minor = ['Am', 'Bdim', 'Caug', 'Dm', 'E', 'F', 'G#dim'];
    assert.deepEqual(await whiteLabels(page), [...minor, ...minor]);
    await page.selectOption('#play-size', 'sevenths');
    const sevenths = ['AmMaj7', 'Bm7b5', 'Cmaj7#5', 'Dm7', 'E7', 'Fmaj7', 'G#dim7'];
    assert.deepEqual(await whiteLabels(page), [...sevenths, ...sevenths]);

    // Eight degrees: C3 is seven white keys below C4, one degree past the first.
    await page.selectOption('#scale-select', 'octatonic_1');
    await page.selectOption('#play-size', 'triads');
    assert.deepEqual(await whiteLabels(page),
      ['C#dim', 'Eb', 'Edim', 'F#', 'Gdim', 'A', 'A#dim', 'C', 'C#dim', 'Eb', 'Edim', 'F#', 'Gdim', 'A']);
    assert.match(await page.getAttribute('#play-keyboard', 'aria-label'), /^Keys to chords in Octatonic 1: C3 plays C#dim \(♭ii°\), C#3 is silent/);

    // A scale change is no play settings change.
    assert.deepEqual((await take()).map((d) => d.size), ['sevenths', 'triads']);
  });

  await t.test('keys outside the range are left alone, and the current chord is marked', async () => {
    await page.selectOption('#scale-select', 'c_diatonic');
    await page.fill('#play-low', 'C4');
    await page.press('#play-low', 'Enter');
    assert.deepEqual(await whiteLabels(page), ['', '', '', '', '', '', '', 'C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim']);
    assert.ok((await keys(page)).filter((k) => k.note < 60).every((k) => !k.silent), 'black keys below the range play');
    await page.click('button[data-chord="Dm"]');
    assert.deepEqual((await keys(page)).filter((k) => k.inChord).map((k) => k.note), [62]);
    await take();
  });

  await t.test('under scale lock each key shows the note it plays', async () => {
    await page.selectOption('#scale-select', 'a_harmonic_minor');
    await page.fill('#play-low', 'C3');
    await page.press('#play-low', 'Enter');
    assert.deepEqual((await take()).map((d) => d.low), [48]);
    await page.selectOption('#play-mode', 'scale');
    await page.selectOption('#play-snap', 'nearest');
    const label = async (note) => (await keys(page)).find((k) => k.note === note).label;
    assert.deepEqual([await label(61), await label(63), await label(67), await label(69), await label(70)], ['→C', '→D', '→G#', 'A', '→A']);
    await page.selectOption('#play-snap', 'up');
    assert.deepEqual([await label(61), await label(67)], ['→D', '→G#']);
    await page.selectOption('#play-snap', 'drop');
    const dropped = (await keys(page)).filter((k) => k.silent).map((k) => k.note);
    assert.deepEqual(dropped, [49, 51, 54, 55, 58, 61, 63, 66, 67, 70], 'the keys outside A harmonic minor');
    assert.deepEqual((await take()).map((d) => [d.mode, d.snap]), [['scale', 'up'], ['scale', 'nearest'], ['scale', 'up'], ['scale', 'drop']]);
    await page.locator('#keys-panel').screenshot({ path: path.join(h.SHOT_DIR, '10-keyboard-panel-scale.png') });
  });

  await t.test('a reload keeps the settings and sends none', async () => {
    await page.selectOption('#play-mode', 'chords');
    await page.selectOption('#scale-select', 'c_diatonic');
    const [last] = (await take()).slice(-1);
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    assert.deepEqual(await sent(page), []);
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('overdeckBrowserState'))).playSettings, last);
    assert.deepEqual(await shown(page), { ...last, low: 'C3', high: 'B4' });
    assert.deepEqual(await whiteLabels(page), ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim', 'C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim']);
    await h.screenshot(page, '10-keyboard-chords');
    await page.locator('#keys-panel').screenshot({ path: path.join(h.SHOT_DIR, '10-keyboard-panel-chords.png') });
  });

  await t.test('stored settings are read like any untrusted input', async () => {
    await page.evaluate(() => {
      const saved = JSON.parse(localStorage.getItem('overdeckBrowserState'));
      saved.playSettings = { mode: '<b>x</b>', inputChannel: 99, low: 100, high: 20, size: 'sevenths', markers: 'no' };
      localStorage.setItem('overdeckBrowserState', JSON.stringify(saved));
    });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    assert.deepEqual(await shown(page), { ...DEFAULTS, low: 'Ab0', high: 'E7', size: 'sevenths' });
    assert.deepEqual(await sent(page), []);
  });

  await t.test('every settings event had the shape the host reads, and nothing failed', () => {
    assert.ok(all.length > 10);
    for (const d of all) checkPlaySettings(d);
    assert.deepEqual(errors, []);
  });
});

test('the host restores the settings, and its watcher forwards the user\'s', async (t) => {
  const { context, page, errors } = await open({ plugin: true });
  t.after(() => context.close());
  // The plug-in's message handler, and its watcher injected twice as a reloaded editor may do.
  await page.evaluate(() => {
    window.__posted = [];
    window.webkit = { messageHandlers: { playSettingsChanged: { postMessage: (m) => window.__posted.push(m) } } };
  });
  await h.injectPageScript(page, 'play-settings-watcher');
  await h.injectPageScript(page, 'play-settings-watcher');
  const posted = () => page.evaluate(() => window.__posted.splice(0));
  /** Injects the restore with a saved text and returns everything the page sent for it. */
  const restore = async (text) => {
    await h.clearEvents(page);
    await h.injectPageScript(page, 'play-settings-restore', text);
    return { play: await sent(page), events: await h.events(page), posted: await posted() };
  };
  const quiet = { play: [], events: [], posted: [] };

  await t.test('a restore is shown and not answered', async () => {
    const saved = { mode: 'scale', inputChannel: 2, outputChannel: 16, low: 36, high: 96, size: 'sevenths', snap: 'down', markers: false, followTransport: true };
    assert.deepEqual(await restore(JSON.stringify(saved)), quiet);
    assert.deepEqual(await shown(page), { ...saved, low: 'C2', high: 'C7' });
    assert.equal((await keys(page)).find((k) => k.note === 61).label, '→C', 'C#3 snaps down to C in C diatonic');
  });

  await t.test('a restore with bad fields is shown field by field, its range turned round, and not answered', async () => {
    const saved = { mode: 'loud', inputChannel: 17, outputChannel: -1, low: 90, high: 30, size: 7, snap: 'sideways', markers: 'yes', extra: '<img src=x onerror="window.__pwned=1">' };
    assert.deepEqual(await restore(JSON.stringify(saved)), quiet);
    assert.deepEqual(await shown(page), { ...DEFAULTS, low: 'F#1', high: 'F#6' });
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  await t.test('a restore that is no settings object changes nothing', async () => {
    await restore(JSON.stringify({ mode: 'chords', low: 48, high: 71 }));
    const before = await shown(page);
    for (const text of ['"chords"', '[{"mode":"scale"}]', 'null', '7', '{not json']) {
      assert.deepEqual(await restore(text), quiet, text);
      assert.deepEqual(await shown(page), before, text);
    }
    assert.deepEqual(errors.filter((e) => !/Error restoring play settings/.test(e)), []);
  });

  await t.test('a user change after a restore sends the whole settings, and the watcher posts it once', async () => {
    await page.selectOption('#play-output', '5');
    const want = { ...DEFAULTS, mode: 'chords', low: 48, high: 71, outputChannel: 5 };
    assert.deepEqual(await sent(page), [want]);
    assert.deepEqual(await posted(), [JSON.stringify(want)]);
    assert.deepEqual(await whiteLabels(page), ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim', 'C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim']);
    // Inside the plug-in the host keeps the settings, not the page.
    assert.equal(await page.evaluate(() => localStorage.getItem('overdeckBrowserState')), null);
  });
});
