# SPDX-License-Identifier: Apache-2.0
"""The JSON Schema of filedigest-tree's manifest (docs/manifest.schema.json), judged by the same
two independent validators as the result's schema (result_schema.py)."""

import json
from pathlib import Path

import result_schema

SCHEMA_PATH = Path(__file__).resolve().parents[2] / "docs" / "manifest.schema.json"
SCHEMA = json.loads(SCHEMA_PATH.read_text())
result_schema.jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = result_schema.jsonschema.Draft202012Validator(SCHEMA)


def problems(manifest):
    """What is wrong with manifest (bytes) by the schema: an empty list when it is valid."""
    try:
        value = json.loads(manifest)
    except ValueError as error:
        return [f"not JSON: {error}"]
    return [f"{'/'.join(map(str, error.absolute_path)) or '(manifest)'}: {error.message}"
            for error in VALIDATOR.iter_errors(value)]


def verdicts(manifests):
    """Both validators' verdicts on each of manifests (bytes): pairs of "valid", "invalid" or
    "not JSON". The second validator reads one document a line, so a manifest reaches it with its
    lines joined (JSON allows a line feed only between tokens)."""
    seconds = result_schema.second_opinions([m.replace(b"\n", b"") for m in manifests],
                                            SCHEMA_PATH)
    firsts = []
    for manifest in manifests:
        try:
            json.loads(manifest)
            firsts.append("invalid" if problems(manifest) else "valid")
        except ValueError:
            firsts.append("not JSON")
    return list(zip(firsts, seconds))
