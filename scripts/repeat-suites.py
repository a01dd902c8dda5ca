#!/usr/bin/env python3
"""Runs every test binary of a build whole, its tests shuffled and twice in
one process, so that a test that leaves state behind, or needs what an
earlier one left, fails. CTest runs each test alone; this runs the gtest
binaries CTest knows, without the suites that start a stack, a cluster,
Prometheus, a benchmark or network namespaces (minutes a round each).

  python3 scripts/repeat-suites.py [--preset default] [--jobs N]

Exit status 0 when every binary passed; the output of each one that failed
is printed.
"""

import argparse
import concurrent.futures
import json
import math
import os
import subprocess
import sys

# Labels of the suites left out: each starts a stack, a cluster, Prometheus,
# a benchmark or network namespaces, for minutes a round.
SKIPPED_LABELS = "e2e|cluster|prometheus|bench|netns"
# The gtest flags of a repeat, and the bound of one binary's run.
REPEAT_ARGS = ["--gtest_shuffle", "--gtest_repeat=2", "--gtest_brief=1"]
TIMEOUT_SECONDS = 900
# A binary whose tests took longer than this in CTest's last run (twice
# that in a repeat) is split into gtest shards of about this length, run side
# by side; the tests of a shard still run twice in one process.
SHARD_SECONDS = 60


def costs(build_dir):
    """Seconds each test took in CTest's last runs, by test name (without a
    parameterized test's "  # GetParam() = ..." part, which CTest keeps no
    time for); empty when CTest has not run yet."""
    found = {}
    path = os.path.join(build_dir, "Testing", "Temporary", "CTestCostData.txt")
    if not os.path.exists(path):
        return found
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("---"):
                break
            parts = line.rsplit(None, 2)
            if len(parts) == 3:
                try:
                    runs, seconds = int(parts[1]), float(parts[2])
                except ValueError:
                    continue
                if runs > 0:
                    found[parts[0]] = seconds
    return found


def binaries(preset):
    """The test binaries of the preset's suites outside SKIPPED_LABELS, with
    the working directory and environment CTest would give them, whether
    they must run alone, their shard count and their estimated seconds."""
    listing = subprocess.run(
        ["ctest", "--preset", preset, "-LE", SKIPPED_LABELS, "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    found = {}
    seconds = {}
    cost = None
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        # Only gtest_discover_tests entries: the binary, then its --gtest_filter.
        if not any(arg.startswith("--gtest_filter=") for arg in command[1:]):
            continue
        exe = command[0]
        if cost is None:  # the binaries sit in <build>/tests
            cost = costs(os.path.dirname(os.path.dirname(exe)))
        seconds.setdefault(exe, []).append(cost.get(test.get("name", "").split("  # ")[0]))
        if exe in found:
            continue
        cwd, env, serial = None, {}, False
        for prop in test.get("properties", []):
            if prop["name"] == "RUN_SERIAL":
                serial = bool(prop["value"])
            elif prop["name"] == "WORKING_DIRECTORY":
                cwd = prop["value"]
            elif prop["name"] == "ENVIRONMENT":
                for entry in prop["value"]:
                    key, _, value = entry.partition("=")
                    env[key] = value
        found[exe] = (cwd, env, serial)
    return {exe: (cwd, env, serial, max(1, math.ceil(estimate(seconds[exe]) / SHARD_SECONDS)),
                  estimate(seconds[exe]))
            for exe, (cwd, env, serial) in found.items()}


def estimate(seconds):
    """A binary's seconds from its tests' (None where unknown: taken as the
    mean of the known ones)."""
    known = [s for s in seconds if s is not None]
    if not known:
        return 0.0
    return sum(known) + (len(seconds) - len(known)) * sum(known) / len(known)


def run(exe, cwd, env, shard=0, shards=1):
    if shards > 1:
        env = {**env, "GTEST_TOTAL_SHARDS": str(shards), "GTEST_SHARD_INDEX": str(shard)}
    try:
        done = subprocess.run([exe] + REPEAT_ARGS, cwd=cwd, env={**os.environ, **env},
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", timeout=TIMEOUT_SECONDS)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return -1, out + f"\n(no end after {TIMEOUT_SECONDS} s)\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preset", default="default")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("JOBS", "4")))
    args = parser.parse_args()

    found = binaries(args.preset)
    if not found:
        print("repeat-suites: no test binaries found", file=sys.stderr)
        return 1
    failed = []

    def report(exe, shard, shards, status, output):
        name = os.path.basename(exe) + (f" (shard {shard + 1} of {shards})" if shards > 1 else "")
        if status == 0:
            print(f"repeat-suites: {name} passed", flush=True)
        else:
            failed.append(name)
            print(f"repeat-suites: {name} FAILED (status {status})\n{output}", flush=True)

    # The longest shards first, so that they do not start last.
    runs = [(exe, cwd, env, serial, shard, shards)
            for exe, (cwd, env, serial, shards, _) in
            sorted(found.items(), key=lambda item: (-item[1][4] / item[1][3], item[0]))
            for shard in range(shards)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run, exe, cwd, env, shard, shards): (exe, shard, shards)
                   for exe, cwd, env, serial, shard, shards in runs if not serial}
        for future in concurrent.futures.as_completed(futures):
            report(*futures[future], *future.result())
    for exe, cwd, env, serial, shard, shards in runs:
        if serial:
            report(exe, shard, shards, *run(exe, cwd, env, shard, shards))
    print(f"repeat-suites: {len(runs) - len(failed)} of {len(runs)} runs of {len(found)} binaries passed "
          "shuffled and repeated")
    if failed:
        print("repeat-suites: failed: " + " ".join(sorted(failed)), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
