#!/usr/bin/python3
"""Prints the goal table of a gdallib-bench JSON output and exits non-zero when a goal is missed.

Usage: report.py BENCH.json

Each figure is the median over the repetitions of the run. A goal whose figure is absent from
the output (a benchmark that was filtered out or failed) counts as missed.
"""
import json
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
MIB = 1024 * 1024


def load(path):
    with open(path) as f:
        doc = json.load(f)
    runs = {}
    for b in doc["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
        elif name in runs and runs[name].get("run_type") == "aggregate":
            continue
        b["_ns"] = b["real_time"] * TO_NS[b.get("time_unit", "ns")]
        runs[name] = b
    return doc.get("context", {}), runs


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns < 1e3:
        return "%.1f ns" % ns
    if ns < 1e6:
        return "%.2f us" % (ns / 1e3)
    return "%.2f ms" % (ns / 1e6)


def fmt_bytes(b):
    return "-" if b is None else "%.1f KiB" % (b / 1024.0)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    context, runs = load(sys.argv[1])
    cores = int(context.get("cores", context.get("num_cpus", 1)))
    rows = []   # (figure, value, baseline, ratio, goal, verdict)
    missed = []
    notes = []

    def t(name):
        r = runs.get(name)
        return r["_ns"] if r else None

    def verdict(ok, figure, goal):
        if goal == "-":
            return "-"
        if ok is None:
            missed.append(figure + " (not measured)")
            return "MISS"
        if not ok:
            missed.append(figure)
        return "pass" if ok else "MISS"

    def pair(figure, lib, raw, limit):
        lv, rv = t(lib), t(raw)
        ratio = lv / rv if lv is not None and rv else None
        goal = "<= %.2fx raw" % limit if limit else "-"
        ok = None if ratio is None else ratio <= limit if limit else None
        rows.append((figure, fmt_time(lv), fmt_time(rv),
                     "-" if ratio is None else "%.3fx" % ratio, goal, verdict(ok, figure, goal)))

    def single(figure, name, limit_ns):
        v = t(name)
        goal = "<= " + fmt_time(limit_ns) if limit_ns else "-"
        ok = None if v is None else v <= limit_ns if limit_ns else None
        rows.append((figure, fmt_time(v), "-", "-", goal, verdict(ok, figure, goal)))

    pair("describe, GeoTIFF", "describe/tif/library", "describe/tif/raw", 1.15)
    pair("describe, netCDF sub-dataset", "describe/nc/library", "describe/nc/raw", 1.15)
    pair("get_Coverages, GeoTIFF", "coverages/tif/library", "coverages/tif/raw", None)
    pair("get_Coverages, netCDF", "coverages/nc/library", "coverages/nc/raw", None)

    # Thread scaling: throughput (describes per second, all threads together) per thread count.
    def ips(kind, n):
        r = runs.get("describe_threads/tif/%s/real_time/threads:%d" % (kind, n))
        return r.get("items_per_second") if r else None

    counts = sorted({int(k.rsplit(":", 1)[1]) for k in runs
                     if k.startswith("describe_threads/tif/") and ":" in k})
    for n in counts:
        lv, rv = ips("library", n), ips("raw", n)
        rows.append(("describe/s on %d thread%s" % (n, "" if n == 1 else "s"),
                     "-" if lv is None else "%.0f/s" % lv, "-" if rv is None else "%.0f/s" % rv,
                     "-" if not (lv and rv) else "%.3fx" % (lv / rv), "-", "-"))
    top = 8 if cores >= 8 else cores
    if cores < 8:
        notes.append("this machine has %d cores (< 8): the scaling goal uses %d threads"
                     % (cores, top))
    figure = "speed-up on %d threads" % top
    l1, l8, r1, r8 = ips("library", 1), ips("library", top), ips("raw", 1), ips("raw", top)
    if top > 1 and all(v for v in (l1, l8, r1, r8)):
        ls, rs = l8 / l1, r8 / r1
        rel = ls / rs
        rows.append((figure, "%.2fx" % ls, "%.2fx" % rs, "%.3fx" % rel, ">= 0.90x raw",
                     verdict(rel >= 0.9, figure, ">= 0.90x raw")))
    elif top > 1:
        rows.append((figure, "-", "-", "-", ">= 0.90x raw", verdict(None, figure, "x")))
    else:
        notes.append("one core only: no scaling goal")

    single("Environment::Initialize", "fast/Initialize", 100)
    single("SPCSXRef::getCorrectEPSG", "fast/getCorrectEPSG", 200)
    single("identifier URI build + parse", "fast/identifier_uri", 5000)
    single("LockInScopeIfNecessary (thread-safe)", "fast/LockInScopeIfNecessary", None)

    pair("GetMetadata, 10 items", "metadata/10/library", "metadata/10/raw", None)
    pair("GetMetadata, 10 000 items", "metadata/10000/library", "metadata/10000/raw", None)

    lib = runs.get("memory/open_destroy/library/iterations:1/repeats:1")
    raw = runs.get("memory/open_destroy/raw/iterations:1/repeats:1")
    cycles = int((lib or raw or {}).get("cycles", 0))
    figure = "RSS growth, %d Open/destroy" % cycles
    lg = lib.get("rss_growth_bytes") if lib else None
    rg = raw.get("rss_growth_bytes") if raw else None
    ok = None if lg is None else lg < MIB
    if cycles and cycles < 100000:
        notes.append("memory ran %d cycles, not 100000: its verdict does not count" % cycles)
    v = verdict(ok, figure, "< 1 MiB") if not cycles or cycles >= 100000 else "(short)"
    rows.append((figure, fmt_bytes(lg), fmt_bytes(rg), "-", "< 1 MiB", v))

    head = ("figure", "library", "raw GDAL", "ratio", "goal", "result")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = "  ".join("%-*s" % (widths[i], head[i]) for i in range(len(head)))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join("%-*s" % (widths[i], r[i]) for i in range(len(r))))
    print()
    print("cores: %s; load average at start: %s; medians of %s repetitions"
          % (cores, context.get("load_avg", "?"), max([r.get("repetitions", 1) for r in runs.values()] or [1])))
    for n in notes:
        print("note: " + n)
    if missed:
        print("missed: " + "; ".join(missed))
        return 1
    print("all goals met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
