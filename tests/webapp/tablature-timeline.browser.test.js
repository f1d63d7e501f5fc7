'use strict';
// The tablature beside the host's transport: the follow switch in the play
// settings, the step under the host's play head, and the export of the
// steps as a MIDI file through the plug-in.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness.js');

const PORTS = [{ id: 'port-a', name: 'Loopback A' }];
const TAB = [
  { scaleId: 'c_diatonic', chordName: 'Dm', beats: 2 },
  { scaleId: 'a_harmonic_minor', chordName: 'E7', beats: 4 },
  { scaleId: 'c_diatonic', chordName: 'C', beats: 4 }
];
const VOICING_OUTPUT = { type: 'current_chord_original_voicing', outputPortId: 'port-a', channel: 2, octave: 0 };
// Events this file reads besides the harness's own list.
const MORE_EVENTS = ['playSettingsChanged', 'exportMidi', 'openExportFolder'];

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

async function open(options) {
  const opened = await h.openPage(browser, server.base, { pendingTablature: TAB, ...options });
  await opened.page.evaluate((names) => {
    for (const name of names) {
      window.addEventListener(name, (e) => window.__events.push({ type: name, detail: JSON.parse(JSON.stringify(e.detail)) }));
    }
  }, MORE_EVENTS);
  return opened;
}

async function push(page, type, detail) {
  await h.clearEvents(page);
  await h.hostDispatch(page, type, detail);
  await page.waitForTimeout(100);
  return h.events(page);
}

const types = (list) => list.map((e) => e.type);
const sentMidi = (page) => page.evaluate(() => window.__sent.splice(0));
const highlighted = (page) => page.$$eval('#tablature-list .step', (steps) => steps
  .map((s, i) => (s.classList.contains('playing') && s.querySelector('.step-recall').getAttribute('aria-current') === 'step' ? i : -1))
  .filter((i) => i >= 0));
const shownScaleAndChord = (page) => page.evaluate(() => [
  document.getElementById('scale-name').textContent,
  (document.querySelector('#current-chord strong') || { textContent: '' }).textContent
]);

async function shot(locator, name) {
  fs.mkdirSync(h.SHOT_DIR, { recursive: true });
  await locator.screenshot({ path: path.join(h.SHOT_DIR, name + '.png') });
}

