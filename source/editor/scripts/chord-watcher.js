// Forwards the page's chord choice to the plug-in as
// { root, pitchClasses, name, original_voicing }, with echoOf when it answers the plug-in's
// own push.
(function () {
  if (window.__chordWatcherInstalled) {
    return;
  }
  window.__chordWatcherInstalled = true;

  window.addEventListener('chordChanged', function (event) {
    try {
      const chord = event.detail.chord;
      if (chord && typeof chord.root === 'number' && Array.isArray(chord.prime_form_kinda)) {
        const distinct = new Set(chord.prime_form_kinda);
        distinct.add(chord.root);
        const pitchClasses = Array.from(distinct).sort(function (a, b) { return a - b; });
        const answer = {
          root: chord.root,
          pitchClasses: pitchClasses,
          name: chord.chord_type || '',
          original_voicing: Array.isArray(chord.original_voicing) ? chord.original_voicing : []
        };
        if (Number.isInteger(event.detail.echoOf)) {
          answer.echoOf = event.detail.echoOf;
        }
        const payload = JSON.stringify(answer);
        console.log('[Plugin] Chord changed event:', payload);
        const handler = window.webkit?.messageHandlers?.chordChanged;
        if (handler) {
          handler.postMessage(payload);
        }
      } else {
        console.log('[Plugin] Chord event missing chord data:', event.detail);
      }
    } catch (e) {
      console.error('[Plugin] Chord watcher error:', e);
    }
  });

  console.log('[Plugin] Chord watcher installed (event-based)');
})();
