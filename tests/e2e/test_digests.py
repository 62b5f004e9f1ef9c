"""The digests filedigest computes, checked against independent implementations."""

import json
import random
import subprocess
import unittest

import reference
from harness import BLOCK, ONE_PROCESSOR, PARALLEL_FROM, RING_BLOCKS, ScratchTestCase, run_tool
from known_answers import ALGORITHMS, BY_OPTION_NAME, OPTION_NAMES, display_name

RING = RING_BLOCKS * BLOCK
SUCCESS = (0, b"", b"")


def first_field(command):
    completed = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return completed.stdout.split()[0].decode()


# The peer tools that compute BLAKE3 and XXH64 here: the pure-Python forms are too slow for MiBs.
PEER_TOOLS = {"blake3": ["b3sum", "--no-names"], "xxhash": ["xxhsum", "-H1"]}


def reference_digest(option_name, path):
    """An independent computation of the digest of the file at path, in lower-case hex."""
    if option_name in PEER_TOOLS:
        return first_field([*PEER_TOOLS[option_name], str(path)])
    return reference.BY_OPTION_NAME[option_name](path.read_bytes())


def reference_digests(path):
    """Display name and lower-case hex of all eight digests, in the tool's fixed order."""
    return [(algorithm["display_name"], reference_digest(algorithm["option_name"], path))
            for algorithm in ALGORITHMS]


def published(content, *option_names):
    """Display name and published hex digest of content, b"" or b"abc", for each name."""
    field = {b"": "empty", b"abc": "abc"}[content]
    return [(display_name(name), BY_OPTION_NAME[name][field]) for name in option_names]


def document(pairs):
    """The expected result text for (display name, hex) pairs."""
    if len(pairs) == 1:
        data = dict(pairs)
    else:
        data = {"Hashes": {"value": [{key: value} for key, value in pairs]}}
    text = json.dumps({"result_schema": 1, "data": data}, separators=(",", ":"))
    return text.encode("ascii") + b"\n"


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
        cases = [(b"", "lower"), (b"", "upper"), (b"abc", "lower"), (b"abc", "upper")]
        for content, case in cases:
            with self.subTest(content=content, case=case):
                self.write("in.bin", content)
                [(key, value)] = published(content, "crc32")
                expected = document([(key, value.upper() if case == "upper" else value)])
                self.assertEqual(self.digest("in.bin", "--algorithms", "crc32", "--case", case),
                                 expected)
        # The check value of CRC-32/ISO-HDLC.
        self.write("in.bin", b"123456789")
        for case, expected in (("lower", b'{"result_schema":1,"data":{"CRC32":"cbf43926"}}\n'),
                               ("upper", b'{"result_schema":1,"data":{"CRC32":"CBF43926"}}\n')):
            with self.subTest(content="123456789", case=case):
                self.assertEqual(self.digest("in.bin", "--algorithms", "crc32", "--case", case),
                                 expected)

    def test_two_algorithms_in_fixed_order(self):
        self.write("abc", b"abc")
        expected = document(published(b"abc", "sha256", "crc32"))
        for names in ("crc32,sha256", "sha256,crc32"):
            with self.subTest(names=names):
                self.assertEqual(self.digest("abc", "--algorithms", names), expected)

    def test_default_is_sha256_alone(self):
        self.write("abc", b"abc")
        self.assertEqual(self.digest("abc"), document(published(b"abc", "sha256")))

    def test_pure_python_references(self):
        """The pure-Python forms give the published values, and agree with the peer tools over
        several BLAKE3 chunks and XXH64 stripes."""
        self.assertEqual(reference.wrong_published_values(), [])
        path = self.write("in.bin", random.Random(5).randbytes(4 * 1024 + 77))
        data = path.read_bytes()
        for name in PEER_TOOLS:
            with self.subTest(algorithm=name):
                self.assertEqual(reference.BY_OPTION_NAME[name](data), reference_digest(name, path))

    def test_all_eight_match_the_references(self):
        generator = random.Random(20240601)
        sizes = [0, 135, 136, 137, 1023, 1024, 1025, BLOCK - 1, BLOCK, BLOCK + 1, 5 * BLOCK + 12345]
        for size in sizes:
            with self.subTest(size=size):
                path = self.write("in.bin", generator.randbytes(size))
                self.assertEqual(self.digest("in.bin", "--algorithms", "all"),
                                 document(reference_digests(path)))

    def test_all_eight_on_one_processor_and_on_all(self):
        """Around the size from which the pass uses threads, and past the ring with a tail."""
        generator = random.Random(20240602)
        sizes = [PARALLEL_FROM - 1, PARALLEL_FROM, PARALLEL_FROM + 1, 2 * RING + BLOCK // 2 + 3]
        for size in sizes:
            path = self.write("in.bin", generator.randbytes(size))
            expected = document(reference_digests(path))
            for launcher in (ONE_PROCESSOR, ()):
                with self.subTest(size=size, pinned=bool(launcher)):
                    self.assertEqual(self.digest("in.bin", "--algorithms", "all",
                                                 launcher=launcher), expected)

    def test_published_values_all_eight(self):
        for content in (b"", b"abc"):
            with self.subTest(content=content):
                path = self.write("in.bin", content)
                expected = published(content, *OPTION_NAMES)
                self.assertEqual(reference_digests(path), expected)
                lower = self.digest("in.bin", "--algorithms", "all")
                self.assertEqual(lower, document(expected))
                self.assertEqual(len(lower), 622)
                upper = self.digest("in.bin", "--algorithms", "all", "--case", "upper")
                self.assertEqual(upper, document([(key, value.upper()) for key, value in expected]))
                self.assertIn(b'{"xxHash":"', upper)
                self.assertIn(b'"result_schema":1,"data":{"Hashes":{"value":[', upper)

    def test_each_algorithm_alone_matches_its_value_in_all(self):
        path = self.write("in.bin", random.Random(7).randbytes(BLOCK + 1))
        together = json.loads(self.digest("in.bin", "--algorithms", "all"))
        elements = together["data"]["Hashes"]["value"]
        self.assertEqual(len(elements), len(OPTION_NAMES))
        for name, element, (key, value) in zip(OPTION_NAMES, elements, reference_digests(path)):
            with self.subTest(algorithm=name):
                self.assertEqual(element, {key: value})
                for case in ("lower", "upper"):
                    expected = value.upper() if case == "upper" else value
                    self.assertEqual(
                        self.digest("in.bin", "--algorithms", name, "--case", case),
                        document([(key, expected)]))


if __name__ == "__main__":
    unittest.main()
