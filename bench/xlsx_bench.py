#!/usr/bin/env python3
"""statement-tool's XLSX workbooks against pigz deflating the same sheet XML.

    xlsx_bench.py TOOL STATEMENT.dat [--repeats 5] [--baseline OTHER-TOOL] [--data DIR]

STATEMENT.dat is a statement file (the yardsticks' gen_statement.py makes
one: gen_statement.py 1000000 big.dat). The sheet XML of TOOL's `show`
workbook is taken out of it once; then, on 1 core, 2 cores and all cores
(taskset), these run interleaved, REPEATS times each:

    TOOL show STATEMENT --format xlsx -o FILE
    TOOL process STATEMENT --format xlsx -o FILE
    pigz -6 -p N -c SHEET.xml >/dev/null
    (and show and process of OTHER-TOOL, with --baseline)

It prints the median wall time, the median CPU time (user + system) and the
largest peak resident memory of each (from GNU time), and per core count the ratios
`show / pigz` and, with --baseline, `show / baseline show` and
`process / baseline process`. A benchmark, not a test: other work on the
machine shows as noise, so compare ratios from one run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile


def measure(argv, folder):
    """Wall seconds, CPU seconds and peak resident MiB of one run, the last
    two as GNU time has them."""
    report = os.path.join(folder, "time")
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if r.returncode not in (0, 1):
        sys.exit(f"xlsx_bench: {' '.join(argv)} exited {r.returncode}: {r.stderr}")
    user, system, peak = open(report).read().split()[-3:]
    return wall, float(user) + float(system), int(peak) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tool")
    parser.add_argument("statement")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--baseline")
    parser.add_argument("--data")
    args = parser.parse_args()
    if shutil.which("pigz") is None or shutil.which("taskset") is None or not os.path.exists("/usr/bin/time"):
        sys.exit("xlsx_bench: needs pigz, taskset and GNU time (scripts/install-deps bench)")
    cpus = sorted(os.sched_getaffinity(0))
    counts = sorted({1, min(2, len(cpus)), len(cpus)})

    with tempfile.TemporaryDirectory(prefix="xlsx-bench-", dir=args.data) as folder:
        book = os.path.join(folder, "show.xlsx")
        subprocess.run([args.tool, "show", args.statement, "--format", "xlsx", "-o", book], check=True)
        sheet = os.path.join(folder, "sheet1.xml")
        with zipfile.ZipFile(book) as z, open(sheet, "wb") as out:
            shutil.copyfileobj(z.open("xl/worksheets/sheet1.xml"), out)
        print(f"sheet XML {os.path.getsize(sheet) / 2**20:.1f} MiB, workbook {os.path.getsize(book) / 2**20:.1f} MiB")

        runs = {}  # (count, name) -> [(wall, cpu, peak)]
        tools = [("", args.tool)] + ([("baseline ", args.baseline)] if args.baseline else [])
        for _ in range(args.repeats):
            for n in counts:
                taskset = ["taskset", "-c", ",".join(map(str, cpus[:n]))]
                for label, tool in tools:
                    for command in ("show", "process"):
                        out = os.path.join(folder, "out.xlsx")
                        argv = taskset + [tool, command, args.statement, "--format", "xlsx", "-o", out]
                        runs.setdefault((n, label + command), []).append(measure(argv, folder))
                argv = taskset + ["pigz", "-6", "-p", str(n), "-c", sheet]
                runs.setdefault((n, "pigz -6"), []).append(measure(argv, folder))

    print(f"{'cores':>5} {'run':<20} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9}")
    for (n, name), results in sorted(runs.items()):
        wall = statistics.median(r[0] for r in results)
        cpu = statistics.median(r[1] for r in results)
        peak = max(r[2] for r in results)
        print(f"{n:>5} {name:<20} {wall:>8.3f} {cpu:>8.3f} {peak:>9.1f}")
    for n in counts:
        median = {name: statistics.median(r[0] for r in results) for (m, name), results in runs.items() if m == n}
        ratios = [f"show/pigz={median['show'] / median['pigz -6']:.2f}"]
        if args.baseline:
            ratios += [f"show/baseline={median['show'] / median['baseline show']:.3f}",
                       f"process/baseline={median['process'] / median['baseline process']:.3f}"]
        print(f"ratio {n} cores " + " ".join(ratios))


if __name__ == "__main__":
    main()
