#!/usr/bin/env python3
"""Draws the fan-out figures of one run of the load harness as an SVG.

    bench/chart.py SUMMARY.TSV [-o chart.svg] [--ours NAME] [--peer NAME] [--title TEXT]

SUMMARY.TSV is the harness's summary.tsv (columns target, metric, value).
Two panels against the number of WebSocket clients, both axes logarithmic:
the server's CPU time per PUT (fan<N>_cpu, ms) and the time from a PUT to
its last client (fan<N>_last_p50, ms). One line each for our server, the
peer and the kernel's fan-out floors (CPU only: the floors have no clients
that could report a time). Only the standard library.
"""

import argparse
import csv
import math
import re
import sys
from xml.sax.saxutils import escape

FLOORS = ("floor-write", "floor-uring")

# Colour and dash per kind of line; our server stands out.
STYLES = {
    "ours": ("#d62728", ""),
    "peer": ("#1f77b4", ""),
    "floor-write": ("#555555", "6 4"),
    "floor-uring": ("#999999", "2 3"),
}


def read_summary(path):
    """{target: {metric: float}} of every numeric value in the file."""
    values = {}
    with open(path, newline="", encoding="utf-8") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            try:
                number = float(row["value"])
            except (TypeError, ValueError):
                continue
            if math.isfinite(number):
                values.setdefault(row["target"], {})[row["metric"]] = number
    return values


def series(metrics, suffix):
    """[(clients, value)] of the metrics fan<N>_<suffix>, by client count."""
    points = []
    for name, value in metrics.items():
        match = re.fullmatch(r"fan(\d+)_" + suffix, name)
        if match and value > 0:
            points.append((int(match.group(1)), value))
    return sorted(points)


def decades(low, high):
    """Powers of ten that enclose [low, high]."""
    return math.floor(math.log10(low)), math.ceil(math.log10(high))


def power_of_ten(e):
    """10 to the `e` as plain decimals: 0.001, 1, 1000."""
    return f"{10.0 ** e:.{max(0, -e)}f}"


def panel(x0, y0, width, height, title, unit, lines, xs):
    """SVG elements of one log-log panel; `lines` is [(label, style, points)]."""
    out = []
    ys = [v for _, _, points in lines for _, v in points]
    if not ys:
        return out
    xlo, xhi = decades(min(xs), max(xs))
    ylo, yhi = decades(min(ys), max(ys))
    xhi = max(xhi, xlo + 1)
    yhi = max(yhi, ylo + 1)

    def px(x):
        return x0 + (math.log10(x) - xlo) / (xhi - xlo) * width

    def py(y):
        return y0 + height - (math.log10(y) - ylo) / (yhi - ylo) * height

    out.append(f'<text x="{x0 + width / 2:.1f}" y="{y0 - 14}" text-anchor="middle" '
               f'font-weight="bold">{escape(title)}</text>')
    for e in range(ylo, yhi + 1):
        y = py(10.0 ** e)
        out.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x0 + width}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{x0 - 6}" y="{y + 4:.1f}" text-anchor="end">'
                   f'{power_of_ten(e)}</text>')
    for x in xs:
        out.append(f'<line x1="{px(x):.1f}" y1="{y0}" x2="{px(x):.1f}" y2="{y0 + height}" '
                   f'stroke="#ddd"/>')
        out.append(f'<text x="{px(x):.1f}" y="{y0 + height + 16}" text-anchor="middle">{x}</text>')
    out.append(f'<rect x="{x0}" y="{y0}" width="{width}" height="{height}" fill="none" '
               f'stroke="#888"/>')
    out.append(f'<text x="{x0 + width / 2:.1f}" y="{y0 + height + 34}" text-anchor="middle">'
               f'WebSocket clients</text>')
    out.append(f'<text transform="translate({x0 - 44},{y0 + height / 2:.1f}) rotate(-90)" '
               f'text-anchor="middle">{escape(unit)}</text>')
    for label, (colour, dash), points in lines:
        if not points:
            continue
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        path = " ".join(f"{px(x):.1f},{py(y):.1f}" for x, y in points)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                   f'stroke-width="2"{dash_attr}/>')
        for x, y in points:
            out.append(f'<circle cx="{px(x):.1f}" cy="{py(y):.1f}" r="3" fill="{colour}">'
                       f'<title>{escape(label)}: {y:g} {escape(unit)} at {x}</title></circle>')
    return out


def chart(values, ours, peer, title):
    kinds = [(ours, "ours"), (peer, "peer")] + [(f, f) for f in FLOORS]
    present = [(target, kind) for target, kind in kinds if target in values]
    cpu = [(t, STYLES[k], series(values[t], "cpu")) for t, k in present]
    last = [(t, STYLES[k], series(values[t], "last_p50")) for t, k in present
            if t not in FLOORS]
    xs = sorted({x for _, _, points in cpu + last for x, _ in points})
    if not xs:
        raise SystemExit("no fan<N>_cpu or fan<N>_last_p50 values in the summary")

    width, height = 920, 420
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
             f'<rect width="{width}" height="{height}" fill="white"/>']
    if title:
        parts.append(f'<text x="{width / 2}" y="22" text-anchor="middle" font-size="14">'
                     f'{escape(title)}</text>')
    parts += panel(80, 70, 330, 260, "Server CPU per PUT", "ms", cpu, xs)
    parts += panel(540, 70, 330, 260, "PUT to last client, p50", "ms", last, xs)
    # One legend for both panels.
    x = 80
    for target, (colour, dash), points in cpu:
        if not points:
            continue
        label = target
        if target == ours:
            label += " (this server)"
        elif target in FLOORS:
            label += " (the kernel alone)"
        dash_attr = f' stroke-dasharray="{dash}"' if dash else ""
        parts.append(f'<line x1="{x}" y1="{height - 22}" x2="{x + 28}" y2="{height - 22}" '
                     f'stroke="{colour}" stroke-width="2"{dash_attr}/>')
        parts.append(f'<text x="{x + 34}" y="{height - 18}">{escape(label)}</text>')
        x += 60 + 7 * len(label)
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("summary", help="the harness's summary.tsv")
    parser.add_argument("-o", "--output", default="-", help="the SVG file [standard output]")
    parser.add_argument("--ours", help="our server's target name [the one that is not a peer]")
    parser.add_argument("--peer", default="node-peer", help="the peer's target name [node-peer]")
    parser.add_argument("--title", default="", help="a line above the panels")
    args = parser.parse_args(argv)

    values = read_summary(args.summary)
    ours = args.ours
    if ours is None:
        others = [t for t in values if t not in (args.peer, "nginx", "node-express") + FLOORS]
        if len(others) != 1:
            raise SystemExit(f"name our target with --ours (candidates: {', '.join(others)})")
        ours = others[0]
    if ours not in values:
        raise SystemExit(f"no target {ours!r} in {args.summary}")
    svg = chart(values, ours, args.peer, args.title)
    if args.output == "-":
        sys.stdout.write(svg)
    else:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(svg)


if __name__ == "__main__":
    main(sys.argv[1:])
