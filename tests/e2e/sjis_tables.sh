#!/usr/bin/env bash
# The browser's Shift_JIS against the library's: checks that node, chromium
# and playwright-core are there (exit 77, the tests' skip code, when one is
# missing), writes the library's results with sjis_table_dump and runs
# sjis_tables.mjs on them.
#
#   tests/e2e/sjis_tables.sh DUMP_PROGRAM WORK_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
dump=${1:?dump program}
work=${2:?work folder}
chromium=${FORMGATE_CHROMIUM:-/usr/bin/chromium}

need_browser "$chromium"

mkdir -p "$work"
"$dump" > "$work/sjis_library.txt"
export FORMGATE_CHROMIUM=$chromium
export FORMGATE_SJIS_DUMP=$work/sjis_library.txt
exec node "$here/sjis_tables.mjs"
