#!/usr/bin/env bash
# The browser test: checks that node, chromium and playwright-core are there
# (exit 77, the tests' skip code, when one is missing), then runs browser.mjs
# against a lighttpd started by with-server.sh.
#
#   tests/e2e/browser.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}
chromium=${FORMGATE_CHROMIUM:-/usr/bin/chromium}

if ! command -v node >/dev/null; then
    echo "SKIPPED: node is not installed"
    exit 77
fi
if [[ ! -x $chromium ]]; then
    echo "SKIPPED: $chromium is not installed"
    exit 77
fi
if [[ ! -f $here/node_modules/playwright-core/package.json ]]; then
    echo "SKIPPED: playwright-core is missing (run npm ci in tests/e2e)"
    exit 77
fi

export FORMGATE_CHROMIUM=$chromium
export FORMGATE_SCREENSHOT_DIR=$build
exec "$here/with-server.sh" "$build" node "$here/browser.mjs"
