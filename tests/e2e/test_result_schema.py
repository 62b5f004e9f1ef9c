# SPDX-License-Identifier: Apache-2.0
"""The result's JSON Schema itself: it takes the documents of both forms in either case, and
refuses the faults a document could have. (Every document the tool publishes in these tests is
checked against it by the harness.)"""

import json
import unittest

import result_schema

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
    ("all eight", document(several(*((key, "0" * n) for key, n in LENGTHS.items())))),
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
    ("not hex", document({"CRC32": "352441cg"})),
    ("prefix", document({"CRC32": "0x352441c2"})),
    ("digest as a number", document({"CRC32": 352441})),
    ("the same element twice", document(several(("CRC32", "352441c2"), ("CRC32", "352441c2")))),
    ("an element with two members",
     document({"Hashes": {"value": [{"CRC32": "352441c2", "CRC64": "0" * 16},
                                    {"SHA-256": SHA256_ABC}]}})),
    ("not JSON", b'{"result_schema":1,'),
]


class ResultSchema(unittest.TestCase):

    def test_accepts_both_forms(self):
        for label, text in ACCEPTED:
            with self.subTest(label):
                self.assertEqual(result_schema.problems(text), [])

    def test_refuses_faulty_documents(self):
        for label, text in REFUSED:
            with self.subTest(label):
                self.assertNotEqual(result_schema.problems(text), [])

    def test_every_digest_length(self):
        for key, length in LENGTHS.items():
            for wrong in (length - 2, length - 1, length + 1, length + 2):
                with self.subTest(key=key, length=wrong):
                    self.assertNotEqual(result_schema.problems(document({key: "a" * wrong})), [])
            with self.subTest(key=key, length=length):
                self.assertEqual(result_schema.problems(document({key: "A" * length})), [])


if __name__ == "__main__":
    unittest.main()
