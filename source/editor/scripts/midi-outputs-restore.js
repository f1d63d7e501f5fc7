// Gives the page back its saved MIDI output settings. "@@VALUE@@" is replaced by the saved
// JSON text as a JavaScript string literal.
(function () {
  try {
    const midiOutputs = JSON.parse("@@VALUE@@");
    console.log('[Plugin] Restoring MIDI outputs settings:', midiOutputs);
    window.dispatchEvent(new CustomEvent('setMidiOutputs', { detail: { midiOutputs: midiOutputs } }));
  } catch (e) {
    console.error('[Plugin] Error restoring MIDI outputs:', e);
  }
})();
