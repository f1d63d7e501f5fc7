// Small build badge in the bottom right corner; a click asks the page to show its known
// issues. "@@VALUE@@" is replaced by the badge text as a JavaScript string literal.
(function () {
  if (document.getElementById('plugin-build-info')) {
    return;
  }

  const badge = document.createElement('div');
  badge.id = 'plugin-build-info';
  badge.textContent = "@@VALUE@@";
  const style = badge.style;
  style.position = 'fixed';
  style.bottom = '8px';
  style.right = '8px';
  style.background = 'rgba(0,0,0,0.7)';
  style.color = 'rgba(255,255,255,0.8)';
  style.padding = '4px 10px';
  style.borderRadius = '4px';
  style.fontSize = '11px';
  style.fontFamily = 'monospace';
  style.zIndex = '99999';
  style.cursor = 'pointer';
  badge.addEventListener('click', function () {
    window.dispatchEvent(new CustomEvent('showKnownIssues'));
  });
  document.body.appendChild(badge);
  console.log('[Plugin] Build info injected');
})();
