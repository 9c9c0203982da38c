#!/usr/bin/python3
"""Checks run reports against the report schema.

Usage: check_report.py SCHEMA REPORT...
Prints each violation as "REPORT: path: message" and exits 1 when there is
one, 0 when every report is valid.
"""
import json
import sys

from jsonschema import Draft202012Validator


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    bad = 0
    for name in argv[2:]:
        with open(name, encoding="utf-8") as f:
            report = json.load(f)
        for error in validator.iter_errors(report):
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{name}: /{where}: {error.message}")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
