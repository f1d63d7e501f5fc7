// Marks the page as running inside the plug-in. Runs at document start in the top frame.
window.__isPlugin = true;
console.log('[Plugin] Plugin mode enabled');
