"""Start-up time and idle CPU of the real program, against their targets.

    scripts/with-desktop -- python3 bench/startup/measure.py BUILD/src/app/sayloom \
        [--runs 5] [--settle 5] [--idle 30]

Start-up: from the program's process start (its /proc start time, to one clock tick) to the later of the main
page's first contentful paint and the widget page's load end (the widget starts hidden, so it
is loaded but not painted), read from the pages' own performance timeline. The program is
started by WebKitWebDriver to read those; the driver's own session set-up is not counted.
Target: under 0.4 s (median).

Idle CPU: the program started directly with a fresh data folder, both windows open as it starts
(the main window shown, the widget window loaded and hidden), left alone for --settle seconds,
then the CPU time of the program and every process it started (the web processes) over --idle
seconds, as a share of one core. Also measured in widget mode (the widget window shown), with
the program started by WebKitWebDriver so that the page can ask for it. Target: under 0.5 % of
one core.

The numbers depend on the machine's load: the script prints the load average it ran under.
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


def idle_share(pids, seconds):
    """CPU of `pids` over `seconds` as a share of one core: all of them, and the first alone."""
    before = {pid: cpu_ticks(pid) for pid in pids}
    time.sleep(seconds)
    used = sum(cpu_ticks(pid) - before[pid] for pid in pids if os.path.exists(f"/proc/{pid}"))
    own = cpu_ticks(pids[0]) - before[pids[0]]
    return 100.0 * used / CLOCK_TICKS / seconds, 100.0 * own / CLOCK_TICKS / seconds, len(pids)


def measure_idle(binary, settle, seconds):
    """As the program starts: the main window shown, the widget window loaded and hidden."""
    data_home = tempfile.mkdtemp(prefix="sayloom-idle-")
    program = subprocess.Popen([binary], env=program_env(data_home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main = wait_until(lambda: x_window(MAIN_TITLE), timeout=30, what="main window")
        wait_until(lambda: x_map_state(main) == "IsViewable", timeout=30, what="main shown")
        time.sleep(settle)
        return idle_share([program.pid] + descendants(program.pid), seconds)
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
        time.sleep(settle)
        pid = app.pid()
        return idle_share([pid] + descendants(pid), seconds)


def verdict(value, target):
    return "meets" if value < target else "MISSES"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--idle", type=float, default=30.0)
    args = parser.parse_args()

    print(f"load average before: {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores")
    both, main_only = [], []
    for _ in range(args.runs):
        total, main_page = measure_startup(args.binary)
        both.append(total)
        main_only.append(main_page)
    median = statistics.median(both)
    print(f"start-up to both pages loaded: median {median:.3f} s "
          f"(min {min(both):.3f}, max {max(both):.3f}, {args.runs} runs; main page painted: "
          f"median {statistics.median(main_only):.3f} s) - {verdict(median, STARTUP_TARGET_S)} "
          f"the {STARTUP_TARGET_S} s target")
    if args.idle > 0:
        for name, measure in (("main window shown, widget loaded", measure_idle),
                              ("widget mode", measure_idle_widget_mode)):
            total, own, processes = measure(args.binary, args.settle, args.idle)
            print(f"idle CPU over {args.idle:.0f} s, {name}: {total:.2f} % of one core in "
                  f"{processes} processes (the program's own process {own:.2f} %) - "
                  f"{verdict(total, IDLE_TARGET_PERCENT)} the {IDLE_TARGET_PERCENT} % target")
    print(f"load average after: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
