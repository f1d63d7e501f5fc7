// Forwards the page's MIDI output settings to the plug-in.
(function () {
  if (window.__midiOutputsWatcherInstalled) {
    return;
  }
  window.__midiOutputsWatcherInstalled = true;

  window.addEventListener('midiOutputsChanged', function (event) {
    try {
      const outputs = event.detail.midiOutputs;
      if (Array.isArray(outputs)) {
        const json = JSON.stringify(outputs);
        console.log('[Plugin] MIDI outputs changed:', json);
        const handler = window.webkit?.messageHandlers?.midiOutputsChanged;
        if (handler) {
          handler.postMessage(json);
        }
      } else {
        console.log('[Plugin] MIDI outputs event missing data:', event.detail);
      }
    } catch (e) {
      console.error('[Plugin] MIDI outputs watcher error:', e);
    }
  });

  console.log('[Plugin] MIDI outputs watcher installed');
})();
