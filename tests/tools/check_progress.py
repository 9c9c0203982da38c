#!/usr/bin/python3
"""Checks progress files (JSON Lines) against the progress schema.

Usage: check_progress.py SCHEMA FILE...
Every line must be one JSON object valid against the schema, and end in a
line end. Prints each violation as "FILE:LINE: path: message" and exits 1
when there is one, 0 when every line is valid.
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
            text = f.read()
        if text and not text.endswith("\n"):
            print(f"{name}: the last line has no line end")
            bad += 1
        for number, line in enumerate(text.splitlines(), 1):
            try:
                item = json.loads(line)
            except json.JSONDecodeError as e:
                print(f"{name}:{number}: not JSON: {e}")
                bad += 1
                continue
            for error in validator.iter_errors(item):
                where = "/".join(str(p) for p in error.absolute_path)
                print(f"{name}:{number}: /{where}: {error.message}")
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
