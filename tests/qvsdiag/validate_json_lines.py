#!/usr/bin/env python3
"""Validates every line of a JSON lines file against a JSON Schema (draft 2020-12).

Usage: validate_json_lines.py SCHEMA LINES. Prints one line per violation and exits 1 when there is
one, 0 when every line is valid.
"""
import json
import sys

import jsonschema


def main():
    schema_path, lines_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    faults = 0
    with open(lines_path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            for error in validator.iter_errors(json.loads(line)):
                path = "/".join(str(part) for part in error.absolute_path)
                print(f"line {number} at '{path}': {error.message}")
                faults += 1
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
