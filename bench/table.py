"""Prints one benchmark program's results as a table, with the ratio of each
benchmark to its baseline (the benchmark of the same shape whose name says
Bare or Baseline)."""
import json
import re
import sys

name, path = sys.argv[1], sys.argv[2]
runs = [b for b in json.load(open(path))["benchmarks"] if b.get("run_type") == "iteration"]


def shape(bench_name):
    # "BM_UpdateJson/0/real_time/threads:2" -> "/0/real_time/threads:2"
    return bench_name[bench_name.index("/"):] if "/" in bench_name else ""


def per_item_ns(b):
    # Google Benchmark reports wall time divided by the iterations of all
    # threads together: the time per operation of the whole program.
    return b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]


baselines = {shape(b["name"]): b for b in runs if re.search(r"Bare|Baseline", b["name"])}
print(f"\n{name}")
print(f"{'benchmark':58} {'ns/op (all threads)':>20} {'ops/s':>12} {'vs baseline':>12}")
for b in runs:
    ns = per_item_ns(b)
    base = baselines.get(shape(b["name"]))
    ratio = ""
    if base is not None and base is not b:
        # Throughput ratio: baseline time / our time (1.0 = as fast as the bare loop).
        ratio = f"{per_item_ns(base) / ns:.2f}x"
    print(f"{b['name']:58} {ns:20.0f} {1e9 / ns:12.0f} {ratio:>12}")
