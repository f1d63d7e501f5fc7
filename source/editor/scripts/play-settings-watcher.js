// Forwards the page's play settings (the whole event detail) to the plug-in.
(function () {
  if (window.__playSettingsWatcherInstalled) {
    return;
  }
  window.__playSettingsWatcherInstalled = true;

  window.addEventListener('playSettingsChanged', function (event) {
    try {
      const settings = event.detail;
      if (settings) {
        const json = JSON.stringify(settings);
        console.log('[Plugin] Play settings changed:', json);
        const handler = window.webkit?.messageHandlers?.playSettingsChanged;
        if (handler) {
          handler.postMessage(json);
        }
      } else {
        console.log('[Plugin] Play settings event missing data:', settings);
      }
    } catch (e) {
      console.error('[Plugin] Play settings watcher error:', e);
    }
  });

  console.log('[Plugin] Play settings watcher installed');
})();
