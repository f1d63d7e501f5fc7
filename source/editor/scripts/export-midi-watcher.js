// Forwards the page's "Export MIDI" (the folder, the file name, and "replace" when the user
// chose to replace a file of that name) to the plug-in, which writes the file and answers
// with "midiExported".
(function () {
  if (window.__exportMidiWatcherInstalled) {
    return;
  }
  window.__exportMidiWatcherInstalled = true;

  window.addEventListener('exportMidi', function (event) {
    try {
      const request = event.detail;
      if (request && typeof request === 'object') {
        const json = JSON.stringify(request.replace === true
          ? { folder: request.folder, fileName: request.fileName, replace: true }
          : { folder: request.folder, fileName: request.fileName });
        console.log('[Plugin] Export MIDI:', json);
        window.webkit.messageHandlers.exportMidi.postMessage(json);
      } else {
        console.log('[Plugin] Export MIDI event missing data:', request);
      }
    } catch (e) {
      console.error('[Plugin] Export MIDI watcher error:', e);
    }
  });

  console.log('[Plugin] Export MIDI watcher installed');
})();
