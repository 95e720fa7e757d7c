#!/usr/bin/env bash
# The browser test: checks that node, chromium and playwright-core are there
# (exit 77, the tests' skip code, when one is missing), then runs SCRIPT
# (browser.mjs unless named) against a lighttpd started by with-server.sh.
#
#   tests/e2e/browser.sh BUILD_DIR [SCRIPT]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
build=${1:?build folder}
script=${2:-browser.mjs}
chromium=${FORMGATE_CHROMIUM:-/usr/bin/chromium}

command -v node >/dev/null || skip "node is not installed"
# playwright-core needs node 20 or later.
node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' ||
    skip "node $(node --version) is older than 20"
[[ -x $chromium ]] || skip "$chromium is not installed"
[[ -f $here/node_modules/playwright-core/package.json ]] ||
    skip "playwright-core is missing (run npm ci in tests/e2e)"

export FORMGATE_CHROMIUM=$chromium
export FORMGATE_SCREENSHOT_DIR=$build
exec "$here/with-server.sh" "$build" node "$here/$script"
