#!/usr/bin/python3
"""Prints the goal table of a gdallib-bench run and exits non-zero when a goal is missed.

Usage: report.py BENCH.json PAIRS.json [STRACE_LIBRARY STRACE_RAW]

BENCH.json is Google Benchmark's output (fast paths, memory), each figure the median over its
repetitions. PAIRS.json is the interleaved suite's (pairs.h): every library-vs-raw ratio is the
median of the ratios of its rounds, with their spread (smallest..largest, coefficient of
variation). STRACE_* are the open(2) calls of the file in one host sequence and one raw describe
("-" when not counted). A goal whose figure is absent counts as missed.
"""
import json
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
MIB = 1024 * 1024


def load_benchmark(path):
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


def fmt_spread(r):
    return "%.2f..%.2f cv %.0f%%" % (r["min"], r["max"], 100 * r["cv"]) if r else "-"


def main():
    if len(sys.argv) not in (3, 5):
        print(__doc__, file=sys.stderr)
        return 2
    context, runs = load_benchmark(sys.argv[1])
    with open(sys.argv[2]) as f:
        pairs = json.load(f)
    strace = sys.argv[3:5] if len(sys.argv) == 5 else ["-", "-"]
    cores = int(pairs.get("cores", context.get("num_cpus", 1)))
    rows = []  # (figure, library, raw GDAL, ratio, spread, goal, verdict)
    missed = []
    notes = []

    def verdict(ok, figure, goal):
        if goal == "-":
            return "-"
        if ok is None:
            missed.append(figure + " (not measured)")
            return "MISS"
        if not ok:
            missed.append(figure)
        return "pass" if ok else "MISS"

    def ratio_row(figure, lib, raw, ratio, limit=None, at_least=False, unit="x raw"):
        value = ratio["median"] if ratio else None
        if limit is None:
            goal, ok = "-", None
        else:
            goal = ("%s %.2f%s" % (">=" if at_least else "<=", limit, unit))
            ok = None if value is None else (value >= limit if at_least else value <= limit)
        rows.append((figure, lib, raw, "-" if value is None else "%.3fx" % value,
                     fmt_spread(ratio), goal, verdict(ok, figure, goal)))

    # Opens of the file per coverage.
    opens = pairs.get("opens", {})
    for kind, label, limit in (("tif", "GeoTIFF", 3), ("nc", "netCDF", None)):
        o = opens.get(kind)
        figure = "opens per coverage, host sequence, %s" % label
        if not o:
            rows.append((figure, "-", "-", "-", "-", "<= %d" % limit if limit else "-",
                         verdict(None, figure, "x") if limit else "-"))
            continue
        lib, raw = o["library"] / o["coverages"], o["raw"] / o["coverages"]
        goal = "<= %d" % limit if limit else "-"
        rows.append((figure, "%.2f" % lib, "%.2f" % raw, "-", "GDAL's log", goal,
                     verdict(lib <= limit, figure, goal) if limit else "-"))
    rows.append(("open(2) of the GeoTIFF, host sequence", strace[0], strace[1], "-", "strace",
                 "-", "-"))

    # Describe pairs: library per call, raw per call, median ratio of the rounds.
    # The GeoTIFF host sequence in both folders has a goal; the other pairs are shown.
    for p in pairs.get("pairs", []):
        limit = (1.3 if p["name"].startswith("host sequence, GeoTIFF, ") else
                 2.5 if p["name"].startswith("host sequence, netCDF") else None)
        ratio_row(p["name"], fmt_time(p["library_ns"]), fmt_time(p["raw_ns"]), p["ratio"], limit)
    if not any(p["name"].startswith("host sequence, GeoTIFF") for p in pairs.get("pairs", [])):
        ratio_row("host sequence, GeoTIFF", "-", "-", None, 1.3)

    folder = pairs.get("folder")
    if folder:
        n = folder["files"]
        ratio_row("describe, %d-file vs 10-file folder, library" % n, "-", "-",
                  folder["library"], 1.1, unit="x")
        ratio_row("describe, %d-file vs 10-file folder, raw GDAL" % n, "-", "-", folder["raw"])
        if n < 10000:
            notes.append("the big folder holds %d files, not 10000" % n)
    else:
        ratio_row("describe, big vs 10-file folder, library", "-", "-", None, 1.1, unit="x")

    # Thread scaling on warmed persistent threads, fixed-time throughput summed over threads.
    scaling = pairs.get("scaling", [])
    if not scaling:
        notes.append("one core only: no scaling goal")
    for s in scaling:
        n = s["threads"]
        distinct = s["name"] == "distinct files"
        rows.append(("describe/s, 1 thread, %s" % s["name"], "%.0f/s" % s["library_1"],
                     "%.0f/s" % s["raw_1"], "-", "-", "-", "-"))
        rows.append(("describe/s, %d threads, %s" % (n, s["name"]), "%.0f/s" % s["library_top"],
                     "%.0f/s" % s["raw_top"], "-", "-", "-", "-"))
        figure = "speed-up %d vs 1 thread, %s" % (n, s["name"])
        lib, raw = s["library_speedup"], s["raw_speedup"]
        # The speed-up's own goal is at 8 threads; at the core count only the ratio to raw's.
        own_goal = distinct and n <= 8
        goal = ">= 6.50x" if own_goal else "-"
        rows.append((figure, "%.2fx" % lib["median"], "%.2fx" % raw["median"], "-",
                     fmt_spread(lib), goal,
                     verdict(lib["median"] >= 6.5, figure, goal) if own_goal else "-"))
        ratio_row("speed-up vs raw's, %d threads, %s" % (n, s["name"]), "-", "-", s["relative"],
                  0.95 if distinct else None, at_least=True)
        if n < 8:
            notes.append("this machine has %d cores (< 8): scaling uses %d threads" % (cores, n))

    def t(name):
        r = runs.get(name)
        return r["_ns"] if r else None

    def single(figure, name, limit_ns):
        v = t(name)
        goal = "<= " + fmt_time(limit_ns) if limit_ns else "-"
        ok = None if v is None else v <= limit_ns if limit_ns else None
        rows.append((figure, fmt_time(v), "-", "-", "-", goal, verdict(ok, figure, goal)))

    single("Environment::Initialize", "fast/Initialize", 100)
    single("SPCSXRef::getCorrectEPSG", "fast/getCorrectEPSG", 200)
    single("identifier URI build + parse", "fast/identifier_uri", 5000)
    single("LockInScopeIfNecessary (thread-safe)", "fast/LockInScopeIfNecessary", None)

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
    rows.append((figure, fmt_bytes(lg), fmt_bytes(rg), "-", "-", "< 1 MiB", v))

    head = ("figure", "library", "raw GDAL", "ratio", "spread", "goal", "result")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = "  ".join("%-*s" % (widths[i], head[i]) for i in range(len(head)))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join("%-*s" % (widths[i], r[i]) for i in range(len(r))))
    steps = pairs.get("steps")
    if steps:
        print()
        print("where one describe of a GeoTIFF in the 10-file folder spends its time (per call):")
        lib, raw = steps["library"], steps["raw"]
        lib_total = sum(s["ns"] for s in lib)
        raw_total = sum(s["ns"] for s in raw)
        wl = max(len(s["step"]) for s in lib + [{"step": "library, all steps"}])
        wr = max(len(s["step"]) for s in raw + [{"step": "raw GDAL, all steps"}])
        for i in range(max(len(lib), len(raw))):
            left = ("  %-*s %10s %4.0f%%" % (wl, lib[i]["step"], fmt_time(lib[i]["ns"]),
                                            100 * lib[i]["ns"] / lib_total)
                    if i < len(lib) else " " * (wl + 19))
            right = ("   %-*s %10s %4.0f%%" % (wr, raw[i]["step"], fmt_time(raw[i]["ns"]),
                                              100 * raw[i]["ns"] / raw_total)
                     if i < len(raw) else "")
            print(left + right)
        print("  %-*s %10s        %-*s %10s" % (wl, "library, all steps", fmt_time(lib_total),
                                                wr, "raw GDAL, all steps", fmt_time(raw_total)))
    print()
    print("cores: %s; load average at start: %s; interleaved rounds: %s; Google Benchmark: "
          "medians of %s repetitions"
          % (cores, context.get("load_avg", "?"), pairs.get("rounds", "?"),
             max([r.get("repetitions", 1) for r in runs.values()] or [1])))
    for n in notes:
        print("note: " + n)
    if missed:
        print("missed: " + "; ".join(missed))
        return 1
    print("all goals met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
