# SPDX-License-Identifier: Apache-2.0
"""The JSON Schema of the result document (docs/result.schema.json), as every published document
in the end-to-end tests is checked against it."""

import json
import subprocess
import sys
from pathlib import Path

try:
    import jsonschema
except ImportError:
    # scripts/install-deps installs Debian's python3-jsonschema, which only the system's Python
    # sees; a Python of another installation running the tests takes it from there.
    sys.path.append("/usr/lib/python3/dist-packages")
    import jsonschema

SCHEMA_PATH = Path(__file__).resolve().parents[2] / "docs" / "result.schema.json"
SCHEMA = json.loads(SCHEMA_PATH.read_text())
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


def problems(document):
    """What is wrong with document (bytes) by the schema: an empty list when it is valid."""
    try:
        value = json.loads(document)
    except ValueError as error:
        return [f"not JSON: {error}"]
    return [f"{'/'.join(map(str, error.absolute_path)) or '(document)'}: {error.message}"
            for error in VALIDATOR.iter_errors(value)]


SECOND_VALIDATOR = Path(__file__).with_name("second_validator.pl")


def second_opinions(documents, schema_path=SCHEMA_PATH):
    """The verdict of an independent validator (Debian's libjson-validator-perl) on each of
    documents (bytes, each a JSON text on one line): "valid", "invalid" or "not JSON"."""
    completed = subprocess.run([str(SECOND_VALIDATOR), str(schema_path)],
                               input=b"".join(document + b"\n" for document in documents),
                               capture_output=True, check=True, timeout=120)
    return completed.stdout.decode().splitlines()


def verdict(document):
    """python3-jsonschema's verdict on document, in the second validator's words."""
    try:
        json.loads(document)
    except ValueError:
        return "not JSON"
    return "invalid" if problems(document) else "valid"


def check(document, where):
    found = problems(document)
    if found:
        raise AssertionError(f"{where} does not match {SCHEMA_PATH.name}: " + "; ".join(found))
