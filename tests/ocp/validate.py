"""Checks OCP test output records (JSON Lines) against the OCP 2.0 output
schema in schema/: every line must be one valid output artifact.

usage: python3 -I validate.py RECORD.jsonl...
Prints "FILE:LINE: what is wrong" for each invalid line; exits 1 when any
line is invalid, 2 when a file cannot be read or is not JSON."""

import json
import pathlib
import sys

import jsonschema

HERE = pathlib.Path(__file__).resolve().parent


def validator():
    store = {}
    for path in sorted((HERE / "schema").glob("*.json")):
        schema = json.loads(path.read_text(encoding="utf-8"))
        store[schema["$id"]] = schema
    root = store["https://github.com/opencomputeproject/ocp-diag-core/output"]
    resolver = jsonschema.RefResolver.from_schema(root, store=store)
    return jsonschema.Draft202012Validator(root, resolver=resolver,
                                           format_checker=jsonschema.FormatChecker())


def main(paths):
    check = validator()
    status = 0
    for name in paths:
        try:
            lines = pathlib.Path(name).read_bytes().split(b"\n")
        except OSError as e:
            print(f"{name}: {e.strerror}")
            return 2
        if lines and lines[-1] == b"":
            lines.pop()
        for number, line in enumerate(lines, 1):
            try:
                artifact = json.loads(line.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as e:
                print(f"{name}:{number}: not JSON: {e}")
                return 2
            for error in check.iter_errors(artifact):
                where = "/".join(str(p) for p in error.absolute_path)
                print(f"{name}:{number}: {where}: {error.message}")
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
