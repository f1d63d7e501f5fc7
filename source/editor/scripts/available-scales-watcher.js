// Forwards the adjacent scales the page offers.
(function () {
  if (window.__availableScalesWatcherInstalled) {
    return;
  }
  window.__availableScalesWatcherInstalled = true;

  function send(scales) {
    if (!Array.isArray(scales) || scales.length === 0) {
      return;
    }
    const json = JSON.stringify(scales);
    console.log('[Plugin] Sending available scales:', scales.length);
    const handler = window.webkit?.messageHandlers?.availableScalesChanged;
    if (handler) {
      handler.postMessage(json);
    }
  }

  window.addEventListener('availableScalesChanged', function (event) {
    try {
      send(event.detail.scales);
    } catch (e) {
      console.error('[Plugin] Available scales watcher error:', e);
    }
  });

  window.addEventListener('adjacentScalesChanged', function (event) {
    try {
      send(event.detail.scales || event.detail.adjacentScales);
    } catch (e) {
      console.error('[Plugin] Adjacent scales watcher error:', e);
    }
  });

  console.log('[Plugin] Available scales watcher installed');
})();
