# SPDX-License-Identifier: Apache-2.0
"""The manifest's JSON Schema itself: it takes every kind of entry in either case and refuses the
faults a manifest could have, by both validators alike."""

import json
import unittest

import manifest_schema

SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"


def manifest(entries, algorithms=("SHA-256",), case="lower", **extra):
    # Members beyond the three go before the entries, which the text below leaves open.
    header = {"manifest_schema": 1, "algorithms": list(algorithms), "case": case, **extra,
              "entries": []}
    text = json.dumps(header, separators=(",", ":"), ensure_ascii=False)
    lines = [json.dumps(entry, separators=(",", ":"), ensure_ascii=False) for entry in entries]
    return (text[:-2] + "\n" + ",\n".join(lines) + ("\n" if lines else "") + "]}\n").encode()


def hashed(path, data=None, key="path", size=3, modified=(1700000000, 5)):
    return {key: path, "size": size, "modified": list(modified),
            "data": data or {"SHA-256": SHA256_ABC}}


TWO = {"Hashes": {"value": [{"SHA-256": SHA256_ABC.upper()}, {"CRC32": "352441C2"}]}}

ACCEPTED = [
    ("no entries", manifest([])),
    ("every kind", manifest([hashed("a"), {"path": "b", "type": "link"},
                             {"path": "c", "type": "special"},
                             {"path": "d", "failure": "ReadFile failed: Permission denied"}])),
    ("escaped path", manifest([hashed("a/\\xFF\\\\", key="escaped_path")])),
    ("line feed in a name", manifest([hashed("a\nb")])),
    ("two algorithms, upper case", manifest([hashed("a", TWO)], ("SHA-256", "CRC32"), "upper")),
    ("a time before 1970", manifest([hashed("a", modified=(-5, 0))])),
]
REFUSED = [
    ("format 2", manifest([], manifest_schema=2)),
    ("no algorithm", manifest([], ())),
    ("unknown algorithm", manifest([], ("MD5",))),
    ("case mixed", manifest([], case="mixed")),
    ("a member more in the header", manifest([], more=1)),
    ("a start time in the header", manifest([], started=[1700000100, 0])),
    ("entry without a path", manifest([{"type": "link"}])),
    ("both path forms", manifest([{"path": "a", "escaped_path": "\\xFF", "type": "link"}])),
    ("empty path", manifest([{"path": "", "type": "link"}])),
    ("unknown type", manifest([{"path": "a", "type": "door"}])),
    ("a member more in an entry", manifest([{"path": "a", "type": "link", "more": 1}])),
    ("negative size", manifest([hashed("a", size=-1)])),
    ("time of one number", manifest([{"path": "a", "size": 3, "modified": [5],
                                      "data": {"SHA-256": SHA256_ABC}}])),
    ("upper case digest in a lower case manifest", manifest([hashed("a", TWO)],
                                                            ("SHA-256", "CRC32"))),
    ("lower case digest in an upper case manifest", manifest([hashed("a")], case="upper")),
    ("short digest", manifest([hashed("a", {"SHA-256": SHA256_ABC[:-1]})])),
    ("hashed and failed", manifest([{**hashed("a"), "failure": "x"}])),
    ("not JSON", b'{"manifest_schema":1,\n'),
]


class ManifestSchema(unittest.TestCase):

    def test_both_validators_judge_every_manifest_as_expected(self):
        cases = ([(label, text, True) for label, text in ACCEPTED]
                 + [(label, text, False) for label, text in REFUSED])
        judged = manifest_schema.verdicts([text for _, text, _ in cases])
        for (label, text, accepted), (first, second) in zip(cases, judged):
            with self.subTest(label):
                self.assertEqual(first, second, "the two validators disagree")
                self.assertEqual(first == "valid", accepted, manifest_schema.problems(text))


if __name__ == "__main__":
    unittest.main()
