// Forwards the page's next-chord settings (the whole event detail) to the plug-in.
(function () {
  if (window.__nextChordSettingsWatcherInstalled) {
    return;
  }
  window.__nextChordSettingsWatcherInstalled = true;

  window.addEventListener('nextChordSettingsChanged', function (event) {
    try {
      const settings = event.detail;
      if (settings) {
        const json = JSON.stringify(settings);
        console.log('[Plugin] Next chord settings changed:', json);
        const handler = window.webkit?.messageHandlers?.nextChordSettingsChanged;
        if (handler) {
          handler.postMessage(json);
        }
      } else {
        console.log('[Plugin] Next chord settings event missing data:', settings);
      }
    } catch (e) {
      console.error('[Plugin] Next chord settings watcher error:', e);
    }
  });

  console.log('[Plugin] Next chord settings watcher installed');
})();
