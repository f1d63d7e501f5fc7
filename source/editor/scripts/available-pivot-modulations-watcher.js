// Forwards the pivot modulations the page offers.
(function () {
  if (window.__availablePivotModulationsWatcherInstalled) {
    return;
  }
  window.__availablePivotModulationsWatcherInstalled = true;

  function send(modulations) {
    if (!Array.isArray(modulations) || modulations.length === 0) {
      return;
    }
    const json = JSON.stringify(modulations);
    console.log('[Plugin] Sending available pivot modulations:', modulations.length);
    const handler = window.webkit?.messageHandlers?.availablePivotModulationsChanged;
    if (handler) {
      handler.postMessage(json);
    }
  }

  window.addEventListener('availablePivotModulationsChanged', function (event) {
    try {
      send(event.detail.modulations || event.detail.pivotModulations);
    } catch (e) {
      console.error('[Plugin] Available pivot modulations watcher error:', e);
    }
  });

  window.addEventListener('pivotModulationsChanged', function (event) {
    try {
      send(event.detail.modulations || event.detail.pivotModulations);
    } catch (e) {
      console.error('[Plugin] Pivot modulations watcher error:', e);
    }
  });

  console.log('[Plugin] Available pivot modulations watcher installed');
})();
