#!/usr/bin/env bash
# What a CGI request costs: one whole process. Times the echo_form example
# with hyperfine on a typical GET request of 2 fields and on a POST of 32
# fields, linked three ways, beside two floors:
#   empty_main                an empty C++ program linking the C++ standard
#                             library and nothing else: what any C++ CGI
#                             program pays to start
#   empty_c                   an empty C program: the C library alone
#   echo_form                 the shared libformgate.so and the shared C++ runtime
#   echo_form_static          libformgate.a, linked with -static
#   echo_form_static_runtime  libformgate.a, -static-libstdc++ -static-libgcc
#   link_only                 loads libformgate.so and calls nothing: how much
#                             of the difference is loading the library
#
#   bench/process_bench.sh [BUILD_DIR]      (default build/default)
#   RUNS=N WARMUP=N ROUNDS=N                runs and warm-up runs of each
#                                           program per round, and rounds
#                                           (3000, 300 and 3 unless set)
#
# Wall-clock times on a shared machine scatter by tens of percent, so the
# script also counts each program's instructions on the GET request with
# valgrind's callgrind (the dynamic loader included), which repeat exactly.
#
# The GET request runs without a shell. hyperfine 1.15 gives a command no
# standard input, so the POST request, whose body is standard input, runs
# through sh with hyperfine's shell-spawn correction, the floors too.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${RUNS:-3000}
warmup=${WARMUP:-300}
rounds=${ROUNDS:-3}
declare -A program=(
    [empty_main]=$build/bench/empty_main
    [empty_c]=$build/bench/empty_c
    [echo_form]=$build/examples/echo_form
    [echo_form_static]=$build/examples/echo_form_static
    [echo_form_static_runtime]=$build/bench/echo_form_static_runtime
    [link_only]=$build/bench/link_only
)
names=(empty_main empty_c echo_form echo_form_static echo_form_static_runtime link_only)

for name in "${names[@]}"; do
    if [[ ! -x ${program[$name]} ]]; then
        [[ -f $build/CMakeCache.txt ]] || cmake --preset default
        cmake --build "$build" --target "${names[@]}"
        break
    fi
done
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

query='name=%93%fa%96%7b&x=a+b'
# 32 fields, some of them Shift-JIS text in escapes, as a browser sends them.
body=''
for i in $(seq 0 31); do
    ((i)) && body+='&'
    body+="field$i=%93%fa%96%7b+text+$i%82%A0value"
done
printf '%s' "$body" >"$tmp/body"
length=$(wc -c <"$tmp/body")

cgi_env=(env -i PATH="$PATH" SERVER_NAME=localhost SCRIPT_NAME=/cgi-bin/echo_form
    HTTP_USER_AGENT=bench)
get_args=()
post_args=()
for name in "${names[@]}"; do
    get_args+=(-n "$name" "${program[$name]}")
    post_args+=(-n "$name" "${program[$name]} < $tmp/body")
done

for ((r = 1; r <= rounds; ++r)); do
    echo "== round $r of $rounds: GET, 2 fields"
    "${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$query" \
        hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$tmp/get$r.json" "${get_args[@]}"
    echo "== round $r of $rounds: POST, 32 fields ($length bytes)"
    "${cgi_env[@]}" REQUEST_METHOD=POST CONTENT_LENGTH="$length" \
        hyperfine --shell sh --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$tmp/post$r.json" "${post_args[@]}"
done

python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
# Each program against the floor it is judged by, with the target ratio.
judged = (("echo_form", "empty_main", 1.05), ("link_only", "empty_main", None),
          ("echo_form_static", "empty_c", 1.20), ("echo_form_static_runtime", "empty_c", 1.20))
for kind in ("get", "post"):
    rows = [{x["command"]: x["mean"] for x in json.load(open(f"{tmp}/{kind}{r}.json"))["results"]}
            for r in range(1, rounds + 1)]
    print(f"\n{kind.upper()}: mean ms per request in each round")
    for name in rows[0]:
        print(f"  {name:26}" + "".join(f"{row[name] * 1e3:9.3f}" for row in rows))
    print(f"{kind.upper()}: median over the rounds of the ratio to the floor")
    for name, floor, target in judged:
        ratio = statistics.median(row[name] / row[floor] for row in rows)
        goal = f"  (target: at most {target:.2f})" if target else ""
        print(f"  {name:26} / {floor:10} {ratio:6.3f}{goal}")
PY

if command -v valgrind >/dev/null; then
    echo
    echo "GET: instructions per request (callgrind, dynamic loader included)"
    for name in "${names[@]}"; do
        count=$("${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$query" \
            valgrind --tool=callgrind --callgrind-out-file=/dev/null "${program[$name]}" 2>&1 >/dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
        printf '  %-26s %10s\n' "$name" "$count"
    done
fi
