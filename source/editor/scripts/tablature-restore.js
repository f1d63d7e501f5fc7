// Gives the page back its saved tablature, also kept in a global for parts of the page
// that mount later. "@@VALUE@@" is replaced by the saved JSON text as a JavaScript string
// literal.
(function () {
  try {
    const tablature = JSON.parse("@@VALUE@@");
    console.log('[Plugin] Restoring tablature:', tablature);
    window.__pendingTablature = tablature;
    window.dispatchEvent(new CustomEvent('setTablature', { detail: { tablature: tablature } }));
  } catch (e) {
    console.error('[Plugin] Error restoring tablature:', e);
  }
})();
