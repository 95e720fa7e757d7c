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

need_browser "$chromium"

export FORMGATE_CHROMIUM=$chromium
export FORMGATE_SCREENSHOT_DIR=$build
exec "$here/with-server.sh" "$build" node "$here/$script"
