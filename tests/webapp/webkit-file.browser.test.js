'use strict';
// The page as the plug-in's editor shows it on Linux: WebKitGTK, loaded
// from a file:// address. Needs the WebKitGTK development files, a C
// compiler and xvfb-run; without them the test is skipped and says why.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const h = require('./harness.js');

function missingTools() {
  const missing = [];
  for (const tool of ['cc', 'pkg-config', 'xvfb-run']) {
    if (spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0) missing.push(tool);
  }
  if (!missing.includes('pkg-config') &&
      spawnSync('pkg-config', ['--exists', 'webkit2gtk-4.1', 'gtk+-3.0']).status !== 0) {
    missing.push('webkit2gtk-4.1 development files');
  }
  return missing;
}

// Runs in the page: the host pushes a scale and a chord, a user clicks a
// chord; returns what the page showed and dispatched.
const SCRIPT = `(function () {
  var seen = [];
  ['scaleChanged', 'chordChanged', 'availableChordsChanged'].forEach(function (n) {
    window.addEventListener(n, function (e) { seen.push({ type: n, detail: e.detail }); });
  });
  window.dispatchEvent(new CustomEvent('setScale', { detail: { scale: 'd_harmonic_minor' } }));
  window.dispatchEvent(new CustomEvent('setChord', { detail: { chordName: 'A7' } }));
  window.dispatchEvent(new CustomEvent('setBpm', { detail: { bpm: 101.25 } }));
  document.querySelector('button[data-chord="Gm7"]').click();
  return JSON.stringify({
    ready: document.documentElement.getAttribute('data-ready'),
    options: document.querySelectorAll('#scale-select option').length,
    scaleName: document.getElementById('scale-name').textContent,
    tempo: document.getElementById('tempo').textContent,
    badge: document.getElementById('mode-badge').textContent,
    errors: window.__errors,
    events: seen
  });
})()`;

test('WebKitGTK runs the page from a file:// address', (t) => {
  const missing = missingTools();
  if (missing.length) {
    t.skip(`needs ${missing.join(', ')}`);
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'overdeck-webkit-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const probe = path.join(dir, 'webkit-probe');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0']).toString().trim().split(/\s+/);
  execFileSync('cc', ['-O0', '-o', probe, path.join(__dirname, 'webkit-probe.c'), ...flags]);

  fs.mkdirSync(h.SHOT_DIR, { recursive: true });
  const url = pathToFileURL(path.join(h.WEBAPP_DIR, 'index.html')).href;
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1440x900x24', probe, url, SCRIPT,
    path.join(h.SHOT_DIR, '07-webkit-file.png')], { timeout: 90000, encoding: 'utf8' });
  const line = (run.stdout || '').split('\n').find((l) => l.startsWith('RESULT:'));
  assert.ok(line, `no result from WebKit: ${run.stderr}`);
  const r = JSON.parse(line.slice('RESULT:'.length));

  assert.equal(r.ready, 'true');
  assert.equal(r.options, 57);
  assert.equal(r.scaleName, 'D Harmonic Minor');
  assert.equal(r.tempo, '101.25');
  assert.equal(r.badge, 'Plug-in');
  assert.deepEqual(r.errors, []);
  assert.deepEqual(r.events.filter((e) => e.type !== 'availableChordsChanged'), [
    { type: 'scaleChanged', detail: { scale: 'd_harmonic_minor' } },
    { type: 'chordChanged', detail: { chord: { root: 9, prime_form_kinda: [1, 4, 7, 9], chord_type: 'A7', original_voicing: [69, 73, 76, 79] } } },
    { type: 'chordChanged', detail: { chord: { root: 7, prime_form_kinda: [2, 5, 7, 10], chord_type: 'Gm7', original_voicing: [67, 70, 74, 77] } } }
  ]);
});
