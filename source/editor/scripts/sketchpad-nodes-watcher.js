// Forwards the page's sketchpad nodes, reduced to the keys the plug-in keeps. Sends the
// nodes saved in local storage at once when there are any.
(function () {
  console.log('[Plugin] Installing sketchpad nodes watcher...');

  function sendNodes(nodes) {
    try {
      const reduced = nodes.map(function (node) {
        return {
          id: node.id,
          scaleId: node.scaleId,
          scaleLabel: node.scaleLabel,
          scaleClass: node.scaleClass,
          root: node.root,
          chordName: node.chordName,
          chordLabel: node.chordLabel
        };
      });
      window.webkit.messageHandlers.sketchpadNodesChanged.postMessage(JSON.stringify(reduced));
      console.log('[Plugin] Sketchpad nodes sent:', reduced.length);
    } catch (e) {
      console.error('[Plugin] Error sending sketchpad nodes:', e);
    }
  }

  window.addEventListener('sketchpadNodesChanged', function (event) {
    try {
      const nodes = event.detail.nodes;
      if (Array.isArray(nodes)) {
        sendNodes(nodes);
      }
    } catch (e) {
      console.error('[Plugin] Sketchpad nodes watcher error:', e);
    }
  });

  try {
    const saved = localStorage.getItem('sketchpadData');
    if (saved) {
      const data = JSON.parse(saved);
      if (data && Array.isArray(data.nodes)) {
        sendNodes(data.nodes);
      }
    }
  } catch (e) {
    console.error('[Plugin] Error reading initial sketchpad nodes:', e);
  }

  console.log('[Plugin] Sketchpad nodes watcher installed');
})();
