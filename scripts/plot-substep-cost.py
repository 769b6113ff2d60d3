#!/usr/bin/env python3
"""Plots the substep cost against the ball count from bench_substep's JSON
output, as a small SVG for the README:

    repeat="--benchmark_repetitions=3 --benchmark_report_aggregates_only=true"
    taskset -c 0 build/test/bin/bench_substep --helpers=0 --benchmark_filter='^substep/' $repeat \
        --benchmark_out=substep.json --benchmark_out_format=json
    taskset -c 0,1 build/test/bin/bench_substep --helpers=1 --benchmark_filter='^substep/fast/' $repeat \
        --benchmark_out=two.json --benchmark_out_format=json
    taskset -c 0-3 build/test/bin/bench_substep --helpers=3 --benchmark_filter='^substep/fast/' $repeat \
        --benchmark_out=four.json --benchmark_out_format=json
    scripts/plot-substep-cost.py substep.json docs/substep-cost.svg "2 cores=two.json" "4 cores=four.json"

Each LABEL=FILE after the first two adds the fast substep of FILE as a line
of its own. With repetitions, each point is their median.
"""
import json
import math
import sys

WAYS = [("substep/fast", "fast substep", "#d9531e"), ("substep/fast-one-thread", "fast, lists on one thread", "#e8a33d"),
        ("substep/floor", "floor: only the real pushes", "#3a7bd5"), ("substep/reference", "exhaustive loop", "#777777")]


EXTRA_COLOURS = ["#2a9d4b", "#8e44ad", "#c0392b"]


def read_series(source):
    series = {}
    runs = json.load(open(source))["benchmarks"]
    medians = any(run.get("aggregate_name") == "median" for run in runs)
    for run in runs:
        if "balls" not in run:
            continue
        if medians != (run.get("aggregate_name") == "median"):
            continue  # the medians of repetitions where there are some, else every run
        way = "/".join(run["name"].split("/")[:2])  # substep/<way>/<scale>[/iterations:N]
        ns = run["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        series.setdefault(way, []).append((int(run["balls"]), ns / 1e6))  # ms per substep
    return series


def main(source, target, extras):
    series = read_series(source)
    ways = list(WAYS)
    if extras:
        ways[0] = ("substep/fast", "fast substep, 1 core", WAYS[0][2])
        ways = [w for w in ways if w[0] != "substep/fast-one-thread"]
    for k, extra in enumerate(extras):
        label, _, path = extra.partition("=")
        key = f"extra/{k}"
        series[key] = read_series(path).get("substep/fast", [])
        ways.insert(1 + k, (key, f"fast substep, {label}", EXTRA_COLOURS[k % len(EXTRA_COLOURS)]))
    w, h, left, bottom, top, right = 580, 300, 70, 50, 20, 230
    counts = sorted({c for points in series.values() for c, _ in points})
    values = [v for points in series.values() for _, v in points]
    lo, hi = math.log10(min(values)) - 0.1, math.log10(max(values)) + 0.1

    def x(count):
        return left + (w - left - right) * (count - counts[0]) / (counts[-1] - counts[0])

    def y(ms):
        return h - bottom - (h - bottom - top) * (math.log10(ms) - lo) / (hi - lo)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" font-family="sans-serif" font-size="12">',
           f'<rect width="{w}" height="{h}" fill="white"/>',
           f'<line x1="{left}" y1="{h - bottom}" x2="{w - right}" y2="{h - bottom}" stroke="black"/>',
           f'<line x1="{left}" y1="{top}" x2="{left}" y2="{h - bottom}" stroke="black"/>',
           f'<text x="{(left + w - right) / 2}" y="{h - 12}" text-anchor="middle">balls (settled pile at scale 1 to 4)</text>',
           f'<text x="14" y="{(top + h - bottom) / 2}" transform="rotate(-90 14 {(top + h - bottom) / 2})" '
           f'text-anchor="middle">ms per substep (log)</text>']
    for c in counts:
        out.append(f'<text x="{x(c):.1f}" y="{h - bottom + 16}" text-anchor="middle">{c}</text>')
    for e in range(math.ceil(lo), math.floor(hi) + 1):
        out.append(f'<text x="{left - 6}" y="{y(10 ** e) + 4:.1f}" text-anchor="end">{10 ** e:g}</text>')
        out.append(f'<line x1="{left}" y1="{y(10 ** e):.1f}" x2="{w - right}" y2="{y(10 ** e):.1f}" stroke="#ddd"/>')
    for k, (way, label, colour) in enumerate(ways):
        points = sorted(series.get(way, []))
        if not points:
            continue
        path = " ".join(f"{x(c):.1f},{y(v):.1f}" for c, v in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        out += [f'<circle cx="{x(c):.1f}" cy="{y(v):.1f}" r="3" fill="{colour}"/>' for c, v in points]
        out.append(f'<line x1="{w - right + 15}" y1="{top + 10 + 20 * k}" x2="{w - right + 35}" '
                   f'y2="{top + 10 + 20 * k}" stroke="{colour}" stroke-width="2"/>')
        out.append(f'<text x="{w - right + 40}" y="{top + 14 + 20 * k}">{label}</text>')
    out.append("</svg>")
    open(target, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) < 3 or any("=" not in a for a in sys.argv[3:]):
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], sys.argv[3:])
