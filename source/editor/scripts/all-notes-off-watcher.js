// Forwards the page's "All notes off" to the plug-in, which silences what it holds on its ports.
(function () {
  if (window.__allNotesOffWatcherInstalled) {
    return;
  }
  window.__allNotesOffWatcherInstalled = true;

  window.addEventListener('allNotesOff', function () {
    try {
      window.webkit.messageHandlers.allNotesOff.postMessage(null);
      console.log('[Plugin] All notes off sent');
    } catch (e) {
      console.error('[Plugin] All notes off watcher error:', e);
    }
  });

  console.log('[Plugin] All notes off watcher installed');
})();
