// Gives the page the machine's MIDI output ports. If the document-start shim is missing,
// a second copy is installed first. "@@VALUE@@" is replaced by the port list JSON as a
// JavaScript string literal.
(function () {
  if (typeof window.__updateMidiPorts !== 'function') {
    console.error('[MIDI Shim] __updateMidiPorts not found! Re-injecting shim...');
    if (!(window.__midiOutputs instanceof Map)) {
      window.__midiOutputs = new Map();
    }
    if (!window.__midiAccess) {
      window.__midiAccess = null;
    }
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

    window.__MIDIOutput = MIDIOutput;
    window.__MIDIAccess = MIDIAccess;

    window.__updateMidiPorts = function (portsJson) {
      try {
        console.log('[MIDI Shim] Updating ports:', portsJson);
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
        if (window.__midiAccess) {
          window.__midiAccess.dispatchEvent(new Event('statechange'));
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

    console.log('[MIDI Shim] Re-injected MIDI shim successfully');
  }

  window.__updateMidiPorts("@@VALUE@@");
})();
