/*
 * The export of the tablature as a MIDI file: a dialog with the folder
 * (the plug-in's default unless the user types another) and the file
 * name (the project's last one), the "exportMidi" it sends, and the
 * plug-in's answers: the file's path with "Open folder", or what went
 * wrong. A file of that name is never replaced unless the user says so:
 * the plug-in writes nothing and the dialog offers "Replace it" or the
 * next free name. Every answer ends the wait, whatever its length. In a
 * browser there is no plug-in to write the file, and the dialog says so.
 *
 * Plain script: window.Overdeck.exportView in the page, a CommonJS module
 * under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./tablature.js'), require('./bridge.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.exportView = factory(root.Overdeck.tablature, root.Overdeck.bridge, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (tablature, bridge, dom) {
  'use strict';

  var $ = dom.$;

  function create(store) {
    var state = store.state;
    var exp = state.exportState = {
      defaultFolder: '',
      defaultName: tablature.DEFAULT_EXPORT_NAME,
      pending: false,
      request: null,      // the last request sent, for "Replace it"
      result: null        // { ok, path, folder, message, taken, freeName } of the last answer
    };
    var UNREADABLE = 'Overdeck\'s answer to the export could not be read. Export again; if this keeps happening, close and reopen the editor.';
    var opener = null;

    function isOpen() {
      return !$('export-dialog').hidden;
    }

    function open() {
      opener = document.activeElement;
      $('export-dialog').hidden = false;
      render();
      ($('export-name').disabled ? $('close-export') : $('export-name')).focus();
    }

    function close() {
      $('export-dialog').hidden = true;
      if (opener && typeof opener.focus === 'function') opener.focus();
      opener = null;
    }

    function showMessage(text, failed) {
      var el = $('export-message');
      el.textContent = text;
      el.hidden = !text;
      el.classList.toggle('failed', !!failed);
    }

    function render() {
      var canExport = store.isPlugin && state.tablature.length > 0;
      var hint = !store.isPlugin ? 'Exporting needs the plug-in: open Overdeck in your DAW to write the file.'
        : !state.tablature.length ? 'The tablature is empty: add chords to it first.' : '';
      $('export-hint').textContent = hint;
      $('export-hint').hidden = !hint;
      $('export-midi').disabled = !canExport || exp.pending;
      $('export-folder').disabled = !store.isPlugin;
      $('export-name').disabled = !store.isPlugin;

      var r = exp.result;
      $('export-saved').hidden = !(r && r.ok);
      $('export-path').textContent = r && r.ok ? r.path : '';
      var taken = !!(r && r.taken) && !exp.pending;
      $('export-taken').hidden = !taken;
      $('export-free-name').hidden = !(taken && r.freeName);
      $('export-free-name').textContent = taken && r.freeName ? 'Save as ' + r.freeName : '';
      if (exp.pending) showMessage('Exporting…', false);
      else if (r && !r.ok) showMessage(r.message, true);
      else showMessage('', false);
    }

    function send(request) {
      exp.pending = true;
      exp.request = request;
      exp.result = null;
      render();
      store.emit(bridge.SENDS.exportMidi, request);
    }

    function exportMidi() {
      if (!store.isPlugin || exp.pending) return;
      var request = tablature.exportRequest($('export-folder').value, $('export-name').value);
      if (request.problem) {
        exp.result = { ok: false, path: '', folder: '', message: request.problem, taken: false, freeName: '' };
        render();
        store.announce(request.problem);
        return;
      }
      send(request);
    }

    /** "Replace it": the same file again, now replacing the one that is there. */
    function replaceTaken() {
      if (exp.pending || !exp.request || !(exp.result && exp.result.taken)) return;
      send(tablature.exportRequest(exp.request.folder, exp.request.fileName, true));
    }

    /** "Save as <name>": the free name the plug-in offered, into the field and sent. */
    function saveAsFreeName() {
      if (exp.pending || !exp.request || !(exp.result && exp.result.freeName)) return;
      $('export-name').value = exp.result.freeName;
      send(tablature.exportRequest(exp.request.folder, exp.result.freeName));
    }

    /** The plug-in's "midiExported". An answer that cannot be read still ends the wait
     * for one, and says so; while nothing waits, it is ignored. */
    function showResult(detail) {
      var r = tablature.readExportResult(detail);
      if (!r) {
        if (!exp.pending) return;
        r = { ok: false, path: '', folder: '', message: UNREADABLE, taken: false, freeName: '' };
      }
      exp.pending = false;
      exp.result = r;
      render();
      store.announce(r.ok ? 'MIDI file saved as ' + r.path : r.message);
      if (r.taken) $(r.freeName ? 'export-free-name' : 'export-replace').focus();
    }

    /** The plug-in's "exportFolderOpened": only a failure is shown. */
    function showFolderOpened(detail) {
      var r = tablature.readFolderOpened(detail);
      if (!r || r.ok) return;
      showMessage(r.message, true);
      store.announce(r.message);
    }

    /** The plug-in's "setExportFolder", with the project's last file name: each field
     * takes its value unless the user typed another. */
    function setDefaultFolder(detail) {
      var folder = tablature.readExportFolder(detail);
      if (!folder) return;
      var field = $('export-folder');
      if (!field.value || field.value === exp.defaultFolder) field.value = folder;
      exp.defaultFolder = folder;

      var name = tablature.readExportName(detail) || tablature.DEFAULT_EXPORT_NAME;
      var nameField = $('export-name');
      if (!nameField.value || nameField.value === exp.defaultName) nameField.value = name;
      exp.defaultName = name;
    }

    function build() {
      $('export-name').value = tablature.DEFAULT_EXPORT_NAME;
      $('open-export').addEventListener('click', open);
      $('close-export').addEventListener('click', close);
      $('export-midi').addEventListener('click', exportMidi);
      $('export-replace').addEventListener('click', replaceTaken);
      $('export-free-name').addEventListener('click', saveAsFreeName);
      $('export-name').addEventListener('keydown', function (e) {
        if (e.key === 'Enter') exportMidi();
      });
      $('open-export-folder').addEventListener('click', function () {
        if (exp.result && exp.result.ok) store.emit(bridge.SENDS.openExportFolder, { folder: exp.result.folder });
      });
      $('export-dialog').addEventListener('click', function (e) {
        if (e.target === $('export-dialog')) close();
      });
      $('export-dialog').addEventListener('keydown', function (e) {
        if (e.key === 'Escape') {
          e.preventDefault();
          close();
        } else if (e.key === 'Tab') {
          // Modal: the focus goes round the dialog's own controls.
          var items = Array.prototype.filter.call($('export-dialog').querySelectorAll('input, button'), function (el) {
            return !el.disabled && el.offsetParent !== null;
          });
          var at = items.indexOf(document.activeElement);
          var next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
          if (items.length) {
            e.preventDefault();
            items[next].focus();
          }
        }
      });
    }

    return {
      build: build,
      render: render,
      isOpen: isOpen,
      showResult: showResult,
      showFolderOpened: showFolderOpened,
      setDefaultFolder: setDefaultFolder
    };
  }

  return Object.freeze({
    create: create
  });
});
