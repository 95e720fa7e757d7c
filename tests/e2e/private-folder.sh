#!/usr/bin/env bash
# The example served by python3's CGI server from a folder that only its
# owner can enter (mode 0700, as mktemp -d makes it), as a checkout or a
# build in such a folder is: the build's CGI programs are copied into a build
# folder of the same layout inside a new temporary folder, and requests.sh
# runs against the server that serve-example starts there. Run as root, the
# server must not hand the programs to a user who cannot reach them.
#
#   tests/e2e/private-folder.sh BUILD_DIR
#
# Exits 77 (the tests' skip code) when with-server.sh does.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
if [[ $(stat -c %a "$private") != 700 ]]; then
    echo "FAIL: mktemp -d made $private with mode $(stat -c %a "$private"), not 700" >&2
    exit 1
fi
mkdir -p "$private/build/examples" "$private/build/tests/e2e"
for program in echo_form normalize_form register echo_form_static normalize_form_static \
    register_static; do
    if [[ -x $build/examples/$program ]]; then
        cp "$build/examples/$program" "$private/build/examples/"
    fi
done
cp -R "$build/tests/e2e/www" "$private/build/tests/e2e/"
echo "serving from $private (mode 700) as $(id -un)"
"$here/with-server.sh" --server python "$private/build" "$here/requests.sh"
