'use strict';
// Shared fixtures of the browser tests: a loopback server for the web app
// folder and a Chromium page that records every event the page dispatches.

const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');

const WEBAPP_DIR = path.resolve(__dirname, '../../webapp');
const PAGE_SCRIPTS_DIR = path.resolve(__dirname, '../../source/editor/scripts');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
const SHOT_DIR = process.env.SCREENSHOT_DIR || '/tmp/overdeck-shots';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png'
};

/** Serves the web app folder on 127.0.0.1 and logs every path asked for. */
function startServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    const rel = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    const file = path.resolve(WEBAPP_DIR, '.' + rel);
    if (!file.startsWith(WEBAPP_DIR + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({ base, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

function launchBrowser() {
  if (!fs.existsSync(CHROMIUM)) {
    throw new Error(`Chromium not found at ${CHROMIUM}; install Debian's chromium package`);
  }
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'
    ]
  });
}

// Every event of the page contract, watched on window before the page runs.
const PAGE_EVENTS = [
  'scaleChanged', 'chordChanged', 'midiOutputsChanged', 'nextChordSettingsChanged', 'tablatureChanged',
  'availableChordsChanged', 'chordProgressionChanged', 'availableScalesChanged', 'adjacentScalesChanged',
  'availablePivotModulationsChanged', 'pivotModulationsChanged', 'sketchpadNodesChanged', 'sketchpadNodeClicked',
  'allNotesOff'
];

/**
 * Runs before any page script: records the page's events in
 * window.__events and, with fakePorts, replaces Web MIDI by a stand-in
 * whose outputs record what is sent to them.
 */
function initScript({ events, fakePorts, plugin, pendingScale, pendingTablature, sketchpad }) {
  window.__events = [];
  for (const name of events) {
    window.addEventListener(name, (e) => {
      window.__events.push({ type: name, detail: JSON.parse(JSON.stringify(e.detail === undefined ? null : e.detail)) });
    });
  }
  if (plugin) window.__isPlugin = true;
  if (pendingScale) window.__pendingScale = pendingScale;
  if (pendingTablature) window.__pendingTablature = pendingTablature;
  if (sketchpad) localStorage.setItem('sketchpadData', sketchpad);
  if (fakePorts) {
    window.__sent = [];
    const outputs = new Map();
    for (const p of fakePorts) {
      outputs.set(p.id, {
        id: p.id, name: p.name, type: 'output', state: 'connected', connection: 'open',
        send(data) { window.__sent.push({ port: p.id, data: Array.from(data) }); }
      });
    }
    const access = new EventTarget();
    access.inputs = new Map();
    access.outputs = outputs;
    access.sysexEnabled = false;
    access.onstatechange = null;
    window.__fakeMidi = {
      addPort(id, name) {
        outputs.set(id, { id, name, type: 'output', state: 'connected', connection: 'open', send() {} });
        if (typeof access.onstatechange === 'function') access.onstatechange({ port: null });
      }
    };
    navigator.requestMIDIAccess = () => Promise.resolve(access);
  }
}

/** Opens the page with the recorder (and options) installed first; viewport: { width, height }, 1440 x 900 unless given. */
async function openPage(browser, base, options = {}) {
  const { viewport = { width: 1440, height: 900 }, ...pageOptions } = options;
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const external = [];
  const errors = [];
  page.on('request', (req) => {
    const u = req.url();
    if (!u.startsWith(base + '/') && !u.startsWith('data:')) external.push(u);
  });
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
  await page.addInitScript(initScript, { events: PAGE_EVENTS, ...pageOptions });
  // The plug-in's own Web MIDI stand-in, as the web view installs it at document start.
  if (options.midiShim) await page.addInitScript({ content: pageScript('midi-shim') });
  await page.goto(base + '/index.html');
  await page.waitForSelector('html[data-ready="true"]');
  return { context, page, external, errors };
}

function pageScript(name) {
  return fs.readFileSync(path.join(PAGE_SCRIPTS_DIR, name + '.js'), 'utf8');
}

/**
 * Runs one of the plug-in's injected scripts (midi-ports, midi-outputs-restore, ...)
 * with its "@@VALUE@@" filled the way the plug-in fills it: the text as a string literal.
 */
function injectPageScript(page, name, valueText) {
  return page.evaluate(pageScript(name).split('"@@VALUE@@"').join(JSON.stringify(valueText)));
}

const events = (page) => page.evaluate(() => window.__events);
const clearEvents = (page) => page.evaluate(() => { window.__events.length = 0; });

/** Dispatches a host push the way the plug-in's scripts do. */
function hostDispatch(page, type, detail) {
  return page.evaluate(([t, d]) => {
    window.dispatchEvent(new CustomEvent(t, d === undefined ? undefined : { detail: d }));
  }, [type, detail]);
}

async function screenshot(page, name) {
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  const file = path.join(SHOT_DIR, name + '.png');
  await page.screenshot({ path: file });
  return file;
}

module.exports = {
  WEBAPP_DIR, SHOT_DIR, startServer, launchBrowser, openPage, injectPageScript, events, clearEvents, hostDispatch, screenshot
};
