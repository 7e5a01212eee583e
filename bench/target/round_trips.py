#!/usr/bin/env python3
"""How many D-Bus method calls each round of the target benchmarks (check_bench.cpp) asks of the
accessibility bus, by interface and method: what a backend pays in round trips to the other
program for checkTarget and for deliver_text up to its first key.

    bench/target/round_trips.py BUILD [--rounds 40]

BUILD is a build folder with bench/target/target_check_bench. Each benchmark is run alone twice,
for ROUNDS and for three times ROUNDS rounds, under dbus-monitor on the accessibility bus; the
difference between the two counts, divided by the difference in rounds, is what one round asks
(the set-up both runs share, starting the test program and registering its field, drops out).

Only calls that cross the bus are seen: libatspi asks a program that offers one for a direct
connection (GetApplicationBusAddress) and then talks to it there, and answers the states, roles
and names it caches from the program's events without asking; none of that shows up here.
Starts its own desktop (scripts/with-desktop) unless it runs inside one already.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BENCHMARKS = ["BM_CheckSlotTarget", "BM_DeliverToFirstKey", "BM_DeliverToFirstKeyFromOtherField"]

CALL = re.compile(r"^method call .* sender=(\S+) -> destination=(\S+) .*interface=([^;\s]+); "
                  r"member=(\S+)")
STRING = re.compile(r'^\s+string "(.*)"$')


def accessibility_bus():
    reply = subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus",
         "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
        check=True, capture_output=True, text=True).stdout
    return reply.strip()


def count_calls(path):
    """Method calls in a dbus-monitor log by "interface.member" (with the property's interface
    and name for the property calls), leaving out those to the bus itself."""
    counts = collections.Counter()
    pending = None
    strings = []

    def flush():
        if pending is not None:
            key = pending
            if pending.startswith("org.freedesktop.DBus.Properties.") and strings:
                key += "(" + ".".join(strings[:2]) + ")"
            counts[key] += 1

    with open(path, errors="replace") as f:
        for line in f:
            match = CALL.match(line)
            if match:
                flush()
                strings = []
                destination = match.group(2)
                pending = (None if destination == "org.freedesktop.DBus"
                           else f"{match.group(3)}.{match.group(4)}")
                continue
            if pending is not None and line.startswith(" "):
                string = STRING.match(line)
                if string:
                    strings.append(string.group(1))
                continue
            flush()
            pending = None
            strings = []
    flush()
    return counts


def monitored_run(bench, name, rounds, address, folder):
    log = os.path.join(folder, f"{name}-{rounds}.log")
    with open(log, "w") as out:
        monitor = subprocess.Popen(["dbus-monitor", "--address", address], stdout=out,
                                   stderr=subprocess.DEVNULL)
    try:
        # dbus-monitor prints its own name's arrival first: from then on it sees every call.
        deadline = time.monotonic() + 10
        while os.path.getsize(log) == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        env = dict(os.environ, SAYLOOM_BENCH_ROUNDS=str(rounds))
        subprocess.run([bench, f"--benchmark_filter=^{name}/"], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
    finally:
        monitor.terminate()
        monitor.wait()
    return count_calls(log)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=40)
    args = parser.parse_args()
    bench = os.path.join(os.path.abspath(args.build), "bench", "target", "target_check_bench")
    if os.environ.get("SAYLOOM_DESKTOP") != "1":
        os.execv(os.path.join(ROOT, "scripts", "with-desktop"),
                 ["with-desktop", "--", sys.executable, os.path.abspath(__file__),
                  os.path.abspath(args.build), "--rounds", str(args.rounds)])
    address = accessibility_bus()
    with tempfile.TemporaryDirectory(prefix="sayloom-round-trips-") as folder:
        for name in BENCHMARKS:
            few = monitored_run(bench, name, args.rounds, address, folder)
            many = monitored_run(bench, name, 3 * args.rounds, address, folder)
            per_round = {key: (many[key] - few[key]) / (2 * args.rounds)
                         for key in set(few) | set(many)}
            per_round = {key: value for key, value in per_round.items() if abs(value) >= 0.05}
            print(f"{name}: {sum(per_round.values()):.2f} method calls on the accessibility bus "
                  "per round")
            for key, value in sorted(per_round.items(), key=lambda item: -item[1]):
                print(f"  {value:6.2f}  {key}")


if __name__ == "__main__":
    main()
