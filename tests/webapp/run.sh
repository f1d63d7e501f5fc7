#!/usr/bin/env bash
# Runs the web app's unit tests and browser tests with node's test runner.
# The browser tests drive Debian's Chromium (/usr/bin/chromium, or
# CHROMIUM_PATH) through playwright-core; no browser is ever downloaded.
# Screenshots go to SCREENSHOT_DIR (default /tmp/overdeck-shots).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

if [[ ! -d node_modules/playwright-core ]]; then
  export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
  if [[ -f package-lock.json ]]; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
  else
    npm install --no-audit --no-fund --loglevel=error >/dev/null
  fi
fi

# One file at a time: each browser test file starts its own Chromium.
exec node --test --test-concurrency=1 \
  theory.test.js degree-chords.test.js outputs.test.js modules.test.js user-flow.browser.test.js host-pushes.browser.test.js layout.browser.test.js \
  keyboard-play.test.js keyboard-panel.browser.test.js tablature.test.js tablature-timeline.browser.test.js \
  webkit-file.browser.test.js
