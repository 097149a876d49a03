"""Times a command: median wall-clock and CPU (user + system) seconds.

    python3 bench/timeit.py [-n RUNS] [--setup CMD] -- COMMAND...

Prints one line: "wall=<s> cpu=<s>" (medians over RUNS runs; --setup runs
before each run, untimed, through the shell).
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time


def one_run(command, setup):
    if setup:
        subprocess.run(setup, shell=True, check=True)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", type=int, default=3)
    parser.add_argument("--setup")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    runs = [one_run(command, args.setup) for _ in range(args.n)]
    print("wall=%.4f cpu=%.4f" % (statistics.median(r[0] for r in runs),
                                   statistics.median(r[1] for r in runs)))


if __name__ == "__main__":
    sys.exit(main())
