#!/usr/bin/env python3
"""Plots the substep cost against the ball count from bench_substep's JSON
output, as a small SVG for the README:

    build/bin/bench_substep --benchmark_filter='^substep/' \
        --benchmark_out=substep.json --benchmark_out_format=json
    scripts/plot-substep-cost.py substep.json docs/substep-cost.svg
"""
import json
import math
import sys

WAYS = [("substep/fast", "fast substep", "#d9531e"), ("substep/fast-one-thread", "fast, lists on one thread", "#e8a33d"),
        ("substep/floor", "floor: only the real pushes", "#3a7bd5"), ("substep/reference", "exhaustive loop", "#777777")]


def main(source, target):
    runs = json.load(open(source))["benchmarks"]
    series = {}
    for run in runs:
        if run.get("run_type") == "aggregate" or "balls" not in run:
            continue
        way = "/".join(run["name"].split("/")[:2])  # substep/<way>/<scale>[/iterations:N]
        ns = run["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        series.setdefault(way, []).append((int(run["balls"]), ns / 1e6))  # ms per substep
    w, h, left, bottom, top, right = 520, 300, 70, 50, 20, 190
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
    for k, (way, label, colour) in enumerate(WAYS):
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
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
