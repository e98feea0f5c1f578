#!/usr/bin/env python3
"""Splits a Callgrind profile's instructions (Ir) by the object and the function that ran them.

    callgrind-split.py PROFILE [--objects] [--functions N]

Prints the profile's total Ir; --objects adds the self Ir of each object (the driver's .so, qvsim,
libc, ...), --functions N the N functions with the most self Ir. Self Ir is what a function ran
itself, without its callees, so the rows add up to the total.
"""
import argparse
import collections
import re
import sys

NAME = re.compile(r"^\((\d+)\)(?: (.*))?$")


def parse(path):
    names = {"ob": {}, "fn": {}}
    by_object = collections.Counter()
    by_function = collections.Counter()
    total = 0
    obj = fn = "???"
    skip_next_cost = False

    def resolve(kind, value):
        match = NAME.match(value)
        if not match:
            return value
        ident, name = match.groups()
        if name is not None:
            names[kind][ident] = name
        return names[kind].get(ident, value)

    with open(path, encoding="utf-8", errors="replace") as profile:
        for line in profile:
            line = line.rstrip("\n")
            if not line:
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                if skip_next_cost:
                    skip_next_cost = False
                    continue
                fields = line.split()
                if len(fields) < 2:
                    continue
                cost = int(fields[1])
                by_object[obj] += cost
                by_function[(fn, obj)] += cost
                continue
            if line.startswith(("summary:", "totals:")):
                total = int(line.split(":", 1)[1].split()[0])
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                obj = resolve("ob", value)
            elif key == "fn":
                fn = resolve("fn", value)
            elif key == "cob":
                resolve("ob", value)
            elif key == "cfn":
                resolve("fn", value)
            elif key == "calls":
                skip_next_cost = True
    return total, by_object, by_function


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("profile")
    parser.add_argument("--objects", action="store_true")
    parser.add_argument("--functions", type=int, default=0)
    args = parser.parse_args()
    total, by_object, by_function = parse(args.profile)
    print(f"total {total}")
    if args.objects:
        for obj, cost in by_object.most_common():
            print(f"object {cost} {obj}")
    for (fn, obj), cost in by_function.most_common(args.functions):
        print(f"function {cost} {fn} [{obj.rsplit('/', 1)[-1]}]")
    if sum(by_object.values()) != total:
        print(f"warning: self costs add up to {sum(by_object.values())}, not {total}", file=sys.stderr)


if __name__ == "__main__":
    main()
