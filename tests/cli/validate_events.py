#!/usr/bin/env python3
"""Checks that a file is UTF-8 and that every line of it is one JSON object valid
against fwload's event schema. Usage: validate_events.py SCHEMA FILE. Exit 0 when all
are valid (and there is at least one line), 1 otherwise, with each fault on standard
output."""
import json
import sys

import jsonschema


def main():
    schema_path, events_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    with open(events_path, "rb") as f:
        raw = f.read()
    faults = []
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        faults.append(f"not UTF-8 ({error})")
        text = raw.decode("utf-8", errors="replace")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    else:
        faults.append("the output does not end with a newline")
    if not lines:
        faults.append("no events at all")
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except json.JSONDecodeError as error:
            faults.append(f"line {number}: not JSON ({error}): {line!r}")
            continue
        for error in validator.iter_errors(event):
            faults.append(f"line {number}: {error.message}: {line}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
