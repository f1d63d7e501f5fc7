// Gives the page back its saved next-chord settings. "@@VALUE@@" is replaced by the saved
// JSON text as a JavaScript string literal.
(function () {
  try {
    const settings = JSON.parse("@@VALUE@@");
    console.log('[Plugin] Restoring next chord settings:', settings);
    window.dispatchEvent(new CustomEvent('setNextChordSettings', { detail: settings }));
  } catch (e) {
    console.error('[Plugin] Error restoring next chord settings:', e);
  }
})();
