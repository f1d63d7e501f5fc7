#!/usr/bin/env node
// Checks on the source tree that keep its shape: folders only use the folders below them,
// no include cycle, the web view host names no message of the page, and no file grows
// past what one reader can hold. Usage: node check-tree.js <repository root>
'use strict';

const fs = require('fs');
const path = require('path');

const root = path.resolve(process.argv[2] || path.join(__dirname, '../..'));
const failures = [];
const fail = (text) => failures.push(text);

function filesUnder(dir, pattern) {
  const found = [];
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'node_modules') walk(full);
      } else if (pattern.test(entry.name)) {
        found.push(full);
      }
    }
  };
  walk(path.join(root, dir));
  return found.sort();
}

const rel = (file) => path.relative(root, file);
const read = (file) => fs.readFileSync(file, 'utf8');
const lineCount = (text) => text.split('\n').length - (text.endsWith('\n') ? 1 : 0);

// ---------------------------------------------------------------- layering
// Each folder of source/ and what it may include. The processor includes its editor to
// create it: JUCE's processor-editor pair is the one exception.
const allowedFolders = {
  common: ['common'],
  engine: ['common', 'engine'],
  persistence: ['common', 'engine', 'persistence'],
  processor: ['common', 'engine', 'persistence', 'processor'],
  webview: ['common', 'webview'],
  editor: ['common', 'engine', 'persistence', 'processor', 'webview', 'editor'],
};
const allowedExceptions = new Set(['source/processor/PluginProcessor.cpp -> editor/PluginEditor.h']);

// Inside the web view client, each unit uses only those before it.
const clientUnits = ['WebViewLog', 'JavaScriptLiteral', 'WebViewHandle', 'WebViewTypes', 'HelperProcess',
  'HelperConnection', 'SharedHelper', 'WebView', 'ScriptInjection', 'PageDialogs', 'WebViews', 'WebViewHost'];

const sourceFiles = filesUnder('source', /\.(c|cpp|h)$/);
const includesOf = new Map();

for (const file of sourceFiles) {
  const included = [];
  for (const match of read(file).matchAll(/^\s*#\s*include\s+"([^"]+)"/gm)) {
    const name = match[1];
    const besides = path.join(path.dirname(file), name);
    const fromSource = path.join(root, 'source', name);
    if (fs.existsSync(besides)) included.push(besides);
    else if (fs.existsSync(fromSource)) included.push(fromSource);
    else fail(`${rel(file)}: includes "${name}", which is not in the tree`);
  }
  includesOf.set(file, included);
}

const folderOf = (file) => rel(file).split(path.sep)[1];

for (const [file, included] of includesOf) {
  const folder = folderOf(file);
  for (const target of included) {
    const targetFolder = folderOf(target);
    const edge = `${rel(file)} -> ${path.relative(path.join(root, 'source'), target)}`;
    if (!(allowedFolders[folder] || []).includes(targetFolder) && !allowedExceptions.has(edge))
      fail(`layering: ${edge} (${folder}/ may not use ${targetFolder}/)`);

    if (rel(file).startsWith('source/webview/client/') && rel(target).startsWith('source/webview/client/')) {
      const unit = clientUnits.indexOf(path.basename(file).replace(/\.(cpp|h)$/, ''));
      const targetUnit = clientUnits.indexOf(path.basename(target).replace(/\.h$/, ''));
      if (unit < 0) fail(`${rel(file)}: a web view client unit missing from the order of units`);
      else if (targetUnit > unit) fail(`layering: ${edge} (a lower client unit uses a higher one)`);
    }
  }
}

// ---------------------------------------------------------------- include cycles
const state = new Map(); // file -> 'open' | 'done'
const stack = [];
function visit(file) {
  state.set(file, 'open');
  stack.push(file);
  for (const target of includesOf.get(file) || []) {
    if (state.get(target) === 'open') {
      const cycle = stack.slice(stack.indexOf(target)).concat(target).map(rel);
      fail(`include cycle: ${cycle.join(' -> ')}`);
    } else if (!state.has(target)) {
      visit(target);
    }
  }
  stack.pop();
  state.set(file, 'done');
}
for (const file of sourceFiles) if (!state.has(file)) visit(file);

// ---------------------------------------------------------------- a host that knows no page
const messageTable = read(path.join(root, 'source/editor/PageMessages.cpp'));
const pageMessageNames = [...messageTable.matchAll(/const PageMessage \w+ \{ "(\w+)"/g)].map((m) => m[1]);
if (pageMessageNames.length < 10) fail(`found only ${pageMessageNames.length} page messages in the editor's table`);

for (const file of filesUnder('source/webview', /./)) {
  const text = read(file);
  for (const name of pageMessageNames)
    if (new RegExp(`\\b${name}\\b`).test(text)) fail(`${rel(file)}: names the page message "${name}"`);
}

// ---------------------------------------------------------------- file sizes
const maxLines = 700;
for (const file of [...sourceFiles, ...filesUnder('webapp', /\.(js|css|html)$/)]) {
  const lines = lineCount(read(file));
  if (lines > maxLines) fail(`${rel(file)}: ${lines} lines (at most ${maxLines})`);
}
for (const name of ['webapp/app.js', ...filesUnder('source/webview/helper', /\.c$/).map(rel)]) {
  const lines = lineCount(read(path.join(root, name)));
  if (lines >= 400) fail(`${name}: ${lines} lines (under 400)`);
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`tree checks passed: ${sourceFiles.length} source files, ${pageMessageNames.length} page messages`);
