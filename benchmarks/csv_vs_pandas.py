#!/usr/bin/python3
"""Times the project's CSV reading against pandas on the same files, in one run, and prints
the ratios (project time / pandas time; below 1 the project is faster).

Makes the test files (a 1,000,000-row, 8-column file of about 76 MB; with --big also a file of
about 2 GB for the first-rows case), then for each file runs pandas (Debian's python3-pandas:
apt-get install python3-pandas) and build/bin/csv_read_bench, each in a process of its own so
that peak memory can be read too. Prints the machine's load average before and after.

Usage: benchmarks/csv_vs_pandas.py [--build build] [--big] [--repeat 3] [--keep DIR]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

CITIES = ['"Springfield, IL"', "Oslo", '"Porto, PT"', "Lyon"]


def make_rows(first, count):
    # the same rows as csv_read_bench.cpp makes when it has no file given
    out = []
    for i in range(first, first + count):
        out.append(
            f"{i},{(i * 7919) % 100000},{(i % 100000) / 100.0:.2f},"
            f"{((i * 31) % 1000003) / 1000003.0:.6f},name_{i % 50000},{CITIES[i % 4]},"
            f"2024-02-{10 + i % 18}T10:00:00,tag_{i % 7}\n"
        )
    return "".join(out)


def make_file(path, rows=None, min_bytes=None):
    header = "id,user,amount,score,name,city,time,tag\n"
    with open(path, "w", newline="") as f:
        f.write(header)
        if rows is not None:
            for first in range(0, rows, 100000):
                f.write(make_rows(first, min(100000, rows - first)))
        else:
            block = make_rows(0, 100000)
            written = 0
            while written < min_bytes:
                f.write(block)
                written += len(block)
    return path


def run_measured(argv, env=None):
    pid = os.fork()
    if pid == 0:
        if env is not None:
            os.environ.clear()
            os.environ.update(env)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execvp(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return usage.ru_maxrss / 1024.0


PANDAS_TIMER = r"""
import sys, time, pandas as pd
path, mode, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3])
best = None
for _ in range(repeat):
    t = time.perf_counter()
    df = pd.read_csv(path, nrows=1000) if mode == "head" else pd.read_csv(path)
    dt = time.perf_counter() - t
    best = dt if best is None else min(best, dt)
print(best, len(df))
"""

PANDAS_MEMORY = r"""
import sys, pandas as pd
df = pd.read_csv(sys.argv[1])
"""


def pandas_time(path, mode, repeat):
    out = subprocess.run(["/usr/bin/python3", "-c", PANDAS_TIMER, path, mode, str(repeat)],
                         check=True, capture_output=True, text=True).stdout.split()
    return float(out[0]), int(out[1])


def project_times(bench, path, repeat):
    env = dict(os.environ, CSV_BENCH_FILE=path)
    out = subprocess.run([bench, "--benchmark_format=json", f"--benchmark_repetitions={repeat}",
                          "--benchmark_report_aggregates_only=false",
                          "--benchmark_filter=BM_ReadWholeFile|BM_ReadHead1000|BM_ReadRecords"],
                         check=True, capture_output=True, text=True, env=env).stdout
    best = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["run_name"]
        seconds = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        best[name] = min(best.get(name, seconds), seconds)
    return best


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    ap.add_argument("--big", action="store_true", help="also time the first rows of a 2 GB file")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--keep", help="folder for the test files (kept); default: a temporary folder")
    args = ap.parse_args()

    bench = os.path.join(args.build, "bin", "csv_read_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} not found: build the project with Google Benchmark first")
    if subprocess.run(["/usr/bin/python3", "-c", "import pandas"], capture_output=True).returncode != 0:
        sys.exit("pandas not found for /usr/bin/python3: apt-get install python3-pandas")

    folder = args.keep or tempfile.mkdtemp(prefix="csv_vs_pandas-")
    os.makedirs(folder, exist_ok=True)
    try:
        main_file = os.path.join(folder, "rows_1m.csv")
        if not os.path.exists(main_file):
            make_file(main_file, rows=1000000)
        files = [main_file]
        if args.big:
            big = os.path.join(folder, "rows_2gb.csv")
            if not os.path.exists(big):
                make_file(big, min_bytes=2 * 1024 ** 3)
            files.append(big)

        pandas_version = subprocess.run(["/usr/bin/python3", "-c", "import pandas; print(pandas.__version__)"],
                                        capture_output=True, text=True).stdout.strip()
        print(f"cores {os.cpu_count()}, load average before: {loadavg()}; pandas {pandas_version}")
        rows = []
        for path in files:
            size_mb = os.path.getsize(path) / 1e6
            ours = project_times(bench, path, args.repeat)
            head_pd, _ = pandas_time(path, "head", max(args.repeat, 5))
            rows.append((f"{size_mb:.0f} MB: first 1000 rows", ours["BM_ReadHead1000/real_time"], head_pd, 0.25))
            if path == main_file:
                whole_pd, nrows = pandas_time(path, "whole", args.repeat)
                rows.append((f"{size_mb:.0f} MB ({nrows} rows): whole file, 1 thread",
                             ours["BM_ReadWholeFile/1/real_time"], whole_pd, 1 / 3))
                rows.append((f"{size_mb:.0f} MB: whole file, {os.cpu_count()} threads",
                             ours["BM_ReadWholeFile/0/real_time"], whole_pd, 1 / 8))
                rows.append((f"{size_mb:.0f} MB: records alone (CsvReader), 1 thread",
                             ours["BM_ReadRecords/real_time"], whole_pd, None))
                env = dict(os.environ, CSV_BENCH_FILE=path)
                mem_ours = run_measured([bench, "--benchmark_filter=BM_ReadWholeFile/1/",
                                         "--benchmark_min_time=0"], env)
                mem_ours_par = run_measured([bench, "--benchmark_filter=BM_ReadWholeFile/0/",
                                             "--benchmark_min_time=0"], env)
                mem_pd = run_measured(["/usr/bin/python3", "-c", PANDAS_MEMORY, path])

        print(f"{'case':48} {'project':>10} {'pandas':>10} {'ratio':>7}  goal")
        for name, ours_s, pd_s, goal in rows:
            goal_text = f"<= {goal:.3f}" if goal else ""
            verdict = "" if goal is None else ("ok" if ours_s / pd_s <= goal else "MISSED")
            print(f"{name:48} {ours_s * 1000:8.1f}ms {pd_s * 1000:8.1f}ms {ours_s / pd_s:7.3f}  {goal_text} {verdict}")
        print(f"peak memory, whole file: project {mem_ours:.0f} MB (1 thread), {mem_ours_par:.0f} MB "
              f"({os.cpu_count()} threads); pandas {mem_pd:.0f} MB; ratio {mem_ours / mem_pd:.2f} / "
              f"{mem_ours_par / mem_pd:.2f}")
        print(f"load average after: {loadavg()}")
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
