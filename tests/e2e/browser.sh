#!/usr/bin/env bash
# The browser test: checks that node, chromium and playwright-core are there
# (exit 77, the tests' skip code, when one is missing), then runs SCRIPT
# (browser.mjs unless named) against a lighttpd started by with-server.sh.
#
#   tests/e2e/browser.sh [--fastcgi] BUILD_DIR [SCRIPT]
#
# --fastcgi serves the example as a FastCGI responder; its screenshots go
# into BUILD_DIR/fastcgi.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
mode=()
if [[ ${1-} == --fastcgi ]]; then
    mode=(--fastcgi)
    shift
fi
build=${1:?build folder}
script=${2:-browser.mjs}
chromium=${FORMGATE_CHROMIUM:-/usr/bin/chromium}

need_browser "$chromium"

export FORMGATE_CHROMIUM=$chromium
# The screenshots of the FastCGI run go beside the others, in fastcgi/.
export FORMGATE_SCREENSHOT_DIR=$build${mode[@]+/fastcgi}
mkdir -p "$FORMGATE_SCREENSHOT_DIR"
exec "$here/with-server.sh" ${mode[@]+"${mode[@]}"} "$build" node "$here/$script"
