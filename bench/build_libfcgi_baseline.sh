#!/usr/bin/env bash
# Builds the responder on libfcgi for the FastCGI benchmark: examples/echo_form
# of the last commit whose adapter was built on libfcgi (HEAD while it still
# is, otherwise the parent of the commit that took libfcgi out of src/fcgi),
# from that commit's files (git archive), in BUILD_DIR/libfcgi-baseline. The
# benchmark sets it beside today's responder. Only this build links libfcgi;
# nothing of the library does.
#
#   bench/build_libfcgi_baseline.sh BUILD_DIR [COMMIT]
#
# Prints the path of the responder. A build of the same commit is reused.
# LIBFCGI_RESPONDER names one built elsewhere instead (printed as it is).
set -euo pipefail
if [[ -n ${LIBFCGI_RESPONDER:-} ]]; then
    echo "$LIBFCGI_RESPONDER"
    exit 0
fi

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
build=$(cd "${1:?build folder}" && pwd)
commit=${2:-}
if [[ -z $commit ]]; then
    if git -C "$root" grep -q 'fcgiapp\.h' HEAD -- src/fcgi; then
        commit=HEAD
    else
        removed=$(git -C "$root" log -1 --format=%H -S'<fcgiapp.h>' HEAD -- src/fcgi)
        [[ -n $removed ]] || { echo "no commit of src/fcgi uses libfcgi" >&2; exit 1; }
        commit=$removed^
    fi
fi
commit=$(git -C "$root" rev-parse "$commit")
dir=$build/libfcgi-baseline
program=$dir/build/examples/echo_form
if [[ -x $program && -f $dir/commit && $(cat "$dir/commit") == "$commit" ]]; then
    echo "$program"
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/src"
git -C "$root" archive "$commit" | tar -x -C "$dir/src"
cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFORMGATE_TESTS=OFF -DFORMGATE_BENCH=OFF -DFORMGATE_INSTALL=OFF >&2
cmake --build "$dir/build" --target echo_form >&2
echo "$commit" >"$dir/commit"
echo "$program"
