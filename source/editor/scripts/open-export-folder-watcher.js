// Forwards the page's "Open folder" to the plug-in, which shows the folder in the desktop's
// file manager and answers with "exportFolderOpened" when it cannot.
(function () {
  if (window.__openExportFolderWatcherInstalled) {
    return;
  }
  window.__openExportFolderWatcherInstalled = true;

  window.addEventListener('openExportFolder', function (event) {
    try {
      const request = event.detail;
      if (request && typeof request === 'object') {
        const json = JSON.stringify({ folder: request.folder });
        console.log('[Plugin] Open export folder:', json);
        window.webkit.messageHandlers.openExportFolder.postMessage(json);
      } else {
        console.log('[Plugin] Open export folder event missing data:', request);
      }
    } catch (e) {
      console.error('[Plugin] Open export folder watcher error:', e);
    }
  });

  console.log('[Plugin] Open export folder watcher installed');
})();
