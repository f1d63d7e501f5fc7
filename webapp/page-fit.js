/*
 * Fits the page to its window. The panels are drawn for at least 1440 x 900
 * CSS pixels, the size at which every text keeps its readable size: a larger
 * window gives them its room, a smaller one (in either direction) gets the
 * page laid out at that size in its short direction and scaled down as a
 * whole, so that nothing is cut or overlaps. The result goes into three CSS
 * properties on the root element: --page-width, --page-height (the layout's
 * size) and --page-scale.
 *
 * Plain script, run before the page is drawn: window.Overdeck.pageFit in the
 * page.
 */
(function (root, factory) {
  'use strict';
  var api = factory();
  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.Overdeck = root.Overdeck || {};
    root.Overdeck.pageFit = api;
    api.follow(root);
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  var READABLE = Object.freeze({ width: 1440, height: 900 });

  /** The layout's size and scale for a window of that many CSS pixels. */
  function fit(width, height) {
    var w = width > 0 ? width : READABLE.width;
    var h = height > 0 ? height : READABLE.height;
    var scale = Math.min(1, w / READABLE.width, h / READABLE.height);
    return { width: w / scale, height: h / scale, scale: scale };
  }

  function apply(win) {
    var f = fit(win.innerWidth, win.innerHeight);
    var style = win.document.documentElement.style;
    style.setProperty('--page-width', f.width + 'px');
    style.setProperty('--page-height', f.height + 'px');
    style.setProperty('--page-scale', String(f.scale));
  }

  /** Fits the page now and on every change of the window's size. */
  function follow(win) {
    apply(win);
    win.addEventListener('resize', function () { apply(win); });
  }

  return Object.freeze({ READABLE: READABLE, fit: fit, follow: follow });
});
