#!/usr/bin/env bash
# The example linked statically, timed per request as whole processes with
# hyperfine, beside an empty C program (the reference: a process that loads
# the C library and nothing else). Variants:
#   echo_form_static          libformgate.a, linked with -static
#   echo_form_static_runtime  libformgate.a, -static-libstdc++ -static-libgcc
#   echo_form                 the shared library and the shared C++ runtime
# on a GET request of 2 fields and on a POST of 32 fields, as
# process_bench.sh sends them.
#
#   bench/static_bench.sh [BUILD_DIR]      (default build/default)
#   RUNS=N WARMUP=N ROUNDS=N               more or fewer runs
#
# The GET request runs without a shell; the POST request, whose body is
# standard input, runs through sh with hyperfine's shell-spawn correction
# (hyperfine 1.15 gives a command no standard input), the reference too.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${RUNS:-3000}
warmup=${WARMUP:-300}
rounds=${ROUNDS:-3}
reference=$build/bench/empty_c
static=$build/bench/echo_form_static
runtime=$build/bench/echo_form_static_runtime
shared=$build/examples/echo_form

if [[ ! -x $reference || ! -x $static || ! -x $runtime || ! -x $shared ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake --preset default
    cmake --build "$build" --target empty_c echo_form_static echo_form_static_runtime echo_form
fi
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

query='name=%93%fa%96%7b&x=a+b'
body=''
for i in $(seq 0 31); do
    ((i)) && body+='&'
    body+="field$i=%93%fa%96%7b+text+$i%82%A0value"
done
printf '%s' "$body" >"$tmp/body"
length=$(wc -c <"$tmp/body")

cgi_env=(env -i PATH="$PATH" SERVER_NAME=localhost SCRIPT_NAME=/cgi-bin/echo_form
    HTTP_USER_AGENT=bench)

for ((r = 1; r <= rounds; ++r)); do
    echo "== round $r of $rounds: GET, 2 fields"
    "${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$query" \
        hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$tmp/get$r.json" -n empty_c "$reference" \
        -n static "$static" -n static_runtime "$runtime" -n shared "$shared"
    echo "== round $r of $rounds: POST, 32 fields ($length bytes)"
    "${cgi_env[@]}" REQUEST_METHOD=POST CONTENT_LENGTH="$length" \
        hyperfine --shell sh --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$tmp/post$r.json" -n empty_c "$reference < $tmp/body" \
        -n static "$static < $tmp/body" -n static_runtime "$runtime < $tmp/body" \
        -n shared "$shared < $tmp/body"
done

python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
names = ("static", "static_runtime", "shared")
print("\nmean ms per request, and the ratio to the empty C program")
print(f"{'request':7}  {'round':5}  {'empty_c':>8}" +
      "".join(f"  {n:>14}  {'x':>5}" for n in names))
for kind in ("get", "post"):
    ratios = {n: [] for n in names}
    for r in range(1, rounds + 1):
        res = {x["command"]: x for x in json.load(open(f"{tmp}/{kind}{r}.json"))["results"]}
        ref = res["empty_c"]["mean"]
        line = f"{kind.upper():7}  {r:5}  {ref * 1e3:8.3f}"
        for n in names:
            ratios[n].append(res[n]["mean"] / ref)
            line += f"  {res[n]['mean'] * 1e3:14.3f}  {ratios[n][-1]:5.2f}"
        print(line)
    print(f"{kind.upper():7}  median of the rounds' ratios: " +
          ", ".join(f"{n} {statistics.median(ratios[n]):.2f}" for n in names) +
          ("  (target for static: at most 1.20)" if kind == "get" else ""))
PY
