// Forwards the page's tablature to the plug-in.
(function () {
  if (window.__tablatureWatcherInstalled) {
    return;
  }
  window.__tablatureWatcherInstalled = true;

  window.addEventListener('tablatureChanged', function (event) {
    try {
      const tablature = event.detail.tablature;
      if (Array.isArray(tablature)) {
        const json = JSON.stringify(tablature);
        console.log('[Plugin] Tablature changed:', json);
        const handler = window.webkit?.messageHandlers?.tablatureChanged;
        if (handler) {
          handler.postMessage(json);
        }
      } else {
        console.log('[Plugin] Tablature event missing data:', event.detail);
      }
    } catch (e) {
      console.error('[Plugin] Tablature watcher error:', e);
    }
  });

  console.log('[Plugin] Tablature watcher installed');
})();