test('following the host\'s transport', async (t) => {
  const { context, page, errors } = await open({ fakePorts: PORTS });
  t.after(() => context.close());
  await h.hostDispatch(page, 'setMidiOutputs', { midiOutputs: [VOICING_OUTPUT] });
  await page.waitForTimeout(300); // the page connects to its MIDI ports

  await t.test('off: the page plays the steps itself, and the host\'s steps are not shown', async () => {
    assert.equal(await page.isChecked('#follow-transport'), false);
    assert.equal(await page.isHidden('#follow-note'), true);
    assert.deepEqual(await push(page, 'setTimelineStep', { step: 1, scale: 'a_harmonic_minor', chordName: 'E7' }), []);
    assert.deepEqual(await highlighted(page), []);

    await h.clearEvents(page);
    await sentMidi(page);
    await page.click('#play-tablature');
    assert.deepEqual(await highlighted(page), [0]);
    assert.ok(types(await h.events(page)).includes('chordChanged'));
    assert.ok((await sentMidi(page)).length > 0, 'the page plays its own outputs');
    await page.click('#play-tablature');
    assert.deepEqual(await highlighted(page), []);
  });

  await t.test('the switch sends the whole play settings with followTransport and turns off the page\'s Play', async () => {
    await page.selectOption('#play-mode', 'chords');
    await h.clearEvents(page);
    await page.click('#follow-transport');
    const sent = await h.events(page);
    assert.deepEqual(types(sent), ['playSettingsChanged']);
    assert.deepEqual(sent[0].detail, {
      mode: 'chords', inputChannel: 0, outputChannel: 0, low: 0, high: 127, size: 'triads', snap: 'nearest', markers: true,
      followTransport: true
    });
    assert.equal(await page.isDisabled('#play-tablature'), true);
    assert.equal(await page.isVisible('#follow-note'), true);
    assert.equal(await page.getAttribute('#follow-transport', 'role'), 'switch');

    // A later keyboard change keeps the switch's field.
    await h.clearEvents(page);
    await page.selectOption('#play-size', 'sevenths');
    assert.equal((await h.events(page))[0].detail.followTransport, true);
  });

  await t.test('a step from the host is marked and its scale and chord made current, answering nothing and playing nothing', async () => {
    await sentMidi(page);
    assert.deepEqual(await push(page, 'setTimelineStep', { step: 1, scale: 'a_harmonic_minor', chordName: 'E7' }), []);
    assert.deepEqual(await highlighted(page), [1]);
    const [scale, chord] = await shownScaleAndChord(page);
    assert.equal(scale, 'A Harmonic Minor');
    assert.equal(chord, 'E7');
    assert.equal(await page.inputValue('#scale-select'), 'a_harmonic_minor');
    assert.deepEqual(await sentMidi(page), [], 'the page\'s own outputs stay silent');
    await shot(page.locator('#tablature-panel'), 'timeline-step-highlighted');
    await h.screenshot(page, 'timeline-follow-on');

    assert.deepEqual(await push(page, 'setTimelineStep', { step: 2, scale: 'c_diatonic', chordName: 'C' }), []);
    assert.deepEqual(await highlighted(page), [2]);
    assert.deepEqual((await shownScaleAndChord(page))[0], 'C Diatonic');
  });

  await t.test('hostile steps are ignored', async () => {
    await page.evaluate(() => { window.__pwned = undefined; });
    const before = await shownScaleAndChord(page);
    const hostile = [
      null, [], 'step', { step: '1', scale: 'c_diatonic', chordName: 'C' }, { step: 1.5, scale: 'c_diatonic', chordName: 'C' },
      { step: 64, scale: 'c_diatonic', chordName: 'C' }, { step: -2 }, { step: 0, scale: 'c_lydian', chordName: 'C' },
      { step: 0, scale: '<img src=x onerror="window.__pwned=1">', chordName: 'C' },
      { step: 0, scale: 'c_diatonic', chordName: 7 }, { step: 0, scale: 'c_diatonic', chordName: 'C'.repeat(65) },
      { step: 0, scale: { id: 'c_diatonic' }, chordName: 'C' }
    ];
    for (const detail of hostile) {
      assert.deepEqual(await push(page, 'setTimelineStep', detail), [], JSON.stringify(detail));
      assert.deepEqual(await highlighted(page), [2], JSON.stringify(detail));
    }
    assert.deepEqual(await shownScaleAndChord(page), before);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  });

  await t.test('step -1 clears the mark and leaves the scale and chord', async () => {
    const before = await shownScaleAndChord(page);
    assert.deepEqual(await push(page, 'setTimelineStep', { step: -1, scale: '', chordName: '' }), []);
    assert.deepEqual(await highlighted(page), []);
    assert.deepEqual(await shownScaleAndChord(page), before);
  });

  await t.test('switched off, the page\'s Play is back and sends the settings once more', async () => {
    await push(page, 'setTimelineStep', { step: 0, scale: 'c_diatonic', chordName: 'Dm' });
    await h.clearEvents(page);
    await page.click('#follow-transport');
    const sent = await h.events(page);
    assert.deepEqual(types(sent), ['playSettingsChanged']);
    assert.equal(sent[0].detail.followTransport, false);
    assert.deepEqual(await highlighted(page), []);
    assert.equal(await page.isEnabled('#play-tablature'), true);
    assert.equal(await page.isHidden('#follow-note'), true);
  });

  await t.test('in a browser the export says it needs the plug-in', async () => {
    await page.click('#open-export');
    assert.equal(await page.isVisible('#export-dialog'), true);
    assert.equal(await page.isDisabled('#export-midi'), true);
    assert.match(await page.textContent('#export-hint'), /needs the plug-in/);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#export-dialog'), true);
  });

  await t.test('nothing failed', () => {
    assert.deepEqual(errors, []);
  });
});

test('the host restores the switch without an answer', async (t) => {
  const { context, page, errors } = await open({ plugin: true });
  t.after(() => context.close());
  await h.clearEvents(page);
  await h.injectPageScript(page, 'play-settings-restore', JSON.stringify({ mode: 'scale', followTransport: true }));
  await page.waitForTimeout(100);
  assert.deepEqual(await h.events(page), []);
  assert.equal(await page.isChecked('#follow-transport'), true);
  assert.equal(await page.isDisabled('#play-tablature'), true);

  await h.injectPageScript(page, 'play-settings-restore', JSON.stringify({ mode: 'scale', followTransport: 'yes' }));
  assert.equal(await page.isChecked('#follow-transport'), false);
  assert.deepEqual(await h.events(page), []);
  assert.deepEqual(errors, []);
});

