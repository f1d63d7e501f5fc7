// Forwards sketchpad node clicks to the plug-in, and turns the plug-in's
// "selectSketchpadNode" request into "pluginSelectsSketchpadNode" for the page.
(function () {
  console.log('[Plugin] Installing sketchpad selection watcher...');

  window.addEventListener('sketchpadNodeClicked', function (event) {
    try {
      const nodeId = (event.detail && event.detail.nodeId) || '';
      window.webkit.messageHandlers.sketchpadNodeSelected.postMessage(nodeId);
      console.log('[Plugin] Sketchpad node clicked:', nodeId);
    } catch (e) {
      console.error('[Plugin] Sketchpad selection watcher error:', e);
    }
  });

  window.addEventListener('selectSketchpadNode', function (event) {
    try {
      const index = event.detail.index;
      const nodeId = event.detail.nodeId;
      console.log('[Plugin] selectSketchpadNode received: index=' + index + ', nodeId=' + nodeId);
      window.dispatchEvent(new CustomEvent('pluginSelectsSketchpadNode', { detail: { nodeId: nodeId, index: index } }));
    } catch (e) {
      console.error('[Plugin] selectSketchpadNode error:', e);
    }
  });

  console.log('[Plugin] Sketchpad selection watcher installed');
})();
