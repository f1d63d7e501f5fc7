// Gives the page back its saved play settings. "@@VALUE@@" is replaced by the saved
// JSON text as a JavaScript string literal.
(function () {
  try {
    const settings = JSON.parse("@@VALUE@@");
    console.log('[Plugin] Restoring play settings:', settings);
    window.dispatchEvent(new CustomEvent('setPlaySettings', { detail: settings }));
  } catch (e) {
    console.error('[Plugin] Error restoring play settings:', e);
  }
})();
