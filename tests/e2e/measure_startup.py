"""Measures the real program: start-up to both pages shown, and idle CPU with both windows open.

    scripts/with-desktop -- python3 tests/e2e/measure_startup.py BINARY [--runs N] [--idle SECONDS]

Start-up: from the program's process start (its /proc start time) to the later of the main
page's first contentful paint and the widget page's load end (the widget starts hidden, so it
is loaded but not painted), read from the pages' own performance timeline. The program is
started by WebKitWebDriver to read those; the driver's own session set-up is not counted.

Idle CPU: the program started directly (no driver), left alone for a few seconds, then the CPU
time of the program and of its web processes over the idle period, as a share of one core.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Program, descendants, program_env, wait_until  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

TIMING_SCRIPT = """
const paint = performance.getEntriesByType('paint')
    .find((entry) => entry.name === 'first-contentful-paint');
const navigation = performance.getEntriesByType('navigation')[0];
return {
  origin: performance.timeOrigin,
  paint: paint ? paint.startTime : null,
  loaded: navigation && navigation.loadEventEnd > 0 ? navigation.loadEventEnd : null,
};
"""


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime in /proc/stat")


def process_start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_time() + int(fields[19]) / CLOCK_TICKS


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def page_timing(app, page, need_paint):
    def ready():
        app.window(page)
        timing = app.execute(TIMING_SCRIPT)
        if need_paint and timing["paint"] is None:
            return None
        if not need_paint and timing["loaded"] is None:
            return None
        return timing

    timing = wait_until(ready, timeout=30, interval=0.1, what=f"{page} shown")
    at = timing["paint"] if need_paint else timing["loaded"]
    return (timing["origin"] + at) / 1000.0


def measure_startup(binary):
    with Program(binary) as app:
        pid = wait_until(app.pid, timeout=20, what="program process")
        started = process_start_epoch(pid)
        main_shown = page_timing(app, "index.html", need_paint=True)
        widget_loaded = page_timing(app, "index.html?overlay=1", need_paint=False)
        return max(main_shown, widget_loaded) - started, main_shown - started


def measure_idle(binary, settle, seconds):
    data_home = tempfile.mkdtemp(prefix="sayloom-idle-")
    program = subprocess.Popen([binary], env=program_env(data_home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(settle)
        pids = [program.pid] + descendants(program.pid)
        before = {pid: cpu_ticks(pid) for pid in pids}
        time.sleep(seconds)
        used = sum(cpu_ticks(pid) - before[pid] for pid in pids if os.path.exists(f"/proc/{pid}"))
        own = cpu_ticks(program.pid) - before[program.pid]
        return 100.0 * used / CLOCK_TICKS / seconds, 100.0 * own / CLOCK_TICKS / seconds, len(pids)
    finally:
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=10)
        shutil.rmtree(data_home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--idle", type=float, default=30.0)
    args = parser.parse_args()

    both, main_only = [], []
    for _ in range(args.runs):
        total, main_page = measure_startup(args.binary)
        both.append(total)
        main_only.append(main_page)
    print(f"start-up to both pages shown: median {statistics.median(both):.3f} s "
          f"(min {min(both):.3f}, max {max(both):.3f}, {args.runs} runs); "
          f"main page painted: median {statistics.median(main_only):.3f} s")
    if args.idle > 0:
        total, own, processes = measure_idle(args.binary, args.settle, args.idle)
        print(f"idle CPU over {args.idle:.0f} s: {total:.2f} % of one core in {processes} "
              f"processes (the program's own process {own:.2f} %)")


if __name__ == "__main__":
    main()
