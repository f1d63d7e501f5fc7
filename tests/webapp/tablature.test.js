'use strict';
// What the page reads from the host's timeline and export pushes, and the
// export it asks for: pure functions of the tablature module.
const test = require('node:test');
const assert = require('node:assert/strict');
const T = require('../../webapp/tablature.js');

test('a timeline step from the host', () => {
  const good = [
    [{ step: -1 }, { step: -1, scale: '', chordName: '' }],
    [{ step: -1, scale: 'junk', chordName: 5 }, { step: -1, scale: '', chordName: '' }],
    [{ step: 0, scale: 'a_harmonic_minor', chordName: 'E7' }, { step: 0, scale: 'a_harmonic_minor', chordName: 'E7' }],
    [{ step: 63, scale: '', chordName: '' }, { step: 63, scale: '', chordName: '' }],
    [{ step: 2, scale: 'octatonic_1', chordName: 'C' + 'x'.repeat(63) }, { step: 2, scale: 'octatonic_1', chordName: 'C' + 'x'.repeat(63) }]
  ];
  for (const [detail, read] of good) assert.deepEqual(T.readTimelineStep(detail), read, JSON.stringify(detail));

  const bad = [
    undefined, null, 3, 'step', [], [{ step: 0 }], {}, { step: '0' }, { step: 0.5 }, { step: -2 }, { step: 64 }, { step: NaN },
    { step: 0, scale: 'c_lydian', chordName: 'C' }, { step: 0, scale: 'c_diatonic' }, { step: 0, scale: 'c_diatonic', chordName: null },
    { step: 0, scale: 'c_diatonic', chordName: 'x'.repeat(65) }, { step: 0, scale: ['c_diatonic'], chordName: 'C' }
  ];
  for (const detail of bad) assert.equal(T.readTimelineStep(detail), null, JSON.stringify(detail));
});

test('the export the page asks for', () => {
  assert.deepEqual(T.exportRequest(' /home/a/Music ', '  verse '), { folder: '/home/a/Music', fileName: 'verse' });
  assert.deepEqual(T.exportRequest('', 'x'), { folder: '', fileName: 'x' }, 'an empty folder leaves the choice to the plug-in');
  assert.deepEqual(T.exportRequest('/m', 'é'.repeat(100)), { folder: '/m', fileName: 'é'.repeat(100) });
  assert.deepEqual(T.exportRequest('/m', 'verse', true), { folder: '/m', fileName: 'verse', replace: true }, 'replacing only when chosen');
  assert.deepEqual(T.exportRequest('/m', 'verse', 'yes'), { folder: '/m', fileName: 'verse' });
  const problems = [
    [['/m', ''], /Type a file name/], [['/m', '  '], /Type a file name/], [['/m', undefined], /Type a file name/],
    [['/m', 'a/b'], /may not hold a \//], [['/m', 'é'.repeat(101)], /too long/], [['/' + 'd'.repeat(4096), 'x'], /too long/]
  ];
  for (const [[folder, name], says] of problems) assert.match(T.exportRequest(folder, name).problem, says, String(name));
});

test('the plug-in\'s answers to an export', async (t) => {
  await t.test('midiExported', () => {
    const plain = { taken: false, freeName: '' };
    const saved = { ok: true, path: '/m/a.mid', folder: '/m', message: '' };
    assert.deepEqual(T.readExportResult(saved), { ...saved, ...plain });
    const failed = { ok: false, path: '', folder: '/m', message: 'The disk is full.' };
    assert.deepEqual(T.readExportResult(failed), { ...failed, ...plain });
    assert.deepEqual(T.readExportResult({ ok: false, message: 'No.' }), { ok: false, path: '', folder: '', message: 'No.', ...plain });

    const taken = { ok: false, path: '/m/a.mid', folder: '/m', message: '"a.mid" is already in "/m".', taken: true, freeName: 'a-2.mid' };
    assert.deepEqual(T.readExportResult(taken), taken);
    for (const freeName of ['', '../x.mid', 'a/b.mid', ' a.mid', 'a\n.mid', 7, 'x'.repeat(205)]) {
      assert.deepEqual(T.readExportResult({ ...taken, freeName }), { ...taken, freeName: '' }, JSON.stringify(freeName).slice(0, 40));
    }
    assert.deepEqual(T.readExportResult({ ...saved, taken: true, freeName: 'a-2.mid' }), { ...saved, ...plain }, 'a saved file was not taken');

    // A message of any length is an answer: cut, never refused.
    const long = T.readExportResult({ ok: false, path: '', folder: '/m', message: 'x'.repeat(9000) });
    assert.equal(long.message.length, T.MAX_MESSAGE_LENGTH);
    assert.equal(long.message.slice(-1), '…');

    for (const bad of [null, [], {}, { ok: 'true', path: '/m/a.mid', message: '' }, { ok: true, path: '', message: '' },
      { ok: true, path: '/m/a.mid' }, { ok: false, message: '' }, { ok: false, message: ['x'] },
      { ok: true, path: 7, message: '' }, { ok: true, path: '/a.mid', folder: {}, message: '' }, { ok: true, path: '/' + 'p'.repeat(8192), message: '' }]) {
      assert.equal(T.readExportResult(bad), null, JSON.stringify(bad).slice(0, 80));
    }
  });

  await t.test('exportFolderOpened and setExportFolder', () => {
    assert.deepEqual(T.readFolderOpened({ ok: false, folder: '/m', message: 'No file manager.' }), { ok: false, folder: '/m', message: 'No file manager.' });
    assert.deepEqual(T.readFolderOpened({ ok: true, folder: '/m', message: '' }), { ok: true, folder: '/m', message: '' });
    for (const bad of [null, { ok: false, folder: '/m', message: '' }, { ok: 1, folder: '/m', message: 'x' }, { ok: false, message: 'x' }]) {
      assert.equal(T.readFolderOpened(bad), null, JSON.stringify(bad));
    }
    assert.equal(T.readExportFolder({ folder: '/home/a/Music/Overdeck' }), '/home/a/Music/Overdeck');
    for (const bad of [null, {}, { folder: '' }, { folder: 'Music' }, { folder: 3 }, { folder: '/' + 'd'.repeat(4096) }]) {
      assert.equal(T.readExportFolder(bad), null, JSON.stringify(bad).slice(0, 80));
    }
    assert.equal(T.readExportName({ folder: '/m', fileName: 'chorus.mid' }), 'chorus.mid');
    for (const bad of [null, { folder: '/m' }, { fileName: '' }, { fileName: '../x' }, { fileName: 'a\u0000b' }, { fileName: 5 }, { fileName: 'x'.repeat(205) }]) {
      assert.equal(T.readExportName(bad), null, JSON.stringify(bad).slice(0, 80));
    }
  });
});
