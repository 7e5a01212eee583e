"""Start-up time and idle CPU of the real program, against their targets.

    scripts/with-desktop -- python3 bench/startup/measure.py BUILD/src/app/sayloom \
        [--runs 5] [--settle 5] [--idle 30] [--idle-modes main,widget] [--json FILE]

Start-up: from the program's process start (its /proc start time, to one clock tick) to the later of the main
page's first contentful paint and the widget page's load end (the widget starts hidden, so it
is loaded but not painted), read from the pages' own performance timeline. The program is
started by WebKitWebDriver to read those; the driver's own session set-up is not counted.
Target: under 0.4 s (median).

Idle CPU: the program started directly with a fresh data folder, both windows open as it starts
(the main window shown, the widget window loaded and hidden), left alone for --settle seconds
and then until it has quietened down (under 5 % of one core over 2 s, at most 60 s more: on a
loaded machine the pages' start-up work went on for 15 s), then the CPU time of the program and
every process it started (the web processes) over --idle seconds, as a share of one core. The
CPU time is the scheduler's run time of each thread of those processes, in nanoseconds
(/proc/PID/task/TID/schedstat), sampled four times a second so that threads that end lose at
most a quarter of a second of theirs; the processes' tick counts of /proc/PID/stat are printed
beside it, but resolve only 10 ms (0.05 % over 20 s). Also measured in widget mode (the widget
window shown), with the program started by WebKitWebDriver so that the page can ask for it.
Target: under 0.5 % of one core.

The numbers depend on the machine's load: the script prints the load average it ran under.
With --json every figure is also written to FILE, for scripts that compare two builds
(bench/target/compare.sh).
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from webdriver import (Program, descendants, program_env, wait_until, x_map_state,  # noqa: E402
                       x_window)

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


def process_start_epoch(pid):
    """When `pid` started, in seconds since the epoch (the clock of the pages' timeOrigin).

    /proc/PID/stat gives the start as clock ticks since boot, counted on the boot-time clock;
    the age of the process on that same clock, taken from the wall clock read beside it, places
    the start to one tick (10 ms). The boot time in whole seconds of /proc/stat would place it
    up to a second too early.
    """
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    started_since_boot = int(fields[19]) / CLOCK_TICKS
    # Read the two clocks as close together as possible: the nearest of a few tries.
    pairs = []
    for _ in range(5):
        before = time.clock_gettime(time.CLOCK_BOOTTIME)
        wall = time.time()
        after = time.clock_gettime(time.CLOCK_BOOTTIME)
        pairs.append((after - before, wall, (before + after) / 2))
    _, wall, since_boot = min(pairs)
    return wall - (since_boot - started_since_boot)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def thread_run_ns(pid):
    """Run time so far of each live thread of `pid`, in nanoseconds, by thread id."""
    times = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                times[int(task)] = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            continue
    return times


class TreeCpu:
    """The run time of a process and all its descendants, from the scheduler's per-thread
    counts, sampled every `interval` seconds so that a thread or process that ends between two
    samples loses only what it ran since the last one. Processes that start meanwhile count
    from their start."""

    def __init__(self, root, interval=0.25):
        self.root = root
        self.interval = interval
        self.first = {}  # (pid, tid) -> run time when first seen; 0 for threads born later
        self.last = {}
        self.pids = set()
        self._sample(born_before=True)

    def _sample(self, born_before=False):
        for pid in [self.root] + descendants(self.root):
            self.pids.add(pid)
            for tid, ns in thread_run_ns(pid).items():
                key = (pid, tid)
                if key not in self.first:
                    self.first[key] = ns if born_before else 0
                self.last[key] = ns

    def run_for(self, seconds):
        """Samples for `seconds`; answers (all processes, the root alone) in seconds of CPU."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(self.interval, left))
            self._sample()
        total = sum(self.last[key] - self.first[key] for key in self.last)
        own = sum(self.last[key] - self.first[key] for key in self.last if key[0] == self.root)
        return total / 1e9, own / 1e9


QUIET_WINDOW_S = 2.0
QUIET_PERCENT = 5.0
QUIET_LIMIT_S = 60.0


def settle_down(pid, settle):
    """Waits `settle` seconds, then until the process tree of `pid` used under QUIET_PERCENT of
    one core over QUIET_WINDOW_S (at most QUIET_LIMIT_S more): on a loaded machine the pages'
    own start-up work went on for 15 s after the windows were shown, which is not idleness.
    Answers how long it waited in all."""
    started = time.monotonic()
    time.sleep(settle)
    while time.monotonic() - started < settle + QUIET_LIMIT_S:
        used, _ = TreeCpu(pid).run_for(QUIET_WINDOW_S)
        if 100.0 * used / QUIET_WINDOW_S < QUIET_PERCENT:
            break
    return time.monotonic() - started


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


STARTUP_TARGET_S = 0.4
IDLE_TARGET_PERCENT = 0.5
MAIN_TITLE = "Sayloom · 개발 음성 입력"
WIDGET_TITLE = "Sayloom 녹음"


def idle_share(pid, settle, seconds):
    """CPU of `pid` and its descendants (the web processes) over `seconds` once they settled, as
    a share of one core: a dict with the share of all of them and of `pid` alone (from the
    threads' run time), the same from the processes' tick counts, how many processes there were
    and how long they took to settle."""
    settled = settle_down(pid, settle)
    pids = [pid] + descendants(pid)
    before_ticks = {p: cpu_ticks(p) for p in pids}
    watch = TreeCpu(pid)
    started = time.monotonic()
    used, own = watch.run_for(seconds)
    elapsed = time.monotonic() - started
    alive = [p for p in pids if os.path.exists(f"/proc/{p}")]
    ticks = sum(cpu_ticks(p) - before_ticks[p] for p in alive)
    own_ticks = cpu_ticks(pid) - before_ticks[pid]
    return {
        "total": 100.0 * used / elapsed,
        "own": 100.0 * own / elapsed,
        "total_ticks": 100.0 * ticks / CLOCK_TICKS / elapsed,
        "own_ticks": 100.0 * own_ticks / CLOCK_TICKS / elapsed,
        "processes": len(watch.pids),
        "settled_s": settled,
    }


def measure_idle(binary, settle, seconds):
    """As the program starts: the main window shown, the widget window loaded and hidden."""
    data_home = tempfile.mkdtemp(prefix="sayloom-idle-")
    program = subprocess.Popen([binary], env=program_env(data_home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main = wait_until(lambda: x_window(MAIN_TITLE), timeout=30, what="main window")
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=30, what="main shown")
        return idle_share(program.pid, settle, seconds)
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        shutil.rmtree(data_home, ignore_errors=True)


def measure_idle_widget_mode(binary, settle, seconds):
    """In widget mode (the widget window shown, asked for by the page), with the driver that
    started the program still attached."""
    with Program(binary) as app:
        app.window("index.html")
        answer = app.invoke("dispatch", {"command": {"op": "widget", "enabled": True}})
        if not answer["ok"]:
            raise RuntimeError(f"widget mode refused: {answer}")
        widget = wait_until(lambda: x_window(WIDGET_TITLE), timeout=30, what="widget window")
        wait_until(lambda: x_map_state(widget) == "IsViewable", timeout=30, what="widget shown")
        return idle_share(app.pid(), settle, seconds)


def verdict(value, target):
    return "meets" if value < target else "MISSES"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--idle-modes", default="main,widget",
                        help="which idle measures to take: main, widget, or both (comma)")
    parser.add_argument("--json", help="also write every figure to this file")
    args = parser.parse_args()
    figures = {"load_before": os.getloadavg()[0]}

    print(f"load average before: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    both, main_only = [], []
    for _ in range(args.runs):
        total, main_page = measure_startup(args.binary)
        both.append(total)
        main_only.append(main_page)
    median = statistics.median(both)
    figures.update(startup_both=both, startup_main=main_only, startup_both_median=median,
                   startup_main_median=statistics.median(main_only))
    print(f"start-up to both pages loaded: median {median:.3f} s "
          f"(min {min(both):.3f}, max {max(both):.3f}, {args.runs} runs; main page painted: "
          f"median {statistics.median(main_only):.3f} s) - {verdict(median, STARTUP_TARGET_S)} "
          f"the {STARTUP_TARGET_S} s target")
    modes = set(args.idle_modes.split(","))
    if args.idle > 0:
        for key, name, measure in (
                ("main", "main window shown, widget loaded", measure_idle),
                ("widget", "widget mode", measure_idle_widget_mode)):
            if key not in modes:
                continue
            share = measure(args.binary, args.settle, args.idle)
            figures[f"idle_{key}"] = share
            total = share["total"]
            print(f"idle CPU over {args.idle:.0f} s, {name}: {total:.3f} % of one core in "
                  f"{share['processes']} processes (the program's own process "
                  f"{share['own']:.3f} %; from clock ticks {share['total_ticks']:.2f} % and "
                  f"{share['own_ticks']:.2f} %; settled after {share['settled_s']:.1f} s) - "
                  f"{verdict(total, IDLE_TARGET_PERCENT)} the {IDLE_TARGET_PERCENT} % target")
    figures["load_after"] = os.getloadavg()[0]
    print(f"load average after: {figures['load_after']:.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
