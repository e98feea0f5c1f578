#!/usr/bin/env python3
"""Adds up the fast boot benchmark's Callgrind dumps into one count a boot.

    fast-boot-counts.py DIR [--objects]

DIR holds callgrind.out.N from scripts/bench-fast-boot.sh, which dumps when each boot begins (the
machine's BeginBoot), before every StartImage and before every LoadImage. A boot's count is every part from its
first StartImage (the first driver's entry) to its first LoadImage (the first launch): the part
before the first StartImage (the platform's components) and everything after the launch are left
out. Prints "boot N IR DRIVERS" for each boot, DRIVERS being the self Ir of the drivers' own .so
files (the firmware code, without qvsim's services and libc), and with --objects the self Ir of each
object in it.
"""
import argparse
import collections
import glob
import importlib.util
import os
import re
import sys

_spec = importlib.util.spec_from_file_location(
    "callgrind_split", os.path.join(os.path.dirname(os.path.abspath(__file__)), "callgrind-split.py"))
callgrind_split = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(callgrind_split)

TRIGGER = re.compile(r"^desc: Trigger: (.*)$", re.M)


def trigger_of(path):
    with open(path, encoding="utf-8", errors="replace") as profile:
        head = profile.read(8192)
    match = TRIGGER.search(head)
    return match.group(1) if match else ""


def boots(directory):
    dumps = sorted(glob.glob(os.path.join(directory, "callgrind.out.*")), key=lambda p: int(p.rsplit(".", 1)[1]))
    counted = collections.defaultdict(list)
    boot, state = 0, "done"
    for path in dumps:
        trigger = trigger_of(path)
        if "BeginBoot" in trigger:
            boot, state = boot + 1, "components"
        elif "StartImage" in trigger:
            if state == "counting":
                counted[boot].append(path)
            elif state == "components":
                state = "counting"
        elif "LoadImage" in trigger and state == "counting":
            counted[boot].append(path)
            state = "done"
    return counted


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--objects", action="store_true")
    args = parser.parse_args()
    counted = boots(args.directory)
    if not counted:
        sys.exit("fast-boot-counts: no boot reached a launch")
    for boot in sorted(counted):
        total = 0
        objects = collections.Counter()
        for path in counted[boot]:
            part_total, by_object, _ = callgrind_split.parse(path)
            total += part_total
            objects.update(by_object)
        drivers = sum(cost for obj, cost in objects.items() if "/drivers/" in obj and obj.endswith(".so"))
        print(f"boot {boot} {total} {drivers}")
        if args.objects:
            for obj, cost in objects.most_common():
                print(f"  object {cost} {obj}")


if __name__ == "__main__":
    main()
