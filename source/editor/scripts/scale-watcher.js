// Forwards the page's scale choice to the plug-in.
(function () {
  if (window.__scaleWatcherInstalled) {
    return;
  }
  window.__scaleWatcherInstalled = true;

  window.addEventListener('scaleChanged', function (event) {
    try {
      const scale = event.detail.scale;
      if (scale) {
        console.log('[Plugin] Scale changed event:', scale);
        const handler = window.webkit?.messageHandlers?.scaleChanged;
        if (handler) {
          handler.postMessage(scale);
        }
      }
    } catch (e) {
      console.error('[Plugin] Scale watcher error:', e);
    }
  });

  console.log('[Plugin] Scale watcher installed (event-based)');
})();
