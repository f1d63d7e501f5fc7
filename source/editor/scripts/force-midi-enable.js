// Switches the web app's MIDI feature on. Sent after every finished page load.
(function () {
  console.log('[Plugin] Forcing MIDI feature enable...');
  try {
    localStorage.removeItem('midiFeatureEnabled');
    localStorage.removeItem('midiData');
  } catch (e) {
    console.log('localStorage clear error:', e);
  }

  function enableAction() {
    return { type: 'SET_MIDI_DATA', payload: { featureEnabled: true } };
  }

  function hasDispatch(store) {
    return !!store && typeof store.dispatch === 'function';
  }

  if (hasDispatch(window.__REDUX_STORE__)) {
    console.log('[Plugin] Dispatching SET_MIDI_DATA to Redux store');
    window.__REDUX_STORE__.dispatch(enableAction());
    return;
  }

  console.log('[Plugin] Redux store not found, trying alternative methods...');
  if (hasDispatch(window.store)) {
    window.store.dispatch(enableAction());
  }
  window.__MIDI_FORCE_ENABLED__ = true;

  setTimeout(function () {
    console.log('[Plugin] Retry: Looking for Redux store...');
    if (hasDispatch(window.__REDUX_STORE__)) {
      console.log('[Plugin] Found Redux store on retry, dispatching...');
      window.__REDUX_STORE__.dispatch(enableAction());
    }
  }, 2000);
})();
