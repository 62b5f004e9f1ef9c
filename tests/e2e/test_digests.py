"""The digests filedigest computes, checked against independent implementations."""

import hashlib
import json
import random
import subprocess
import unittest
import zlib

from harness import ONE_PROCESSOR, ScratchTestCase, run_tool

MIB = 1024 * 1024
# The pass hashes on several threads from this size on, reading ahead a ring of this many blocks.
PARALLEL_FROM = 4 * MIB
RING = 4 * MIB
SUCCESS = (0, b"", b"")


def _crc64_xz_table():
    # Entry i is the bit-at-a-time CRC-64/XZ step (reflected polynomial 0xC96C5795D7870F42)
    # applied to the byte i.
    table = []
    for byte in range(256):
        crc = byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xC96C5795D7870F42 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC64_TABLE = _crc64_xz_table()


def crc64_xz(data):
    crc = 0xFFFFFFFFFFFFFFFF
    for byte in data:
        crc = _CRC64_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return "%016x" % (crc ^ 0xFFFFFFFFFFFFFFFF)


def first_field(command):
    completed = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return completed.stdout.split()[0].decode()


def reference_digests(path):
    """Display name and lower-case hex of all eight digests, in the tool's fixed order."""
    data = path.read_bytes()
    return [
        ("SHA-256", hashlib.sha256(data).hexdigest()),
        ("CRC32", "%08x" % zlib.crc32(data)),
        ("BLAKE3", first_field(["b3sum", "--no-names", str(path)])),
        ("SHA-512", hashlib.sha512(data).hexdigest()),
        ("xxHash", first_field(["xxhsum", "-H1", str(path)])),
        ("SHA-3-256", hashlib.sha3_256(data).hexdigest()),
        ("CRC64", crc64_xz(data)),
        ("SHA-384", hashlib.sha384(data).hexdigest()),
    ]


def document(pairs):
    """The expected result text for (display name, hex) pairs."""
    if len(pairs) == 1:
        data = dict(pairs)
    else:
        data = {"Hashes": {"value": [{key: value} for key, value in pairs]}}
    text = json.dumps({"result_schema": 1, "data": data}, separators=(",", ":"))
    return text.encode("ascii") + b"\n"


OPTION_NAMES = ["sha256", "crc32", "blake3", "sha512", "xxhash", "sha3-256", "crc64", "sha384"]


class Digests(ScratchTestCase):

    def digest(self, input_name, *options, launcher=()):
        """Runs the tool on input_name and returns the result text; the run must be silent."""
        outcome = run_tool(["--input", input_name, "--output", "result", *options], self.dir,
                           launcher=launcher)
        self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), SUCCESS)
        result = self.dir / "result.json"
        text = result.read_bytes()
        result.unlink()
        self.assertEqual(self.leftovers(), [])
        self.assertTrue(text.endswith(b"\n"))
        self.assertEqual(text.count(b"\n"), 1)
        for forbidden in (b" ", b"\t", b"\r"):
            self.assertNotIn(forbidden, text)
        return text

    def test_crc32_documents(self):
        cases = [
            (b"", "lower", b'{"result_schema":1,"data":{"CRC32":"00000000"}}\n'),
            (b"", "upper", b'{"result_schema":1,"data":{"CRC32":"00000000"}}\n'),
            (b"abc", "lower", b'{"result_schema":1,"data":{"CRC32":"352441c2"}}\n'),
            (b"abc", "upper", b'{"result_schema":1,"data":{"CRC32":"352441C2"}}\n'),
            (b"123456789", "lower", b'{"result_schema":1,"data":{"CRC32":"cbf43926"}}\n'),
            (b"123456789", "upper", b'{"result_schema":1,"data":{"CRC32":"CBF43926"}}\n'),
        ]
        for content, case, expected in cases:
            with self.subTest(content=content, case=case):
                self.write("in.bin", content)
                self.assertEqual(self.digest("in.bin", "--algorithms", "crc32", "--case", case),
                                 expected)

    def test_two_algorithms_in_fixed_order(self):
        self.write("abc", b"abc")
        expected = (b'{"result_schema":1,"data":{"Hashes":{"value":[{"SHA-256":'
                    b'"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},'
                    b'{"CRC32":"352441c2"}]}}}\n')
        for names in ("crc32,sha256", "sha256,crc32"):
            with self.subTest(names=names):
                self.assertEqual(self.digest("abc", "--algorithms", names), expected)

    def test_default_is_sha256_alone(self):
        self.write("abc", b"abc")
        self.assertEqual(
            self.digest("abc"),
            b'{"result_schema":1,"data":'
            b'{"SHA-256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}\n')

    def test_crc64_reference_check_value(self):
        self.assertEqual(crc64_xz(b"123456789"), "995dc9bbdf1939fa")

    def test_all_eight_match_the_references(self):
        generator = random.Random(20240601)
        sizes = [0, 135, 136, 137, 1023, 1024, 1025, MIB - 1, MIB, MIB + 1, 5 * MIB + 12345]
        for size in sizes:
            with self.subTest(size=size):
                path = self.write("in.bin", generator.randbytes(size))
                self.assertEqual(self.digest("in.bin", "--algorithms", "all"),
                                 document(reference_digests(path)))

    def test_all_eight_on_one_processor_and_on_all(self):
        """Around the size from which the pass uses threads, and past the ring with a tail."""
        generator = random.Random(20240602)
        sizes = [PARALLEL_FROM - 1, PARALLEL_FROM, PARALLEL_FROM + 1, 2 * RING + MIB // 2 + 3]
        for size in sizes:
            path = self.write("in.bin", generator.randbytes(size))
            expected = document(reference_digests(path))
            for launcher in (ONE_PROCESSOR, ()):
                with self.subTest(size=size, pinned=bool(launcher)):
                    self.assertEqual(self.digest("in.bin", "--algorithms", "all",
                                                 launcher=launcher), expected)

    def test_abc_all_eight(self):
        path = self.write("abc", b"abc")
        references = reference_digests(path)
        lower = self.digest("abc", "--algorithms", "all")
        self.assertEqual(lower, document(references))
        self.assertEqual(len(lower), 622)
        upper = self.digest("abc", "--algorithms", "all", "--case", "upper")
        self.assertEqual(upper, document([(key, value.upper()) for key, value in references]))
        self.assertIn(b'{"xxHash":"', upper)
        self.assertIn(b'"result_schema":1,"data":{"Hashes":{"value":[', upper)

    def test_each_algorithm_alone_matches_its_value_in_all(self):
        path = self.write("in.bin", random.Random(7).randbytes(MIB + 1))
        together = json.loads(self.digest("in.bin", "--algorithms", "all"))
        elements = together["data"]["Hashes"]["value"]
        self.assertEqual(len(elements), len(OPTION_NAMES))
        for name, element, (key, reference) in zip(OPTION_NAMES, elements,
                                                  reference_digests(path)):
            with self.subTest(algorithm=name):
                self.assertEqual(element, {key: reference})
                for case in ("lower", "upper"):
                    expected = reference.upper() if case == "upper" else reference
                    self.assertEqual(
                        self.digest("in.bin", "--algorithms", name, "--case", case),
                        document([(key, expected)]))


if __name__ == "__main__":
    unittest.main()
