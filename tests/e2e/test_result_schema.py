# SPDX-License-Identifier: Apache-2.0
"""The result's JSON Schema itself: it takes the documents of both forms in either case, and
refuses the faults a document could have. Every document goes through two independent validators
(python3-jsonschema and libjson-validator-perl), which must agree. (Every document the tool
publishes in these tests is also checked against it by the harness.)"""

import json
import unittest

import result_schema
from harness import ScratchTestCase, run_tool

SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
LENGTHS = {"SHA-256": 64, "CRC32": 8, "BLAKE3": 64, "SHA-512": 128, "xxHash": 16,
           "SHA-3-256": 64, "CRC64": 16, "SHA-384": 96}


def document(data, schema=1):
    return json.dumps({"result_schema": schema, "data": data}).encode()


def several(*pairs):
    return {"Hashes": {"value": [{key: value} for key, value in pairs]}}


ACCEPTED = [
    ("one digest", document({"CRC32": "352441c2"})),
    ("upper case", document({"CRC32": "352441C2"})),
    ("two digests", document(several(("SHA-256", SHA256_ABC), ("CRC32", "352441c2")))),
    ("two digests, upper case", document(several(("SHA-256", SHA256_ABC.upper()),
                                                 ("CRC32", "352441C2")))),
    ("digits only beside upper case", document(several(("CRC32", "35244102"),
                                                       ("CRC64", "0" * 15 + "A")))),
    ("all eight", document(several(*((key, "0" * n) for key, n in LENGTHS.items())))),
    # The canonical order is filedigest-verify's to check: a schema cannot say it cleanly.
    ("out of the canonical order", document(several(("CRC32", "352441c2"),
                                                    ("SHA-256", SHA256_ABC)))),
]
REFUSED = [
    ("result_schema as a string", document({"CRC32": "352441c2"}, schema="1")),
    ("result_schema 2", document({"CRC32": "352441c2"}, schema=2)),
    ("no data", b'{"result_schema":1}'),
    ("a third member", b'{"result_schema":1,"data":{"CRC32":"352441c2"},"more":1}'),
    ("unknown key", document({"MD5": "0" * 32})),
    ("option name as key", document({"crc32": "352441c2"})),
    ("two digests in the flat form", document({"CRC32": "352441c2", "CRC64": "0" * 16})),
    ("one digest in the Hashes form", document(several(("CRC32", "352441c2")))),
    ("empty data", document({})),
    ("mixed case in one digest", document({"CRC32": "352441cC"})),
    ("mixed case across digests", document(several(("SHA-256", SHA256_ABC.upper()),
                                                   ("CRC32", "352441c2")))),
    ("not hex", document({"CRC32": "352441cg"})),
    ("prefix", document({"CRC32": "0x352441c2"})),
    ("digest as a number", document({"CRC32": 352441})),
    ("the same element twice", document(several(("CRC32", "352441c2"), ("CRC32", "352441c2")))),
    ("one algorithm twice with different values",
     document(several(("SHA-256", SHA256_ABC), ("CRC32", "352441c2"), ("CRC32", "352441c3")))),
    ("an element with two members",
     document({"Hashes": {"value": [{"CRC32": "352441c2", "CRC64": "0" * 16},
                                    {"SHA-256": SHA256_ABC}]}})),
    ("a line feed after the last digit", document({"SHA-256": SHA256_ABC + "\n"})),
    ("a line feed in place of the last digit", document({"SHA-256": SHA256_ABC[:-1] + "\n"})),
    ("a blank after the last digit", document({"CRC32": "352441c2 "})),
    ("not JSON", b'{"result_schema":1,'),
]


def lengths_around(key, length):
    """(label, document, accepted) for a digest of key of each length near its own."""
    for wrong in (length - 2, length - 1, length + 1, length + 2):
        yield f"{key} of {wrong} digits", document({key: "a" * wrong}), False
    yield f"{key} of {length} digits", document({key: "A" * length}), True


CASES = ([(label, text, True) for label, text in ACCEPTED]
         + [(label, text, False) for label, text in REFUSED]
         + [case for key, length in LENGTHS.items() for case in lengths_around(key, length)])


class ResultSchema(ScratchTestCase):

    def test_both_validators_judge_every_document_as_expected(self):
        opinions = result_schema.second_opinions([text for _, text, _ in CASES])
        self.assertEqual(len(opinions), len(CASES))
        for (label, text, accepted), second in zip(CASES, opinions):
            with self.subTest(label):
                first = result_schema.verdict(text)
                self.assertEqual(first, second, "the two validators disagree")
                self.assertEqual(first == "valid", accepted, result_schema.problems(text))

    def test_every_form_the_tool_writes_passes_both(self):
        self.write("abc", b"abc")
        written = []
        for algorithms in ("sha256", "crc32", "sha256,crc32", "all"):
            for case in ("lower", "upper"):
                name = f"{algorithms.replace(',', '-')}-{case}"
                with self.subTest(algorithms=algorithms, case=case):
                    outcome = run_tool(["--input", "abc", "--output", name, "--case", case,
                                        "--algorithms", algorithms], self.dir)
                    self.assertEqual(outcome.code, 0, outcome.stderr)
                    written.append(self.dir.joinpath(f"{name}.json").read_bytes().rstrip(b"\n"))
        self.assertEqual(result_schema.second_opinions(written), ["valid"] * len(written))
        self.assertEqual([result_schema.verdict(text) for text in written],
                         ["valid"] * len(written))


if __name__ == "__main__":
    unittest.main()