test('exporting the tablature through the plug-in', async (t) => {
  const { context, page, errors } = await open({ plugin: true });
  t.after(() => context.close());
  const announced = () => page.waitForFunction(() => document.getElementById('announcer').textContent !== '')
    .then(() => page.textContent('#announcer'));

  await t.test('the dialog starts with the plug-in\'s folder and the default name', async () => {
    assert.deepEqual(await push(page, 'setExportFolder', { folder: '/home/ana/Music/Overdeck' }), []);
    await page.click('#open-export');
    assert.equal(await page.inputValue('#export-folder'), '/home/ana/Music/Overdeck');
    assert.equal(await page.inputValue('#export-name'), 'progression');
    assert.equal(await page.isEnabled('#export-midi'), true);
    assert.equal(await page.isHidden('#export-hint'), true);
    const focused = await page.evaluate(() => document.activeElement.id);
    assert.equal(focused, 'export-name');

    for (const bad of [{ folder: 'Music' }, { folder: 7 }, null, { folder: '/' + 'd'.repeat(5000) }]) {
      assert.deepEqual(await push(page, 'setExportFolder', bad), []);
    }
    assert.equal(await page.inputValue('#export-folder'), '/home/ana/Music/Overdeck');

    // The project's last export name comes with the folder; a name it could not take does not.
    await push(page, 'setExportFolder', { folder: '/home/ana/Music/Overdeck', fileName: 'chorus.mid' });
    assert.equal(await page.inputValue('#export-name'), 'chorus.mid');
    await push(page, 'setExportFolder', { folder: '/home/ana/Music/Overdeck', fileName: '../x' });
    assert.equal(await page.inputValue('#export-name'), 'progression');
  });

  await t.test('Export sends the fields, waits, and shows the path with Open folder', async () => {
    await page.fill('#export-name', '  verse  ');
    await h.clearEvents(page);
    await page.click('#export-midi');
    assert.deepEqual(await h.events(page), [{ type: 'exportMidi', detail: { folder: '/home/ana/Music/Overdeck', fileName: 'verse' } }]);
    assert.equal(await page.isDisabled('#export-midi'), true);
    assert.equal(await page.textContent('#export-message'), 'Exporting…');

    await h.hostDispatch(page, 'midiExported', {
      ok: true, path: '/home/ana/Music/Overdeck/verse.mid', folder: '/home/ana/Music/Overdeck', message: ''
    });
    assert.equal(await announced(), 'MIDI file saved as /home/ana/Music/Overdeck/verse.mid');
    assert.equal(await page.textContent('#export-path'), '/home/ana/Music/Overdeck/verse.mid');
    assert.equal(await page.isVisible('#open-export-folder'), true);
    assert.equal(await page.isHidden('#export-message'), true);
    assert.equal(await page.isEnabled('#export-midi'), true);
    await shot(page.locator('.export-dialog'), 'export-saved');

    await h.clearEvents(page);
    await page.click('#open-export-folder');
    assert.deepEqual(await h.events(page), [{ type: 'openExportFolder', detail: { folder: '/home/ana/Music/Overdeck' } }]);
  });

  await t.test('a folder the desktop could not open is said in the page', async () => {
    await page.evaluate(() => { document.getElementById('announcer').textContent = ''; });
    await h.hostDispatch(page, 'exportFolderOpened', { ok: false, folder: '/home/ana/Music/Overdeck', message: 'No file manager could be started.' });
    assert.equal(await announced(), 'No file manager could be started.');
    assert.equal(await page.textContent('#export-message'), 'No file manager could be started.');
  });

  await t.test('a failed export shows what to do, and hostile answers are ignored', async () => {
    const message = 'The disk is full: the MIDI file did not fit into "/home/ana/Music/Overdeck". Free some space on that disk, or choose a folder on another disk.';
    await page.fill('#export-folder', '/mnt/full');
    await page.click('#export-midi');
    await page.evaluate(() => { document.getElementById('announcer').textContent = ''; });
    await h.hostDispatch(page, 'midiExported', { ok: false, path: '/mnt/full/verse.mid', folder: '/mnt/full', message });
    assert.equal(await announced(), message);
    assert.equal(await page.textContent('#export-message'), message);
    assert.equal(await page.getAttribute('#export-message', 'class'), 'failed');
    assert.equal(await page.isHidden('#export-saved'), true);
    await shot(page.locator('.export-dialog'), 'export-failed');

    // Nothing waits for an answer now: one that cannot be read changes nothing.
    const hostile = [
      null, [], { ok: 'yes', path: '/x.mid' }, { ok: true, message: '' }, { ok: true, path: 5, message: '' },
      { ok: false, message: '' }, { ok: false, message: { text: 'x' } },
      { ok: true, path: '<img src=x onerror="window.__pwned=1">', folder: 7, message: '' }
    ];
    for (const detail of hostile) {
      assert.deepEqual(await push(page, 'midiExported', detail), [], JSON.stringify(detail));
      assert.equal(await page.textContent('#export-message'), message, JSON.stringify(detail));
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // The folder the user typed stays when the plug-in names its default again.
    await push(page, 'setExportFolder', { folder: '/home/ana/Music/Overdeck' });
    assert.equal(await page.inputValue('#export-folder'), '/mnt/full');
  });

  await t.test('any answer ends the wait: a long one is cut, one that cannot be read says so', async () => {
    await page.fill('#export-folder', '/' + 'd'.repeat(4000));
    await page.click('#export-midi');
    assert.equal(await page.textContent('#export-message'), 'Exporting…');
    const long = 'The folder "/' + 'd'.repeat(4000) + '" does not exist. Create it, or choose another folder.';
    await h.hostDispatch(page, 'midiExported', { ok: false, path: '', folder: '/' + 'd'.repeat(4000), message: long, taken: false, freeName: '' });
    assert.equal(await page.isEnabled('#export-midi'), true);
    const shown = await page.textContent('#export-message');
    assert.equal(shown.length, 2000);
    assert.equal(shown, long.slice(0, 1999) + '…');

    for (const garbage of [null, { ok: 'no' }, { ok: true, path: 7, message: '' }]) {
      await page.click('#export-midi');
      assert.equal(await page.textContent('#export-message'), 'Exporting…');
      await h.hostDispatch(page, 'midiExported', garbage);
      assert.equal(await page.isEnabled('#export-midi'), true, JSON.stringify(garbage));
      assert.match(await page.textContent('#export-message'), /could not be read/, JSON.stringify(garbage));
    }
    await page.fill('#export-folder', '/home/ana/Music/Overdeck');
  });

  await t.test('a name that is taken is replaced only when the user says so, or the free name is taken', async () => {
    const folder = '/home/ana/Music/Overdeck';
    const taken = {
      ok: false, path: folder + '/verse.mid', folder, taken: true, freeName: 'verse-2.mid',
      message: '"verse.mid" is already in "' + folder + '". Replace it, or save as "verse-2.mid".'
    };
    await page.fill('#export-name', 'verse');
    await page.click('#export-midi');
    await h.hostDispatch(page, 'midiExported', taken);
    assert.equal(await page.textContent('#export-message'), taken.message);
    assert.equal(await page.isVisible('#export-replace'), true);
    assert.equal(await page.textContent('#export-free-name'), 'Save as verse-2.mid');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'export-free-name');
    await shot(page.locator('.export-dialog'), 'export-taken');

    await h.clearEvents(page);
    await page.click('#export-replace');
    assert.deepEqual(await h.events(page), [{ type: 'exportMidi', detail: { folder, fileName: 'verse', replace: true } }]);
    assert.equal(await page.isHidden('#export-taken'), true, 'no second choice while the first is on its way');

    await h.hostDispatch(page, 'midiExported', taken);
    await h.clearEvents(page);
    await page.click('#export-free-name');
    assert.deepEqual(await h.events(page), [{ type: 'exportMidi', detail: { folder, fileName: 'verse-2.mid' } }]);
    assert.equal(await page.inputValue('#export-name'), 'verse-2.mid');
    await h.hostDispatch(page, 'midiExported', { ok: true, path: folder + '/verse-2.mid', folder, message: '' });
    assert.equal(await page.textContent('#export-path'), folder + '/verse-2.mid');
    assert.equal(await page.isHidden('#export-taken'), true);

    // Without a free name only "Replace it" is offered; the user may also type another name.
    await page.click('#export-midi');
    await h.hostDispatch(page, 'midiExported', { ...taken, freeName: '' });
    assert.equal(await page.isVisible('#export-replace'), true);
    assert.equal(await page.isHidden('#export-free-name'), true);
  });

  await t.test('a name the plug-in could not take is caught before anything is sent', async () => {
    for (const name of ['', '   ', 'a/b', 'é'.repeat(101)]) {
      await page.fill('#export-name', name);
      await h.clearEvents(page);
      await page.click('#export-midi');
      assert.deepEqual(await h.events(page), [], JSON.stringify(name));
      assert.equal(await page.getAttribute('#export-message', 'class'), 'failed');
    }
  });

  await t.test('the dialog keeps the focus and gives it back when it closes', async () => {
    await page.focus('#close-export');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('export-dialog').contains(document.activeElement)), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#export-dialog'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'open-export');
  });

  await t.test('an empty tablature cannot be exported', async () => {
    await h.hostDispatch(page, 'setTablature', { tablature: [] });
    await page.click('#open-export');
    assert.equal(await page.isDisabled('#export-midi'), true);
    assert.match(await page.textContent('#export-hint'), /empty/);
    await page.click('#close-export');
  });

  await t.test('nothing failed', () => {
    assert.deepEqual(errors, []);
  });
});
