/*
 * Small DOM helpers shared by the page's views. Text is only ever written
 * as text, never as markup.
 *
 * Plain script: window.Overdeck.dom in the page.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.dom = api;
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  function $(id) {
    return document.getElementById(id);
  }

  /** Creates an element; attributes starting with "on" become listeners. */
  function h(tag, attrs, children) {
    var el = document.createElement(tag);
    if (attrs) {
      Object.keys(attrs).forEach(function (k) {
        var v = attrs[k];
        if (v === null || v === undefined || v === false) return;
        if (k.slice(0, 2) === 'on' && typeof v === 'function') el.addEventListener(k.slice(2), v);
        else if (k === 'text') el.textContent = v;
        else if (k === 'className') el.className = v;
        else if (v === true) el.setAttribute(k, '');
        else el.setAttribute(k, String(v));
      });
    }
    (children || []).forEach(function (c) {
      if (c === null || c === undefined || c === false) return;
      el.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    });
    return el;
  }

  function cssEscape(s) {
    return String(s).replace(/["\\]/g, '\\$&');
  }

  /**
   * Rebuilds a container's content and gives focus back to the element
   * that carried the same data-focus key, so keyboard users keep their place.
   */
  function replaceChildren(container, children) {
    var active = document.activeElement;
    var key = active && container.contains(active) ? active.getAttribute('data-focus') : null;
    while (container.firstChild) container.removeChild(container.firstChild);
    children.forEach(function (c) { container.appendChild(c); });
    if (key) {
      var again = container.querySelector('[data-focus="' + cssEscape(key) + '"]');
      if (again) again.focus();
    }
  }

  /**
   * The item an arrow key moves to among items laid out in rows: Left and
   * Right step through them in order, Up and Down go to the nearest item
   * of the row above or below. boxes: [{ left, top, width, height }].
   * Returns an index, or -1 when there is nowhere to go.
   */
  function arrowTarget(boxes, from, key) {
    if (from < 0 || from >= boxes.length) return -1;
    if (key === 'ArrowLeft') return from > 0 ? from - 1 : -1;
    if (key === 'ArrowRight') return from < boxes.length - 1 ? from + 1 : -1;
    if (key === 'Home') return 0;
    if (key === 'End') return boxes.length - 1;
    if (key !== 'ArrowUp' && key !== 'ArrowDown') return -1;
    var here = boxes[from];
    var cx = here.left + here.width / 2;
    var cy = here.top + here.height / 2;
    var best = -1;
    var bestRow = Infinity;
    var bestDx = Infinity;
    boxes.forEach(function (b, i) {
      var y = b.top + b.height / 2;
      var dy = key === 'ArrowDown' ? y - cy : cy - y;
      if (dy < here.height / 2) return;
      var dx = Math.abs(b.left + b.width / 2 - cx);
      if (dy < bestRow - 1 || (Math.abs(dy - bestRow) <= 1 && dx < bestDx)) {
        best = i;
        bestRow = dy;
        bestDx = dx;
      }
    });
    return best;
  }

  /**
   * Arrow keys move the focus among a container's items (selector), and
   * only one item is a tab stop: the pressed one, else the first.
   */
  function arrowNavigation(container, selector) {
    container.addEventListener('keydown', function (e) {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      var items = Array.prototype.slice.call(container.querySelectorAll(selector)).filter(function (el) {
        return !el.disabled;
      });
      var from = items.indexOf(document.activeElement);
      if (from < 0) return;
      var to = arrowTarget(items.map(function (el) { return el.getBoundingClientRect(); }), from, e.key);
      if (to < 0) return;
      e.preventDefault();
      items[to].focus();
    });
  }

  /** Makes one item of a container a tab stop: the pressed one, else the first. */
  function rovingTabStop(container, selector) {
    var items = Array.prototype.slice.call(container.querySelectorAll(selector));
    var stop = items.filter(function (el) { return el.getAttribute('aria-pressed') === 'true'; })[0] || items[0];
    items.forEach(function (el) { el.tabIndex = el === stop ? 0 : -1; });
  }

  return Object.freeze({
    $: $,
    h: h,
    cssEscape: cssEscape,
    replaceChildren: replaceChildren,
    arrowTarget: arrowTarget,
    arrowNavigation: arrowNavigation,
    rovingTabStop: rovingTabStop
  });
});
