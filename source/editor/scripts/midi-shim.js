// Web MIDI replacement: its outputs forward raw bytes to the plug-in through the
// "midiOutput" message handler. Runs at document start in every frame.
(function () {
  if (window.__midiShimInstalled === true) {
    return;
  }

  console.log('[MIDI Shim] Injecting Web MIDI API polyfill (overriding native if present)');
  window.__midiOutputs = new Map();
  window.__midiAccess = null;
  window.__midiShimInstalled = true;

  class MIDIOutput {
    constructor(id, name) {
      this.id = id;
      this.name = name;
      this.type = 'output';
      this.state = 'connected';
      this.connection = 'open';
      this.manufacturer = '';
      this.version = '';
    }

    send(data, timestamp) {
      // The timestamp is ignored: the bytes go out at once.
      console.log('[MIDI Shim] send:', this.name, this.id, data);
      if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.midiOutput) {
        window.webkit.messageHandlers.midiOutput.postMessage({ port: this.id, data: Array.from(data) });
      }
    }

    open() {
      return Promise.resolve(this);
    }

    close() {
      return Promise.resolve(this);
    }
  }

  class MIDIAccess extends EventTarget {
    constructor() {
      super();
      this.inputs = new Map();
      this.outputs = window.__midiOutputs;
      this.sysexEnabled = false;
      this.onstatechange = null;
    }
  }

  window.__updateMidiPorts = function (portsJson) {
    try {
      console.log('[MIDI Shim] Updating ports:', portsJson);
      // Parse first: a text that is not JSON leaves the current ports in place.
      const ports = JSON.parse(portsJson);
      window.__midiOutputs.clear();
      if (!Array.isArray(ports)) {
        throw new TypeError('port list is not an array');
      }
      ports.forEach(function (port) {
        window.__midiOutputs.set(port.id, new MIDIOutput(port.id, port.name));
        console.log('[MIDI Shim] Added port:', port.name, port.id);
      });
      if (window.__midiAccess && window.__midiAccess.onstatechange) {
        window.__midiAccess.onstatechange({ port: null });
      }
      console.log('[MIDI Shim] Ports updated, count:', window.__midiOutputs.size);
    } catch (e) {
      console.error('[MIDI Shim] Error updating ports:', e);
    }
  };

  navigator.requestMIDIAccess = function (options) {
    console.log('[MIDI Shim] requestMIDIAccess called');
    if (!window.__midiAccess) {
      window.__midiAccess = new MIDIAccess();
    }
    return Promise.resolve(window.__midiAccess);
  };

  console.log('[MIDI Shim] Web MIDI API polyfill installed');
})();
