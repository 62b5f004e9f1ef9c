# SPDX-License-Identifier: Apache-2.0
"""docs/script-authors.md, as written: its jq recipes on documents the program wrote (one and
several algorithms, upper case, a digest missing, another version of the document), and the man
page's example that reads a digest as they do; its Python recipe, which finds the schema where each
install puts it; its table of command lines that exit 2, its output traps and what a named pipe
does."""

import ast
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path

import harness
from harness import ScratchTestCase, linux_only, run_tool

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "scripts"))
import doc_recipes as recipes  # noqa: E402

PAGE = "script-authors.md"
SHA256_ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
CRC32_ABC = "352441c2"
BLAKE3_ABC = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"
# The documents the recipes read: the program's arguments for each.
DOCUMENTS = {
    "one": ["--algorithms", "sha256"],
    "several": ["--algorithms", "crc32,sha256"],
    "upper": ["--algorithms", "sha256,crc32", "--case", "upper"],
    "one without SHA-256": ["--algorithms", "crc32"],
    "several without SHA-256": ["--algorithms", "blake3,crc32"],
}
MISSING = None  # a non-zero exit with nothing on standard output
ONE_DIGEST = {"one": SHA256_ABC, "several": SHA256_ABC, "upper": SHA256_ABC.upper(),
              "one without SHA-256": MISSING, "several without SHA-256": MISSING}
# What each recipe prints for each document, or MISSING.
EXPECTED = {
    "one-digest": ONE_DIGEST,
    "version-checked": {**ONE_DIGEST, "result_schema 2": MISSING},
    "every-digest": {
        "one": f"SHA-256 {SHA256_ABC}",
        "several": f"SHA-256 {SHA256_ABC}\nCRC32 {CRC32_ABC}",
        "upper": f"SHA-256 {SHA256_ABC.upper()}\nCRC32 {CRC32_ABC.upper()}",
        "one without SHA-256": f"CRC32 {CRC32_ABC}",
        "several without SHA-256": f"CRC32 {CRC32_ABC}\nBLAKE3 {BLAKE3_ABC}",
        "not a result": MISSING,
    },
}


class ScriptAuthors(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.write("abc", b"abc")

    def written(self, arguments):
        outcome = run_tool(["--input", "abc", "--output", "written", *arguments], self.dir)
        self.assertEqual(outcome.code, 0, outcome.stderr)
        return (self.dir / "written.json").read_bytes()

    def documents(self):
        made = {label: self.written(arguments) for label, arguments in DOCUMENTS.items()}
        newer = json.loads(made["several"])
        newer["result_schema"] = 2
        made["result_schema 2"] = json.dumps(newer).encode()
        made["not a result"] = b'{"status":"ok"}\n'
        return made

    def test_jq_recipes_read_both_shapes_and_fail_on_a_missing_digest(self):
        documents = self.documents()
        for name, expected in EXPECTED.items():
            recipe = recipes.recipe(PAGE, name)
            for label, printed in expected.items():
                with self.subTest(recipe=name, document=label):
                    (self.dir / "result.json").write_bytes(documents[label])
                    completed = subprocess.run(["bash", "-c", recipe], cwd=self.dir,
                                               capture_output=True, text=True, timeout=60)
                    if printed is MISSING:
                        self.assertNotEqual(completed.returncode, 0)
                        self.assertEqual(completed.stdout, "")
                    else:
                        self.assertEqual((completed.returncode, completed.stdout),
                                         (0, printed + "\n"), completed.stderr)

    def test_the_manuals_example_reads_a_digest_as_the_first_recipe_does(self):
        manual = (ROOT / "docs" / "filedigest.1").read_text().replace("\\-", "-")
        example = re.search(r"^0\) jq -er \\\(aq(.*?)\\\(aq \"\$f\.digest\.json\" ;;$", manual,
                            re.MULTILINE | re.DOTALL)
        program = re.fullmatch(r"jq -er '(.*)' result\.json", recipes.recipe(PAGE, "one-digest"))
        self.assertEqual(" ".join(example[1].split()), " ".join(program[1].split()))

    def test_the_python_recipe_finds_the_schema_where_each_install_puts_it(self):
        recipe = recipes.recipe(PAGE, "schema-checked")
        self.write("image.iso", b"abc")
        # The program's folder, and the schema's: under a prefix (the package, a source install),
        # or the one folder of the Windows ZIP.
        for program_folder, schema_folder in (("prefix/bin", "prefix/share/filedigest"),
                                              ("zip", "zip")):
            with self.subTest(layout=program_folder):
                for folder in (program_folder, schema_folder):
                    (self.dir / folder).mkdir(parents=True, exist_ok=True)
                shutil.copy(harness.BINARY, self.dir / program_folder / "filedigest")
                shutil.copy(ROOT / "docs" / "result.schema.json", self.dir / schema_folder)
                path = f"{self.dir / program_folder}{os.pathsep}{os.environ['PATH']}"
                completed = subprocess.run([sys.executable, "-c", recipe], cwd=self.dir,
                                           env={**os.environ, "PATH": path},
                                           capture_output=True, text=True, timeout=60)
                self.assertEqual(completed.returncode, 0, completed.stderr)
                self.assertEqual(ast.literal_eval(completed.stdout),
                                 {"SHA-256": SHA256_ABC, "CRC32": CRC32_ABC})

    def test_every_command_line_of_the_exit_2_table_exits_2_silently(self):
        rows = recipes.table(PAGE, "exit-2-causes")
        self.assertGreater(len(rows), 10)
        for row in rows:
            command = shlex.split(row[0].strip("`"))
            with self.subTest(command=row[0]):
                self.assertEqual(command[0], "filedigest")
                outcome = run_tool(command[1:], self.dir)
                self.assertEqual((outcome.code, outcome.stdout, outcome.stderr), (2, b"", b""))

    @linux_only("the result paths of Linux")
    def test_output_traps(self):
        (self.dir / "dir").mkdir()
        for output, published in (("-", "-.json"), ("dir/", "dir/.json"), ("dir", "dir.json"),
                                  ("result.JSON", "result.JSON"),
                                  ("result.json.txt", "result.json.txt.json")):
            with self.subTest(output=output):
                outcome = run_tool(["--input", "abc", "--output", output], self.dir)
                self.assertEqual(outcome.code, 0, outcome.stderr)
                self.assertIn(SHA256_ABC, (self.dir / published).read_text())

    @linux_only("named pipes")
    def test_a_named_pipe_written_after_the_first_look_fails(self):
        fifo = self.dir / "fifo"
        os.mkfifo(fifo)

        def write_late():
            with open(fifo, "wb") as pipe:  # opens once the run has opened the other end
                time.sleep(0.5)
                pipe.write(b"abc")

        writer = threading.Thread(target=write_late)
        writer.start()
        outcome = run_tool(["--input", "fifo", "--output", "r"], self.dir)
        writer.join()
        self.assertEqual((outcome.code, outcome.stderr), (3, b"Input file changed while hashing\n"))


if __name__ == "__main__":
    unittest.main()
