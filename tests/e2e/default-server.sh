#!/usr/bin/env bash
# scripts/serve-example, started without --server by a user whose PATH lacks
# the sbin folders (a normal user's on Debian, which installs lighttpd in
# /usr/sbin), serves with lighttpd when lighttpd is installed: the answer's
# Server header names it.
#
#   tests/e2e/default-server.sh BUILD_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=skip.sh
. "$here/skip.sh"
# shellcheck source=../../scripts/common.sh
. "$here/../../scripts/common.sh"
build=${1:?build folder}

formgate_find_lighttpd >/dev/null || skip "lighttpd is not installed"
path=
IFS=: read -ra dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
    [[ $dir == */sbin || $dir == */sbin/ ]] || path+=${path:+:}$dir
done
export PATH=$path

# shellcheck disable=SC2016 # expanded by the inner shell
exec "$here/with-server.sh" --server auto "$build" bash -c '
    server=$(curl -sf -o /dev/null -D - "$FORMGATE_BASE_URL/form.html" |
        tr -d "\r" | sed -n "s/^[Ss]erver: //p")
    echo "PATH=$PATH"
    echo "Server: $server"
    [[ $server == lighttpd* ]]'
