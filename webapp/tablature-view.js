/*
 * The tablature panel: its steps with their beats, adding the current
 * chord, recalling, moving and removing steps, and playing them through
 * at the tempo. A recalled step's scale and chord are handed to
 * actions.applyScale(id, origin) and actions.applyChord(chord).
 *
 * With "Follow the host's transport" on (actions.setFollowTransport), the
 * host plays the steps instead: its "setTimelineStep" pushes mark the step
 * under its play head and make that step's scale and chord current with
 * the origin 'timeline', which answers nothing.
 *
 * Plain script: window.Overdeck.tablatureView in the page, a CommonJS
 * module under node.
 */
(function (root, factory) {
  'use strict';
  if (typeof module === 'object' && module && module.exports) {
    module.exports = factory(require('./theory.js'), require('./tablature.js'), require('./sketchpad.js'),
      require('./bridge.js'), require('./dom.js'));
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.tablatureView = factory(root.Overdeck.theory, root.Overdeck.tablature, root.Overdeck.sketchpad,
      root.Overdeck.bridge, root.Overdeck.dom);
  }
})(typeof self !== 'undefined' ? self : this, function (theory, tablature, sketchpad, bridge, dom) {
  'use strict';

  var $ = dom.$;
  var h = dom.h;

  function scaleLabel(id) {
    var s = theory.getScale(id);
    return s ? s.label : id;
  }

  function create(store, actions) {
    var state = store.state;

    function tablatureChanged() {
      render();
      store.emit(bridge.SENDS.tablature, { tablature: state.tablature });
      store.saveBrowserState();
    }

    function addStep() {
      if (!state.chord) {
        store.announce('Pick a chord first');
        return;
      }
      if (state.tablature.length >= tablature.MAX_STEPS) return;
      state.tablature.push({ scaleId: state.scale.id, chordName: state.chord.name, beats: tablature.DEFAULT_BEATS });
      tablatureChanged();
      var list = $('tablature-list');
      list.scrollLeft = list.scrollWidth;
      store.announce('Step ' + state.tablature.length + ' added: ' + state.chord.name);
    }

    function removeStep(i) {
      var removed = state.tablature.splice(i, 1)[0];
      if (!removed) return;
      store.pushUndo('Step ' + (i + 1) + ' removed', function () {
        state.tablature.splice(Math.min(i, state.tablature.length), 0, removed);
        tablatureChanged();
      });
      if (!state.tablature.length) stopPlayback();
      tablatureChanged();
      var next = document.querySelector('[data-focus="step-' + Math.min(i, state.tablature.length - 1) + '-remove"]');
      (next || $('add-to-tablature')).focus();
    }

    function moveStep(i, delta) {
      if (!sketchpad.move(state.tablature, i, i + delta)) return;
      tablatureChanged();
      var el = document.querySelector('[data-focus="step-' + (i + delta) + '-' + (delta < 0 ? 'left' : 'right') + '"]');
      if (el && !el.disabled) el.focus();
      else {
        el = document.querySelector('[data-focus="step-' + (i + delta) + '-recall"]');
        if (el) el.focus();
      }
    }

    function clearTablature() {
      if (!state.tablature.length) return;
      var before = state.tablature.slice();
      stopPlayback();
      state.tablature = [];
      store.pushUndo('Tablature cleared', function () {
        state.tablature = before;
        tablatureChanged();
      });
      tablatureChanged();
      $('add-to-tablature').focus();
    }

    function recallStep(step) {
      if (step.scaleId !== state.scale.id) actions.applyScale(step.scaleId, 'step');
      var chord = store.chordByName(step.chordName);
      if (chord) actions.applyChord(chord);
    }

    function stopPlayback() {
      if (!state.playback) return;
      window.clearTimeout(state.playback.timer);
      state.playback = null;
      render();
    }

    function playStep(index) {
      if (!state.tablature.length) { stopPlayback(); return; }
      var i = index % state.tablature.length;
      var step = state.tablature[i];
      recallStep(step);
      state.playback = {
        index: i,
        timer: window.setTimeout(function () { playStep(i + 1); }, tablature.stepMs(step.beats, state.bpm))
      };
      render();
    }

    function togglePlayback() {
      if (following()) return;
      if (state.playback) stopPlayback();
      else if (state.tablature.length) playStep(0);
    }

    function following() {
      return state.playSettings.followTransport === true;
    }

    function followChanged() {
      var on = $('follow-transport').checked;
      if (on) stopPlayback();
      state.timelineStep = -1;
      actions.setFollowTransport(on);
      render();
      store.announce(on ? 'The host\'s transport plays the tablature' : 'The tablature plays from this page');
    }

    /** A "setTimelineStep" push; anything unreadable, or a step while not following, is ignored. */
    function showTimelineStep(detail) {
      var at = tablature.readTimelineStep(detail);
      if (!at || (at.step >= 0 && !following())) return;
      state.timelineStep = at.step < state.tablature.length ? at.step : -1;
      if (at.step >= 0 && at.scale) {
        if (at.scale !== state.scale.id) actions.applyScale(at.scale, 'timeline');
        var chord = at.chordName ? store.chordByName(at.chordName) : null;
        if (chord && (!state.chord || state.chord.name !== chord.name)) actions.applyChord(chord, 'timeline');
      }
      render();
    }

    function render() {
      var follow = following();
      var playingIndex = follow ? state.timelineStep : state.playback ? state.playback.index : -1;
      var last = state.tablature.length - 1;
      var items = state.tablature.map(function (step, i) {
        var beatOptions = [];
        for (var b = 1; b <= tablature.MAX_BEATS; b++) {
          beatOptions.push(h('option', { value: b, selected: b === step.beats }, [String(b)]));
        }
        var where = scaleLabel(step.scaleId);
        return h('li', { className: 'step' + (i === playingIndex ? ' playing' : '') }, [
          h('button', {
            type: 'button', className: 'step-recall', 'data-focus': 'step-' + i + '-recall',
            'aria-label': 'Step ' + (i + 1) + ': ' + step.chordName + ' in ' + where + ', ' + step.beats + ' beats',
            'aria-current': i === playingIndex ? 'step' : null,
            title: step.chordName + ' in ' + where,
            onclick: function () { recallStep(step); }
          }, [
            h('span', { className: 'step-chord', text: step.chordName }),
            h('span', { className: 'step-scale', text: where })
          ]),
          h('span', { className: 'step-tools' }, [
            h('select', {
              'data-focus': 'step-' + i + '-beats', 'aria-label': 'Step ' + (i + 1) + ' beats',
              onchange: function (e) {
                step.beats = tablature.intIn(e.target.value, 1, tablature.MAX_BEATS, tablature.DEFAULT_BEATS);
                tablatureChanged();
              }
            }, beatOptions),
            h('button', {
              type: 'button', className: 'icon', 'data-focus': 'step-' + i + '-left',
              'aria-label': 'Move step ' + (i + 1) + ' earlier', disabled: i === 0,
              onclick: function () { moveStep(i, -1); }
            }, ['◀']),
            h('button', {
              type: 'button', className: 'icon', 'data-focus': 'step-' + i + '-right',
              'aria-label': 'Move step ' + (i + 1) + ' later', disabled: i === last,
              onclick: function () { moveStep(i, 1); }
            }, ['▶']),
            h('button', {
              type: 'button', className: 'icon danger', 'data-focus': 'step-' + i + '-remove',
              'aria-label': 'Remove step ' + (i + 1),
              onclick: function () { removeStep(i); }
            }, ['✕'])
          ])
        ]);
      });
      dom.replaceChildren($('tablature-list'), items);
      $('tablature-empty').hidden = state.tablature.length > 0;
      var beats = tablature.totalBeats(state.tablature);
      $('tablature-count').textContent = state.tablature.length
        ? state.tablature.length + (state.tablature.length === 1 ? ' step, ' : ' steps, ') +
          beats + (beats === 1 ? ' beat' : ' beats')
        : '';
      var play = $('play-tablature');
      play.textContent = state.playback ? 'Stop' : 'Play';
      play.setAttribute('aria-pressed', String(!!state.playback));
      play.disabled = follow || !state.tablature.length;
      play.title = follow ? 'The host\'s transport plays the steps' : '';
      $('follow-transport').checked = follow;
      $('follow-note').hidden = !follow;
      $('tablature-count').hidden = follow;
      $('clear-tablature').disabled = !state.tablature.length;
    }

    function build() {
      $('add-to-tablature').addEventListener('click', addStep);
      $('play-tablature').addEventListener('click', togglePlayback);
      $('clear-tablature').addEventListener('click', clearTablature);
      $('follow-transport').addEventListener('change', followChanged);
    }

    return {
      build: build,
      render: render,
      stopPlayback: stopPlayback,
      showTimelineStep: showTimelineStep
    };
  }

  return Object.freeze({
    create: create
  });
});
