# shellcheck shell=bash
# Sourced by scripts/serve-example, scripts/try-request and
# tests/e2e/with-server.sh.

# Prints the path of lighttpd, and fails when it is not installed. It is
# looked for on PATH and in /usr/sbin, where Debian installs it and which a
# normal user's PATH lacks.
formgate_find_lighttpd() {
    local PATH="$PATH:/usr/sbin"
    command -v lighttpd
}

# Builds the example programs echo_form, normalize_form and register, and
# their static builds, in the build folder $1. A folder that is new is
# configured first with only the library and the examples, so that a
# fresh machine needs neither GoogleTest nor Google Benchmark (with Ninja
# where it is installed).
formgate_build_example() {
    local build=$1 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    if [[ ! -f $build/CMakeCache.txt ]]; then
        local generator=()
        if command -v ninja >/dev/null; then generator=(-G Ninja); fi
        cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
            -DFORMGATE_TESTS=OFF -DFORMGATE_BENCH=OFF -DFORMGATE_EXAMPLES=ON || return
    fi
    # The static programs exist where the build links static programs.
    local targets=(echo_form normalize_form register)
    if cmake --build "$build" --target help 2>/dev/null | grep 'echo_form_static' >/dev/null; then
        targets+=(echo_form_static normalize_form_static register_static)
    fi
    cmake --build "$build" --target "${targets[@]}" --parallel
}
