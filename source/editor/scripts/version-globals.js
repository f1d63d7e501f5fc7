// Version and build texts for the page. "@@VERSION@@" and "@@BUILD@@" are replaced by
// JavaScript string literals.
window.__pluginVersion = "@@VERSION@@";
window.__pluginBuild = "@@BUILD@@";
console.log('[Plugin] Version injected:', window.__pluginVersion);
