/*
 * What the page plays by itself in an ordinary browser: the outputs
 * through the browser's Web MIDI, and a small built-in preview through Web
 * Audio so a chord or a scale can be heard without any MIDI port. Inside
 * the plug-in neither is used for playing: the plug-in plays the outputs.
 *
 * Plain script: window.Overdeck.browserMidi in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.browserMidi = api;
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  var MAX_PORTS = 128;
  var MAX_PORT_ID = 256;
  var MAX_NAME = 128;

  /** The output ports of a MIDI access object as [{ id, name }], bounded. */
  function listPorts(access) {
    var list = [];
    try {
      var outputs = access && access.outputs;
      if (outputs && typeof outputs.forEach === 'function') {
        outputs.forEach(function (output, key) {
          var id = output && output.id !== undefined ? output.id : key;
          if (id === undefined || id === null) return;
          id = String(id).slice(0, MAX_PORT_ID);
          var name = output && typeof output.name === 'string' ? output.name.slice(0, MAX_NAME) : '';
          list.push({ id: id, name: name || id });
        });
      }
    } catch (e) {
      console.warn('Reading MIDI ports failed:', e);
    }
    return list.slice(0, MAX_PORTS);
  }

  function statusText(ports) {
    return ports.length ? ports.length + (ports.length === 1 ? ' port' : ' ports') : 'No MIDI ports found';
  }

  /**
   * Connects to Web MIDI. onPorts(ports, statusText, access) is called on
   * connection, on every port change, and on refusal (with no ports).
   */
  function connect(navigatorLike, onPorts) {
    if (!navigatorLike || typeof navigatorLike.requestMIDIAccess !== 'function') {
      onPorts([], 'Web MIDI is not available here', null);
      return;
    }
    var request;
    try {
      request = navigatorLike.requestMIDIAccess({ sysex: false });
    } catch (e) {
      request = Promise.reject(e);
    }
    Promise.resolve(request).then(function (access) {
      var pending = false;
      function refresh() {
        if (pending) return;
        pending = true;
        setTimeout(function () {
          pending = false;
          var ports = listPorts(access);
          onPorts(ports, statusText(ports), access);
        }, 0);
      }
      try {
        access.onstatechange = refresh;
        if (typeof access.addEventListener === 'function') access.addEventListener('statechange', refresh);
      } catch (e) { /* a read-only access object still lists its ports */ }
      var ports = listPorts(access);
      onPorts(ports, statusText(ports), access);
    }, function (err) {
      onPorts([], 'MIDI access refused' + (err && err.name ? ' (' + err.name + ')' : ''), null);
    });
  }

  function send(access, portId, data) {
    try {
      var out = access && access.outputs && access.outputs.get(portId);
      if (out && typeof out.send === 'function') out.send(data);
    } catch (e) {
      console.warn('MIDI send failed:', e);
    }
  }

  /** Note-offs for everything in active ("port:channel" -> notes), which is emptied. */
  function allNotesOffMessages(active) {
    var out = [];
    Object.keys(active).forEach(function (key) {
      var cut = key.lastIndexOf(':');
      var ch = Math.max(0, Math.min(15, parseInt(key.slice(cut + 1), 10) || 0));
      active[key].forEach(function (n) { out.push({ port: key.slice(0, cut), data: [0x80 | ch, n & 0x7f, 0] }); });
      active[key] = [];
    });
    return out;
  }

  function frequency(note) {
    return 440 * Math.pow(2, (note - 69) / 12);
  }

  /**
   * The built-in preview: soft triangle-wave notes through Web Audio. The
   * audio context is made on the first use, which follows a user gesture.
   */
  function createPreview(win) {
    var ctx = null;
    var voices = [];

    function context() {
      if (ctx) return ctx;
      var Ctor = win.AudioContext || win.webkitAudioContext;
      if (!Ctor) return null;
      ctx = new Ctor();
      return ctx;
    }

    function stop() {
      voices.forEach(function (v) {
        try { v.stop(); } catch (e) { /* already stopped */ }
      });
      voices = [];
    }

    function tone(ac, note, start, length, level) {
      var osc = ac.createOscillator();
      var gain = ac.createGain();
      osc.type = 'triangle';
      osc.frequency.value = frequency(note);
      gain.gain.setValueAtTime(0, start);
      gain.gain.linearRampToValueAtTime(level, start + 0.02);
      gain.gain.setTargetAtTime(0, start + length * 0.6, length * 0.15);
      osc.connect(gain);
      gain.connect(ac.destination);
      osc.start(start);
      osc.stop(start + length + 0.3);
      voices.push(osc);
    }

    /** Plays notes together (a chord) or one after another (a scale). Returns false without Web Audio. */
    function play(notes, together) {
      var ac = context();
      if (!ac) return false;
      if (ac.state === 'suspended' && typeof ac.resume === 'function') ac.resume();
      stop();
      var t = ac.currentTime + 0.01;
      var level = 0.18 / Math.max(1, together ? notes.length : 1);
      notes.forEach(function (n, i) {
        if (together) tone(ac, n, t, 1.2, level);
        else tone(ac, n, t + i * 0.22, 0.3, level);
      });
      return true;
    }

    return {
      available: function () { return !!(win.AudioContext || win.webkitAudioContext); },
      playChord: function (notes) { return play(notes, true); },
      playScale: function (notes) { return play(notes, false); },
      stop: stop
    };
  }

  return Object.freeze({
    listPorts: listPorts,
    statusText: statusText,
    connect: connect,
    send: send,
    allNotesOffMessages: allNotesOffMessages,
    frequency: frequency,
    createPreview: createPreview
  });
});
