'use strict';
// What the plug-in's scripts read from the page's events, written down
// independently of the page's code so the browser tests can check it.

const assert = require('node:assert/strict');

const ROOT_TOKENS = ['c', 'cs', 'd', 'ds', 'e', 'f', 'fs', 'g', 'gs', 'a', 'as', 'b'];

/** The 57 scale ids the host can push and accepts back. */
const SCALE_IDS = (() => {
  const ids = [];
  for (const cls of ['acoustic', 'diatonic', 'harmonic_major', 'harmonic_minor']) {
    for (const r of ROOT_TOKENS) ids.push(`${r}_${cls}`);
  }
  for (let n = 1; n <= 3; n++) ids.push(`octatonic_${n}`);
  for (let n = 1; n <= 4; n++) ids.push(`hexatonic_${n}`);
  for (let n = 1; n <= 2; n++) ids.push(`whole_tone_${n}`);
  return ids;
})();

const OUTPUT_TYPES = [
  'current_scale_pitch_classes', 'current_scale_root', 'current_scale_class', 'current_chord_root',
  'current_chord_original_voicing', 'ableton_scale_awareness', 'chord_pitch_classes'
];

const isPc = (n) => Number.isInteger(n) && n >= 0 && n <= 11;
const isScaleId = (s) => SCALE_IDS.includes(s);

function keysAre(obj, keys, what) {
  assert.ok(obj && typeof obj === 'object' && !Array.isArray(obj), `${what} is an object`);
  assert.deepEqual(Object.keys(obj).sort(), keys.slice().sort(), `${what} keys`);
}

const CHECKS = {
  scaleChanged(d) {
    assert.ok(isScaleId(d.scale), `scale id ${d.scale}`);
  },
  chordChanged(d) {
    const c = d.chord;
    keysAre(c, ['root', 'prime_form_kinda', 'chord_type', 'original_voicing'], 'chord');
    assert.ok(isPc(c.root), 'chord root');
    assert.ok(Array.isArray(c.prime_form_kinda) && c.prime_form_kinda.length >= 3 && c.prime_form_kinda.every(isPc));
    assert.ok(c.prime_form_kinda.includes(c.root), 'root among the pitch classes');
    assert.equal(typeof c.chord_type, 'string');
    assert.ok(c.chord_type.length > 0);
    assert.ok(Array.isArray(c.original_voicing) && c.original_voicing.length === c.prime_form_kinda.length);
    assert.ok(c.original_voicing.every((n) => Number.isInteger(n) && n >= 0 && n <= 127));
    assert.equal(c.original_voicing[0] % 12, c.root, 'voicing starts on the root');
    assert.deepEqual([...new Set(c.original_voicing.map((n) => n % 12))].sort((a, b) => a - b),
      c.prime_form_kinda.slice().sort((a, b) => a - b), 'voicing plays the pitch classes');
  },
  availableChordsChanged(d) {
    assert.ok(Array.isArray(d.chords) && d.chords.length > 0);
    for (const c of d.chords) {
      keysAre(c, ['name', 'root', 'pitchClasses'], 'available chord');
      assert.equal(typeof c.name, 'string');
      assert.ok(isPc(c.root) && c.pitchClasses.every(isPc) && c.pitchClasses.includes(c.root));
    }
    assert.equal(new Set(d.chords.map((c) => c.name)).size, d.chords.length, 'chord names are unique');
  },
  availableScalesChanged(d) {
    assert.ok(Array.isArray(d.scales) && d.scales.length > 0);
    for (const s of d.scales) assert.ok(isScaleId(s), s);
  },
  availablePivotModulationsChanged(d) {
    assert.ok(Array.isArray(d.modulations));
    for (const s of d.modulations) assert.ok(isScaleId(s), s);
  },
  midiOutputsChanged(d) {
    assert.ok(Array.isArray(d.midiOutputs));
    for (const o of d.midiOutputs) {
      keysAre(o, ['type', 'outputPortId', 'channel', 'octave'], 'output');
      assert.ok(OUTPUT_TYPES.includes(o.type), o.type);
      assert.equal(typeof o.outputPortId, 'string');
      assert.ok(Number.isInteger(o.channel) && o.channel >= 0 && o.channel <= 15);
      assert.ok(Number.isInteger(o.octave));
    }
  },
  nextChordSettingsChanged(d) {
    assert.ok(d && typeof d === 'object' && !Array.isArray(d));
  },
  tablatureChanged(d) {
    assert.ok(Array.isArray(d.tablature));
    for (const s of d.tablature) {
      assert.ok(isScaleId(s.scaleId) && typeof s.chordName === 'string' && Number.isInteger(s.beats));
    }
  },
  sketchpadNodesChanged(d) {
    assert.ok(Array.isArray(d.nodes) && d.nodes.length <= 10);
    for (const n of d.nodes) {
      keysAre(n, ['id', 'scaleId', 'scaleLabel', 'scaleClass', 'root', 'chordName', 'chordLabel'], 'node');
      assert.ok(typeof n.id === 'string' && n.id.length > 0);
      assert.ok(isScaleId(n.scaleId));
      assert.ok(isPc(n.root));
      for (const k of ['scaleLabel', 'scaleClass', 'chordName', 'chordLabel']) assert.equal(typeof n[k], 'string');
    }
  },
  sketchpadNodeClicked(d) {
    assert.equal(typeof d.nodeId, 'string');
  },
  allNotesOff(d) {
    keysAre(d, [], 'all notes off');
  }
};

/** Checks every recorded event against the shape the plug-in reads. */
function checkEvents(list) {
  for (const e of list) {
    const check = CHECKS[e.type];
    assert.ok(check, `the page dispatched an unexpected event ${e.type}`);
    try {
      check(e.detail);
    } catch (err) {
      err.message = `${e.type} ${JSON.stringify(e.detail)}: ${err.message}`;
      throw err;
    }
  }
}

module.exports = { SCALE_IDS, OUTPUT_TYPES, checkEvents };

const CLASS_OFFSETS = {
  acoustic: [0, 2, 4, 6, 7, 9, 10],
  diatonic: [0, 2, 4, 5, 7, 9, 11],
  harmonic_major: [0, 2, 4, 5, 7, 8, 11],
  harmonic_minor: [0, 2, 3, 5, 7, 8, 11],
  octatonic: [0, 1, 3, 4, 6, 7, 9, 10],
  hexatonic: [0, 1, 4, 5, 8, 9],
  whole_tone: [0, 2, 4, 6, 8, 10]
};

/** Pitch classes of a scale id, read back by the naming rule. */
function scalePitchClasses(id) {
  const m = /^(octatonic|hexatonic|whole_tone)_(\d)$/.exec(id);
  const [root, cls] = m ? [Number(m[2]) - 1, m[1]] : [ROOT_TOKENS.indexOf(id.split('_')[0]), id.slice(id.indexOf('_') + 1)];
  return CLASS_OFFSETS[cls].map((o) => (root + o) % 12);
}

module.exports.scalePitchClasses = scalePitchClasses;
