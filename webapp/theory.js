/*
 * Music theory of the web app: roots, scale classes, scale ids, note
 * spelling, the chords of a scale, neighbouring scales and pivot modulations.
 *
 * Spelling. A seven-note scale is spelled with each letter once, starting
 * from the tonic spelling that needs the fewest notes with accidentals (a
 * double sharp or flat counts as one sign); a tie keeps the usual name of
 * the root (F# rather than Gb). Chords of a seven-note scale take the
 * scale's own spelling. The six- and eight-note scales have no key
 * signature: their notes use the fixed names C C# D Eb E F F# G Ab A Bb B,
 * and each chord is spelled on its own as stacked thirds, from whichever
 * root spelling needs fewer accidentals (again a tie keeps the fixed name).
 * Names stay in ASCII (#, b, ##, bb) so they read back with parseChordName;
 * roman numerals use the signs ♭ and ♯.
 *
 * Plain script with no dependencies. In the page it attaches itself to
 * window.Overdeck.theory; under node it is a CommonJS module, so the unit
 * tests import the very file the page runs.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.theory = api;
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  // ---------------------------------------------------------------- roots

  // Tokens as they appear in scale ids; index = pitch class (C = 0).
  var ROOT_TOKENS = ['c', 'cs', 'd', 'ds', 'e', 'f', 'fs', 'g', 'gs', 'a', 'as', 'b'];
  // Further spellings that a scale id may use for a root.
  var ROOT_ALIASES = { db: 1, eb: 3, gb: 6, ab: 8, bb: 10 };
  // Names shown to the user, in the spelling musicians usually write.
  var NOTE_NAMES = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];
  // Accessible names, so a screen reader does not read "Eb" as a word.
  var SPOKEN_NOTE_NAMES = ['C', 'C sharp', 'D', 'E flat', 'E', 'F', 'F sharp', 'G', 'A flat', 'A',
    'B flat', 'B'];

  var LETTERS = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
  var LETTER_PCS = [0, 2, 4, 5, 7, 9, 11];

  /** The text of a note spelled with a letter index and an accidental (-2..2). */
  function noteText(letter, accidental) {
    var signs = accidental > 0 ? new Array(accidental + 1).join('#') : new Array(1 - accidental).join('b');
    return LETTERS[letter] + signs;
  }

  /** A pitch class spelled with a given letter, or null beyond a double accidental. */
  function spellWithLetter(pc, letter) {
    var acc = mod12(pc - LETTER_PCS[letter] + 6) - 6;
    if (acc < -2 || acc > 2) return null;
    return { letter: letter, accidental: acc, text: noteText(letter, acc) };
  }

  /** The letters a root pitch class can be written with at most one accidental. */
  function rootLetters(pc) {
    var out = [];
    for (var l = 0; l < 7; l++) {
      var sp = spellWithLetter(pc, l);
      if (sp && Math.abs(sp.accidental) <= 1) out.push(l);
    }
    return out;
  }

  var SPOKEN_ACCIDENTALS = { '-2': ' double flat', '-1': ' flat', 0: '', 1: ' sharp', 2: ' double sharp' };

  function spokenNote(spelled) {
    return LETTERS[spelled.letter] + SPOKEN_ACCIDENTALS[spelled.accidental];
  }

  /**
   * Spells pitch classes as stacked letters from a root letter (step 1 for
   * scale order, 2 for thirds). Null when a note needs more than a double
   * accidental.
   */
  function spellFrom(pcs, rootLetter, letterStep) {
    var out = [];
    for (var i = 0; i < pcs.length; i++) {
      var sp = spellWithLetter(pcs[i], (rootLetter + i * letterStep) % 7);
      if (!sp) return null;
      out.push(sp);
    }
    return out;
  }

  function accidentalCount(spelled) {
    return spelled.filter(function (n) { return n.accidental !== 0; }).length;
  }

  /** The spelling of pcs (first = root) with the fewest accidentals; ties keep the usual root name. */
  function bestSpelling(pcs, letterStep) {
    var best = null;
    var bestScore = Infinity;
    rootLetters(pcs[0]).forEach(function (l) {
      var sp = spellFrom(pcs, l, letterStep);
      if (!sp) return;
      var score = accidentalCount(sp) * 2 + (sp[0].text === NOTE_NAMES[pcs[0]] ? 0 : 1);
      if (score < bestScore) { best = sp; bestScore = score; }
    });
    return best;
  }

  // --------------------------------------------------------- scale classes

  // Index order is the order of the host's scale-class parameter.
  var SCALE_CLASSES = [
    { index: 0, name: 'Acoustic', token: 'acoustic', offsets: [0, 2, 4, 6, 7, 9, 10], transpositions: 12 },
    { index: 1, name: 'Diatonic', token: 'diatonic', offsets: [0, 2, 4, 5, 7, 9, 11], transpositions: 12 },
    { index: 2, name: 'Harmonic Major', token: 'harmonic_major', offsets: [0, 2, 4, 5, 7, 8, 11], transpositions: 12 },
    { index: 3, name: 'Harmonic Minor', token: 'harmonic_minor', offsets: [0, 2, 3, 5, 7, 8, 11], transpositions: 12 },
    { index: 4, name: 'Octatonic', token: 'octatonic', offsets: [0, 1, 3, 4, 6, 7, 9, 10], transpositions: 3 },
    { index: 5, name: 'Hexatonic', token: 'hexatonic', offsets: [0, 1, 4, 5, 8, 9], transpositions: 4 },
    { index: 6, name: 'Whole Tone', token: 'whole_tone', offsets: [0, 2, 4, 6, 8, 10], transpositions: 2 }
  ];

  function mod12(n) {
    return ((n % 12) + 12) % 12;
  }

  function isSymmetric(classIndex) {
    return SCALE_CLASSES[classIndex].transpositions < 12;
  }

  /** The scale id of a root pitch class and a class index. */
  function scaleId(root, classIndex) {
    var cls = SCALE_CLASSES[classIndex];
    if (!cls) throw new RangeError('unknown scale class ' + classIndex);
    var r = mod12(root | 0);
    if (cls.transpositions < 12) return cls.token + '_' + ((r % cls.transpositions) + 1);
    return ROOT_TOKENS[r] + '_' + cls.token;
  }

  /**
   * Reads a scale id. Returns { id, root, classIndex } with the canonical id,
   * or null for anything that is not one of the 57 scales. Root spellings with
   * flats ("eb_diatonic") and upper case are accepted and normalised.
   */
  function parseScaleId(text) {
    if (typeof text !== 'string' || text.length === 0 || text.length > 40) return null;
    var s = text.toLowerCase();
    for (var i = 4; i <= 6; i++) {
      var cls = SCALE_CLASSES[i];
      var prefix = cls.token + '_';
      if (s.indexOf(prefix) === 0) {
        var rest = s.slice(prefix.length);
        if (!/^[1-9][0-9]?$/.test(rest)) return null;
        var n = parseInt(rest, 10);
        if (n < 1 || n > cls.transpositions) return null;
        return { id: cls.token + '_' + n, root: n - 1, classIndex: i };
      }
    }
    var cut = s.indexOf('_');
    if (cut <= 0) return null;
    var token = s.slice(0, cut);
    var classToken = s.slice(cut + 1);
    var r = ROOT_TOKENS.indexOf(token);
    if (r < 0 && Object.prototype.hasOwnProperty.call(ROOT_ALIASES, token)) r = ROOT_ALIASES[token];
    if (r < 0) return null;
    for (var c = 0; c < 4; c++) {
      if (SCALE_CLASSES[c].token === classToken) return { id: scaleId(r, c), root: r, classIndex: c };
    }
    return null;
  }

  /** Pitch classes of a scale in scale order, starting from its root. */
  function scalePitchClassesOf(root, classIndex) {
    return SCALE_CLASSES[classIndex].offsets.map(function (o) { return mod12(root + o); });
  }

  function maskOf(pitchClasses) {
    var m = 0;
    for (var i = 0; i < pitchClasses.length; i++) m |= 1 << mod12(pitchClasses[i]);
    return m;
  }

  function pitchClassesOfMask(mask) {
    var out = [];
    for (var b = 0; b < 12; b++) if (mask & (1 << b)) out.push(b);
    return out;
  }

  function scaleHint(root, classIndex, names) {
    switch (classIndex) {
      case 0: return names[0] + ' lydian dominant, ' + names[4] + ' melodic minor';
      case 1: return names[0] + ' major, ' + names[5] + ' minor';
      case 2: return names[0] + ' harmonic major';
      case 3: return names[0] + ' harmonic minor';
      default: {
        var cls = SCALE_CLASSES[classIndex];
        var roots = [];
        for (var r = root; r < 12; r += cls.transpositions) roots.push(NOTE_NAMES[r]);
        return 'same notes from ' + roots.join(', ');
      }
    }
  }

  function buildScale(root, classIndex) {
    var cls = SCALE_CLASSES[classIndex];
    var pcs = scalePitchClassesOf(root, classIndex);
    var spelled = cls.transpositions < 12 ? null : bestSpelling(pcs, 1);
    var names = spelled ? spelled.map(function (n) { return n.text; }) : pcs.map(function (p) { return NOTE_NAMES[p]; });
    var label = cls.transpositions < 12
      ? cls.name + ' ' + (root + 1)
      : names[0] + ' ' + cls.name;
    return Object.freeze({
      id: scaleId(root, classIndex),
      root: root,
      classIndex: classIndex,
      classToken: cls.token,
      className: cls.name,
      label: label,
      hint: scaleHint(root, classIndex, names),
      pitchClasses: Object.freeze(pcs),
      noteNames: Object.freeze(names),
      spokenNoteNames: Object.freeze(spelled ? spelled.map(spokenNote) : pcs.map(function (p) { return SPOKEN_NOTE_NAMES[p]; })),
      mask: maskOf(pcs)
    });
  }

  // Every scale once, class by class and root by root within a class.
  var SCALES = (function () {
    var list = [];
    SCALE_CLASSES.forEach(function (cls) {
      for (var r = 0; r < cls.transpositions; r++) list.push(buildScale(r, cls.index));
    });
    return Object.freeze(list);
  })();

  var SCALE_BY_ID = {};
  var SCALE_BY_MASK = {};
  var SCALE_ORDER = {};
  SCALES.forEach(function (s, i) {
    SCALE_BY_ID[s.id] = s;
    SCALE_BY_MASK[s.mask] = s;
    SCALE_ORDER[s.id] = i;
  });

  function orderOf(id) {
    return Object.prototype.hasOwnProperty.call(SCALE_ORDER, id) ? SCALE_ORDER[id] : -1;
  }

  /** The scale object for any accepted spelling of a scale id, or null. */
  function getScale(id) {
    var p = parseScaleId(id);
    return p ? SCALE_BY_ID[p.id] : null;
  }

  /** How a scale writes a pitch class: its own spelling, or the fixed name outside it. */
  function noteName(scale, pc) {
    var i = scale ? scale.pitchClasses.indexOf(mod12(pc)) : -1;
    return i >= 0 ? scale.noteNames[i] : NOTE_NAMES[mod12(pc)];
  }

  // --------------------------------------------------------------- chords

  // Chord qualities by their intervals above the root.
  var QUALITIES = [
    { key: 'maj', suffix: '', intervals: [0, 4, 7], kind: 'triad', spoken: 'major' },
    { key: 'min', suffix: 'm', intervals: [0, 3, 7], kind: 'triad', spoken: 'minor' },
    { key: 'dim', suffix: 'dim', intervals: [0, 3, 6], kind: 'triad', spoken: 'diminished' },
    { key: 'aug', suffix: 'aug', intervals: [0, 4, 8], kind: 'triad', spoken: 'augmented' },
    { key: 'dom7', suffix: '7', intervals: [0, 4, 7, 10], kind: 'seventh', spoken: 'dominant seventh' },
    { key: 'maj7', suffix: 'maj7', intervals: [0, 4, 7, 11], kind: 'seventh', spoken: 'major seventh' },
    { key: 'min7', suffix: 'm7', intervals: [0, 3, 7, 10], kind: 'seventh', spoken: 'minor seventh' },
    { key: 'minMaj7', suffix: 'mMaj7', intervals: [0, 3, 7, 11], kind: 'seventh', spoken: 'minor major seventh' },
    { key: 'halfDim7', suffix: 'm7b5', intervals: [0, 3, 6, 10], kind: 'seventh', spoken: 'half-diminished seventh' },
    { key: 'dim7', suffix: 'dim7', intervals: [0, 3, 6, 9], kind: 'seventh', spoken: 'diminished seventh' },
    { key: 'augMaj7', suffix: 'maj7#5', intervals: [0, 4, 8, 11], kind: 'seventh', spoken: 'augmented major seventh' },
    { key: 'aug7', suffix: '7#5', intervals: [0, 4, 8, 10], kind: 'seventh', spoken: 'augmented seventh' }
  ];

  function qualityByKey(key) {
    for (var i = 0; i < QUALITIES.length; i++) if (QUALITIES[i].key === key) return QUALITIES[i];
    return null;
  }

  function qualityByIntervals(intervals) {
    var k = intervals.join(',');
    for (var i = 0; i < QUALITIES.length; i++) if (QUALITIES[i].intervals.join(',') === k) return QUALITIES[i];
    return null;
  }

  var ROMAN = ['I', 'II', 'III', 'IV', 'V', 'VI', 'VII'];
  // Numerals of the seven-note classes are read against the major scale,
  // except harmonic minor, which is read against itself (its III, VI and
  // vii° are the usual minor-key numerals). A degree a semitone off its
  // reference gets ♭ or ♯.
  var MAJOR_OFFSETS = [0, 2, 4, 5, 7, 9, 11];
  // The symmetric classes have no degrees in that sense: a chord's numeral
  // names its root's distance from the scale's first note, as in a major key.
  var CHROMATIC_NUMERALS = ['I', '♭II', 'II', '♭III', 'III', 'IV', '♯IV', 'V', '♭VI', 'VI', '♭VII', 'VII'];

  function numeralSuffix(quality) {
    switch (quality.key) {
      case 'dim': return '°';
      case 'aug': return '+';
      case 'dom7': return '7';
      case 'maj7': return 'maj7';
      case 'min7': return '7';
      case 'minMaj7': return '(maj7)';
      case 'halfDim7': return 'ø7';
      case 'dim7': return '°7';
      case 'augMaj7': return '+maj7';
      case 'aug7': return '+7';
      default: return '';
    }
  }

  function romanNumeral(scale, root, degree, quality) {
    var cls = SCALE_CLASSES[scale.classIndex];
    var n;
    if (cls.transpositions < 12) {
      n = CHROMATIC_NUMERALS[mod12(root - scale.root)];
    } else {
      var reference = scale.classIndex === 3 ? cls.offsets : MAJOR_OFFSETS;
      var off = cls.offsets[degree] - reference[degree];
      n = (off < 0 ? '♭' : off > 0 ? '♯' : '') + ROMAN[degree];
    }
    if (quality.intervals[1] === 3) n = n.toLowerCase();
    return n + numeralSuffix(quality);
  }

  /**
   * A chord record: name in ordinary chord symbols, its notes spelled, root
   * pitch class, pitch classes ascending, and a close root-position voicing
   * with the root in the octave of middle C (C4 = 60).
   */
  function makeChord(scale, root, quality, degree, spelled) {
    var pcs = quality.intervals.map(function (i) { return mod12(root + i); });
    return Object.freeze({
      name: spelled[0].text + quality.suffix,
      spokenName: spokenNote(spelled[0]) + ' ' + quality.spoken,
      root: root,
      quality: quality.key,
      kind: quality.kind,
      degree: degree,
      numeral: romanNumeral(scale, root, degree, quality),
      noteNames: Object.freeze(spelled.map(function (n) { return n.text; })),
      pitchClasses: Object.freeze(pcs.slice().sort(function (a, b) { return a - b; })),
      voicing: Object.freeze(quality.intervals.map(function (i) { return 60 + root + i; }))
    });
  }

  function contains(mask, root, quality) {
    return (maskOf(quality.intervals.map(function (x) { return root + x; })) & ~mask) === 0;
  }

  function chordsOfSevenNoteScale(scale) {
    var pcs = scale.pitchClasses;
    var spelled = bestSpelling(pcs, 1);
    var out = [];
    ['triad', 'seventh'].forEach(function (kind) {
      var size = kind === 'triad' ? 3 : 4;
      for (var d = 0; d < 7; d++) {
        var steps = [0, 2, 4, 6].slice(0, size);
        var iv = steps.map(function (k) { return mod12(pcs[(d + k) % 7] - pcs[d]); });
        // Every other note of a seven-note scale gives intervals of 3 or 4 semitones.
        for (var k = 1; k < iv.length; k++) if (iv[k] < iv[k - 1]) iv[k] += 12;
        var quality = qualityByIntervals(iv);
        if (quality) out.push(makeChord(scale, pcs[d], quality, d, steps.map(function (k) { return spelled[(d + k) % 7]; })));
      }
    });
    return out;
  }

  /**
   * Every chord of a listed quality inside a symmetric scale, each pitch-class
   * set once. A chord that repeats itself from several roots (augmented,
   * diminished seventh) is named from the root that spells it with the
   * fewest accidentals, the earliest degree on a tie.
   */
  function chordsOfSymmetricScale(scale) {
    var pcs = scale.pitchClasses;
    var seen = {};
    var out = [];
    QUALITIES.forEach(function (quality) {
      var candidates = {};
      for (var d = 0; d < pcs.length; d++) {
        if (!contains(scale.mask, pcs[d], quality)) continue;
        var notes = quality.intervals.map(function (i) { return mod12(pcs[d] + i); });
        var spelled = bestSpelling(notes, 2);
        var key = maskOf(notes);
        var score = accidentalCount(spelled);
        if (!candidates[key] || score < candidates[key].score) {
          candidates[key] = { d: d, spelled: spelled, score: score };
        }
      }
      Object.keys(candidates).map(function (key) { return { key: key, c: candidates[key] }; })
        .sort(function (a, b) { return a.c.d - b.c.d; })
        .forEach(function (entry) {
          if (seen[entry.key]) return;
          seen[entry.key] = true;
          out.push(makeChord(scale, pcs[entry.c.d], quality, entry.c.d, entry.c.spelled));
        });
    });
    // Triads, then sevenths; within each, the qualities in table order.
    return out.filter(function (c) { return c.kind === 'triad'; })
      .concat(out.filter(function (c) { return c.kind === 'seventh'; }));
  }

  var CHORD_CACHE = {};

  /**
   * The chords of a scale as the picker shows them: triads, then sevenths.
   * Seven-note scales stack every other scale note on each degree, in degree
   * order; the symmetric scales list every chord of a listed quality that
   * they hold, quality by quality, each in degree order.
   */
  function chordsOfScale(id) {
    var scale = getScale(id);
    if (!scale) return [];
    if (!CHORD_CACHE[scale.id]) {
      CHORD_CACHE[scale.id] = Object.freeze(scale.pitchClasses.length === 7
        ? chordsOfSevenNoteScale(scale) : chordsOfSymmetricScale(scale));
    }
    return CHORD_CACHE[scale.id].slice();
  }

  // ------------------------------------------------ next-chord step order

  var CHORD_ORDERS = [
    { value: 'ascending', label: 'Up the scale (I, ii, iii…)' },
    { value: 'descending', label: 'Down from the tonic (I, vii, vi…)' },
    { value: 'fifths', label: 'Falling fifths (I, IV, vii, iii…)', sevenNoteOnly: true }
  ];
  var CHORD_SETS = [
    { value: 'all', label: 'Triads, then sevenths' },
    { value: 'triads', label: 'Triads only' },
    { value: 'sevenths', label: 'Seventh chords only' }
  ];
  var DEFAULT_NEXT_CHORD_SETTINGS = Object.freeze({ order: 'ascending', include: 'all' });

  function normaliseNextChordSettings(value) {
    var out = { order: DEFAULT_NEXT_CHORD_SETTINGS.order, include: DEFAULT_NEXT_CHORD_SETTINGS.include };
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      if (CHORD_ORDERS.some(function (o) { return o.value === value.order; })) out.order = value.order;
      if (CHORD_SETS.some(function (o) { return o.value === value.include; })) out.include = value.include;
    }
    return out;
  }

  /**
   * The order that applies to a scale: falling fifths only mean something
   * where a fifth down from a degree is again a degree, in the seven-note
   * scales; the symmetric scales step up the scale instead.
   */
  function effectiveOrder(id, settings) {
    var s = normaliseNextChordSettings(settings);
    var scale = getScale(id);
    if (s.order === 'fifths' && scale && isSymmetric(scale.classIndex)) return 'ascending';
    return s.order;
  }

  /**
   * The chords of a scale in the order the next-chord trigger steps through
   * them: filtered by kind, then triads before sevenths, each group ordered
   * by degree as the settings say. Falling fifths go down a fifth through
   * the scale's own degrees: I IV vii iii vi ii V. Chords on one degree keep
   * the picker's order.
   */
  function orderedChords(id, settings) {
    var scale = getScale(id);
    if (!scale) return [];
    var s = normaliseNextChordSettings(settings);
    var order = effectiveOrder(id, s);
    var n = scale.pitchClasses.length;
    function rank(chord) {
      if (order === 'descending') return (n - chord.degree) % n;
      if (order === 'fifths') return (chord.degree * 5) % 7; // step k lands on degree 3k mod 7
      return chord.degree;
    }
    var all = chordsOfScale(id);
    var position = new Map(all.map(function (c, i) { return [c, i]; }));
    return all.filter(function (c) {
      return s.include === 'all' || (s.include === 'triads' ? c.kind === 'triad' : c.kind === 'seventh');
    }).sort(function (a, b) {
      if (a.kind !== b.kind) return a.kind === 'triad' ? -1 : 1;
      return rank(a) - rank(b) || position.get(a) - position.get(b);
    });
  }

  /** Reads a chord symbol into { root, quality } or null. */
  function parseChordName(name) {
    if (typeof name !== 'string' || name.length === 0 || name.length > 24) return null;
    var m = /^([A-Ga-g])(##|bb|#|b)?(.*)$/.exec(name);
    if (!m) return null;
    var base = { c: 0, d: 2, e: 4, f: 5, g: 7, a: 9, b: 11 }[m[1].toLowerCase()];
    var shift = { '##': 2, '#': 1, b: -1, bb: -2 }[m[2] || ''] || 0;
    var root = mod12(base + shift);
    for (var i = 0; i < QUALITIES.length; i++) {
      if (QUALITIES[i].suffix === m[3]) return { root: root, quality: QUALITIES[i].key };
    }
    return null;
  }

  /**
   * Finds a chord by name in a list: the exact name first, then another
   * spelling of it ("A#m" finds "Bbm"), then the same chord named from
   * another of its notes ("Eaug" finds "Caug"). Null when none matches.
   */
  function findChord(chords, name) {
    if (typeof name !== 'string') return null;
    for (var i = 0; i < chords.length; i++) if (chords[i].name === name) return chords[i];
    var p = parseChordName(name);
    if (!p) return null;
    for (var j = 0; j < chords.length; j++) {
      if (chords[j].root === p.root && chords[j].quality === p.quality) return chords[j];
    }
    var q = qualityByKey(p.quality);
    var pcs = q.intervals.map(function (x) { return mod12(p.root + x); }).sort(function (a, b) { return a - b; }).join(',');
    for (var k = 0; k < chords.length; k++) {
      if (chords[k].quality === p.quality && chords[k].pitchClasses.join(',') === pcs) return chords[k];
    }
    return null;
  }

  // ------------------------------------------------------- keeping a root

  /**
   * The root to use when the class changes, from the root the user last
   * chose: the same root for a seven-note class, the transposition that
   * holds it for a symmetric class.
   */
  function rootForClass(preferredRoot, classIndex) {
    var cls = SCALE_CLASSES[classIndex];
    return mod12(preferredRoot) % cls.transpositions;
  }

  /**
   * The root to remember after a scale is picked: its own root for a
   * seven-note scale; for a symmetric one, the note of the scale's
   * transposition nearest the root remembered so far (the lower on a tie),
   * so a seven-note root survives a trip through a symmetric class.
   */
  function preferredRootAfter(preferredRoot, scale) {
    var cls = SCALE_CLASSES[scale.classIndex];
    if (cls.transpositions === 12) return scale.root;
    var best = scale.root;
    for (var r = scale.root; r < 12; r += cls.transpositions) {
      var d = circularDistance(r, preferredRoot);
      var bd = circularDistance(best, preferredRoot);
      if (d < bd || (d === bd && r < best)) best = r;
    }
    return best;
  }

  // ------------------------------------------------- neighbouring scales

  function has(mask, pc) {
    return (mask & (1 << mod12(pc))) !== 0;
  }

  function withNote(mask, pc) { return mask | (1 << mod12(pc)); }
  function withoutNote(mask, pc) { return mask & ~(1 << mod12(pc)); }

  function semitoneMoves(mask) {
    var out = [];
    pitchClassesOfMask(mask).forEach(function (x) {
      [-1, 1].forEach(function (d) {
        if (!has(mask, x + d)) out.push(withNote(withoutNote(mask, x), x + d));
      });
    });
    return out;
  }

  function circularDistance(a, b) {
    return Math.min(mod12(a - b), mod12(b - a));
  }

  /**
   * Sets of one note more or fewer, with the semitones the voices travel:
   * one note split into two notes within a semitone of it, or two notes
   * within a semitone of one pitch merged into it.
   */
  function splitsAndMerges(mask) {
    var out = [];
    var notes = pitchClassesOfMask(mask);
    notes.forEach(function (x) {
      var rest = withoutNote(mask, x);
      // x becomes {x-1, x+1} (2 semitones of travel), {x-1, x} or {x, x+1} (1).
      [[-1, 1, 2], [-1, 0, 1], [0, 1, 1]].forEach(function (split) {
        var a = x + split[0];
        var b = x + split[1];
        if ((split[0] === 0 || !has(mask, a)) && (split[1] === 0 || !has(mask, b))) {
          out.push({ mask: withNote(withNote(rest, a), b), cost: split[2] });
        }
      });
    });
    for (var i = 0; i < notes.length; i++) {
      for (var j = i + 1; j < notes.length; j++) {
        for (var y = 0; y < 12; y++) {
          var da = circularDistance(notes[i], y);
          var db = circularDistance(notes[j], y);
          if (da > 1 || db > 1) continue;
          if (y !== notes[i] && y !== notes[j] && has(mask, y)) continue;
          out.push({ mask: withNote(withoutNote(withoutNote(mask, notes[i]), notes[j]), y), cost: da + db });
        }
      }
    }
    return out;
  }

  /**
   * Every pitch-class set one step from a set: one note moved by a semitone;
   * or, to a set of another size, one note split into two or two notes
   * merged into one, each voice moving at most a semitone and all voices
   * together at most two (so a one-semitone split or merge may come with
   * one other note moved by a semitone).
   */
  function oneStepMasks(mask) {
    var found = {};
    semitoneMoves(mask).forEach(function (m) { found[m] = true; });
    splitsAndMerges(mask).forEach(function (step) {
      found[step.mask] = true;
      if (step.cost === 1) semitoneMoves(step.mask).forEach(function (m) { found[m] = true; });
    });
    delete found[mask];
    return Object.keys(found).map(Number);
  }

  function sortIds(ids) {
    return ids.sort(function (a, b) { return orderOf(a) - orderOf(b); });
  }

  /** Scale ids of the scales one step from a scale (see oneStepMasks), in list order. */
  function adjacentScales(id) {
    var scale = getScale(id);
    if (!scale) return [];
    var ids = [];
    oneStepMasks(scale.mask).forEach(function (m) {
      var s = SCALE_BY_MASK[m];
      if (s && s.id !== scale.id) ids.push(s.id);
    });
    return sortIds(ids);
  }

  /**
   * Scale ids of the other scales that hold every pitch class of a chord,
   * in list order; empty without a chord.
   */
  function pivotModulations(id, chordPitchClasses) {
    var scale = getScale(id);
    if (!scale || !Array.isArray(chordPitchClasses) || chordPitchClasses.length === 0) return [];
    var chordMask = maskOf(chordPitchClasses);
    return SCALES.filter(function (s) {
      return s.id !== scale.id && (chordMask & ~s.mask) === 0;
    }).map(function (s) { return s.id; });
  }

  return Object.freeze({
    NOTE_NAMES: Object.freeze(NOTE_NAMES.slice()),
    SPOKEN_NOTE_NAMES: Object.freeze(SPOKEN_NOTE_NAMES.slice()),
    ROOT_TOKENS: Object.freeze(ROOT_TOKENS.slice()),
    SCALE_CLASSES: Object.freeze(SCALE_CLASSES.map(function (c) { return Object.freeze(c); })),
    SCALES: SCALES,
    QUALITIES: Object.freeze(QUALITIES.map(function (q) { return Object.freeze(q); })),
    CHORD_ORDERS: Object.freeze(CHORD_ORDERS),
    CHORD_SETS: Object.freeze(CHORD_SETS),
    DEFAULT_NEXT_CHORD_SETTINGS: DEFAULT_NEXT_CHORD_SETTINGS,
    LETTERS: Object.freeze(LETTERS.slice()),
    mod12: mod12,
    maskOf: maskOf,
    isSymmetric: isSymmetric,
    scaleId: scaleId,
    parseScaleId: parseScaleId,
    getScale: getScale,
    chordsOfScale: chordsOfScale,
    orderedChords: orderedChords,
    effectiveOrder: effectiveOrder,
    rootForClass: rootForClass,
    preferredRootAfter: preferredRootAfter,
    noteName: noteName,
    normaliseNextChordSettings: normaliseNextChordSettings,
    parseChordName: parseChordName,
    findChord: findChord,
    adjacentScales: adjacentScales,
    pivotModulations: pivotModulations
  });
});
