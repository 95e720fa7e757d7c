#!/usr/bin/env bash
# What a CGI request costs: one whole process. Times the echo_form example
# with hyperfine on a typical GET request of 2 fields and on a POST of 32
# fields, beside the floor: an empty C++ program that links the C++ standard
# library and nothing else, which any C++ CGI program pays to start.
#
#   bench/process_bench.sh [BUILD_DIR]      (default build/default)
#   RUNS=N WARMUP=N ROUNDS=N                more or fewer runs
#
# The GET request runs without a shell. hyperfine 1.15 gives a command no
# standard input, so the POST request, whose body is standard input, runs
# through sh with hyperfine's shell-spawn correction, the floor too.
# link_only, a program that loads the library and calls nothing, shows how
# much of the difference is loading the library.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
runs=${RUNS:-3000}
warmup=${WARMUP:-300}
rounds=${ROUNDS:-3}
floor=$build/bench/empty_main
link_only=$build/bench/link_only
example=$build/examples/echo_form

if [[ ! -x $floor || ! -x $link_only || ! -x $example ]]; then
    [[ -f $build/CMakeCache.txt ]] || cmake --preset default
    cmake --build "$build" --target empty_main link_only echo_form
fi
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

for ((r = 1; r <= rounds; ++r)); do
    echo "== round $r of $rounds: GET, 2 fields"
    "${cgi_env[@]}" REQUEST_METHOD=GET QUERY_STRING="$query" \
        hyperfine -N --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$tmp/get$r.json" -n floor "$floor" -n echo_form "$example" \
        -n link_only "$link_only"
    echo "== round $r of $rounds: POST, 32 fields ($length bytes)"
    "${cgi_env[@]}" REQUEST_METHOD=POST CONTENT_LENGTH="$length" \
        hyperfine --shell sh --style basic --warmup "$warmup" --runs "$runs" \
        --export-json "$tmp/post$r.json" -n floor "$floor < $tmp/body" \
        -n echo_form "$example < $tmp/body" -n link_only "$link_only < $tmp/body"
done

python3 - "$tmp" "$rounds" <<'PY'
import json, statistics, sys
tmp, rounds = sys.argv[1], int(sys.argv[2])
print("\nrequest  round  floor (ms)  echo_form (ms)  link_only (ms)  echo_form/floor"
      "  link_only/floor  (means; echo_form/floor of medians)")
for kind in ("get", "post"):
    ratios = []
    for r in range(1, rounds + 1):
        res = json.load(open(f"{tmp}/{kind}{r}.json"))["results"]
        floor, example, link = res[0], res[1], res[2]
        ratio = example["mean"] / floor["mean"]
        ratios.append(ratio)
        print(f"{kind.upper():7}  {r:5}  {floor['mean'] * 1e3:10.3f}  {example['mean'] * 1e3:14.3f}"
              f"  {link['mean'] * 1e3:14.3f}  {ratio:15.3f}  {link['mean'] / floor['mean']:15.3f}"
              f"  ({example['median'] / floor['median']:.3f})")
    print(f"{kind.upper():7}  median of the rounds' mean ratios: {statistics.median(ratios):.3f}"
          " (target: at most 1.05)")
PY
