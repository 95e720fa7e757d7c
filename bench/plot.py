#!/usr/bin/python3
"""Plots of the benchmarks, made from their own Google Benchmark JSON output.

    build/default/bench/devide_bench --benchmark_min_time=0.05 --benchmark_repetitions=5 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_out=devide.json --benchmark_out_format=json
    build/default/bench/convert_bench --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true \
        --benchmark_out=convert.json --benchmark_out_format=json
    bench/plot.py --devide devide.json --convert convert.json --out docs/plots

writes docs/plots/devide.svg (splitting and decoding a request: Devide on
each decoding path beside memcpy and the plain one-pass baseline) and
docs/plots/convert.svg (the Shift-JIS/UTF-8 conversion beside iconv and ICU).
Each figure is the fastest repetition (Devide) or the median of the
repetitions (conversion), as the benchmarks' own summaries take them; the
run's date, machine and load are printed under each plot. Nothing is
computed here that the JSON does not hold.
"""
import argparse
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The inputs and paths of devide_bench, by their argument numbers.
DEVIDE_INPUTS = [
    "23-byte query",
    "32 x 1000 letters",
    "32 x 32000 regular",
    "2 x ~10 browser",
    "32 x ~40 browser",
    "32 x ~32000 browser",
]
DEVIDE_SERIES = [
    ("BM_Memcpy/{i}", "memcpy"),
    ("BM_Baseline/{i}", "one-pass baseline"),
    ("BM_Devide/{i}/0", "Devide, scalar"),
    ("BM_Devide/{i}/1", "Devide, sse4.1"),
    ("BM_Devide/{i}/2", "Devide, avx2"),
]
CONVERT_CASES = [
    ("japanese", "to_utf8", "Japanese prose\nto UTF-8"),
    ("japanese", "from_utf8", "Japanese prose\nfrom UTF-8"),
    ("ascii_heavy", "to_utf8", "ASCII-heavy form text\nto UTF-8"),
    ("ascii_heavy", "from_utf8", "ASCII-heavy form text\nfrom UTF-8"),
    ("ascii", "to_utf8", "pure ASCII\nto UTF-8"),
    ("ascii", "from_utf8", "pure ASCII\nfrom UTF-8"),
]
CONVERT_SERIES = [
    ("formgate", "formgate (Windows mapping)"),
    ("formgate_whatwg", "formgate (browsers' mapping)"),
    ("iconv", "glibc iconv (CP932)"),
    ("icu", "ICU (windows-932)"),
    ("memcpy", "memcpy"),
]


def load(path):
    with open(path) as f:
        return json.load(f)


def context_line(data):
    c = data["context"]
    load_avg = c.get("load_avg") or []
    load = ", load " + " / ".join(f"{x:.1f}" for x in load_avg) if load_avg else ""
    return f"{c.get('date', '')[:16]}, {c.get('num_cpus', '?')} CPUs at {c.get('mhz_per_cpu', '?')} MHz{load}"


def fastest_rate(data):
    """Bytes a second of each run, from its fastest repetition."""
    best = {}
    for b in data["benchmarks"]:
        if b.get("run_type") != "iteration" or "bytes_per_second" not in b:
            continue
        name = b["run_name"]
        if name not in best or b["real_time"] < best[name]["real_time"]:
            best[name] = b
    return {name: b["bytes_per_second"] for name, b in best.items()}


def median_rate(data):
    """Bytes a second of each run, the median of its repetitions."""
    rates = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median" and "bytes_per_second" in b:
            rates[re.sub(r"/min_warmup_time:[0-9.]+$", "", b["run_name"])] = b["bytes_per_second"]
    return rates


def bars(ax, groups, series, values, ylabel):
    n = len(series)
    width = 0.8 / n
    for k, label in enumerate(series):
        xs, ys = [], []
        for g in range(len(groups)):
            v = values[g][k]
            if v is not None:
                xs.append(g - 0.4 + width * (k + 0.5))
                ys.append(v / 1e9)
        ax.bar(xs, ys, width, label=label)
    ax.set_xticks(range(len(groups)))
    ax.set_xticklabels(groups, fontsize=8)
    ax.set_yscale("log")
    ax.set_ylabel(ylabel)
    ax.grid(axis="y", which="both", alpha=0.3)
    ax.legend(fontsize=8, ncol=len(series), loc="upper center", bbox_to_anchor=(0.5, -0.16), frameon=False)


def plot_devide(data, out):
    rates = fastest_rate(data)
    values = []
    for i in range(len(DEVIDE_INPUTS)):
        values.append([rates.get(pattern.format(i=i)) for pattern, _ in DEVIDE_SERIES])
    if not any(v for row in values for v in row):
        sys.exit("devide: no BM_Memcpy, BM_Baseline or BM_Devide runs with bytes_per_second in the JSON")
    fig, ax = plt.subplots(figsize=(10, 5.2))
    bars(ax, DEVIDE_INPUTS, [label for _, label in DEVIDE_SERIES], values, "GB/s of request text (log)")
    ax.set_title("Splitting and decoding a request: bytes of form text a second, fastest of the repetitions", fontsize=10)
    fig.text(0.01, 0.01, "devide_bench, " + context_line(data), fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    fig.savefig(out, format="svg", metadata={"Date": None})
    plt.close(fig)


def plot_convert(data, out):
    rates = median_rate(data)
    values = []
    for text, direction, _ in CONVERT_CASES:
        values.append([rates.get(f"{impl}/{text}/{direction}") for impl, _ in CONVERT_SERIES])
    if not any(v for row in values for v in row):
        sys.exit("convert: no runs with bytes_per_second medians in the JSON (--benchmark_repetitions needed)")
    fig, ax = plt.subplots(figsize=(10, 5.2))
    bars(ax, [label for _, _, label in CONVERT_CASES], [label for _, label in CONVERT_SERIES], values,
         "GB/s of input (log)")
    ax.set_title("Shift-JIS and UTF-8: input bytes a second, median of the repetitions", fontsize=10)
    fig.text(0.01, 0.01, "convert_bench, " + context_line(data), fontsize=7, color="#555555")
    fig.tight_layout(rect=(0, 0.04, 1, 1))
    fig.savefig(out, format="svg", metadata={"Date": None})
    plt.close(fig)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--devide", help="devide_bench's JSON output")
    p.add_argument("--convert", help="convert_bench's JSON output")
    p.add_argument("--out", default="docs/plots", help="the folder for the SVG files")
    a = p.parse_args()
    if not a.devide and not a.convert:
        p.error("give --devide, --convert or both")
    os.makedirs(a.out, exist_ok=True)
    # The same run gives the same file: no ids that change from one run to the next.
    plt.rcParams["svg.hashsalt"] = "formgate"
    if a.devide:
        plot_devide(load(a.devide), os.path.join(a.out, "devide.svg"))
    if a.convert:
        plot_convert(load(a.convert), os.path.join(a.out, "convert.svg"))


if __name__ == "__main__":
    main()
