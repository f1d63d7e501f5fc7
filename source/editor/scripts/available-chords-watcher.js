// Forwards the chords the page offers (its chord list or its progression).
(function () {
  if (window.__availableChordsWatcherInstalled) {
    return;
  }
  window.__availableChordsWatcherInstalled = true;

  function send(chords) {
    if (!Array.isArray(chords) || chords.length === 0) {
      return;
    }
    const json = JSON.stringify(chords);
    console.log('[Plugin] Sending available chords:', chords.length);
    const handler = window.webkit?.messageHandlers?.availableChordsChanged;
    if (handler) {
      handler.postMessage(json);
    }
  }

  window.addEventListener('availableChordsChanged', function (event) {
    try {
      send(event.detail.chords);
    } catch (e) {
      console.error('[Plugin] Available chords watcher error:', e);
    }
  });

  window.addEventListener('chordProgressionChanged', function (event) {
    try {
      send(event.detail.progression || event.detail.chords);
    } catch (e) {
      console.error('[Plugin] Chord progression watcher error:', e);
    }
  });

  console.log('[Plugin] Available chords watcher installed');
})();
