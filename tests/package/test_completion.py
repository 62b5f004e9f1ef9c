# SPDX-License-Identifier: Apache-2.0
"""The shell completions in completions/, for filedigest, filedigest-verify and filedigest-tree:
what bash and fish offer for a command line typed so far, driven through each shell's own
completion entry points, and that zsh parses and registers its function. Each shell that is not
installed is reported skipped."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
from known_answers import OPTION_NAMES as NAMES  # noqa: E402

COMPLETIONS = ROOT / "completions"
OPTIONS = ["--input", "--output", "--case", "--algorithms"]

# The words typed so far (the last one is being completed), and what must be offered, in any order.
CASES = [
    ("first option", ["filedigest", "-"], OPTIONS),
    ("options not given yet", ["filedigest", "--input", "in", "--"],
     ["--output", "--case", "--algorithms"]),
    ("option by its start", ["filedigest", "--input", "in", "--o"], ["--output"]),
    ("every option given", ["filedigest", "--input", "a", "--output", "b", "--case", "lower",
                            "--algorithms", "all", "--"], []),
    ("case values", ["filedigest", "--case", ""], ["lower", "upper"]),
    ("case value by its start", ["filedigest", "--case", "u"], ["upper"]),
    ("algorithm names and all", ["filedigest", "--algorithms", ""], ["all", *NAMES]),
    ("algorithm by its start", ["filedigest", "--algorithms", "sha3-"], ["sha3-256"]),
    ("after a comma", ["filedigest", "--algorithms", "sha256,c"], ["sha256,crc32", "sha256,crc64"]),
    ("names already listed, in any case, left out",
     ["filedigest", "--algorithms", "SHA256,crc32,"],
     ["SHA256,crc32," + name for name in NAMES if name not in ("sha256", "crc32")]),
    ("nothing after all", ["filedigest", "--algorithms", "all,"], []),
    ("input files", ["filedigest", "--input", "a"], ["a file.bin", "adir"]),
    ("output files", ["filedigest", "--case", "upper", "--output", "b"], ["b.txt"]),
]

VERIFY_CASES = [
    ("first option", ["filedigest-verify", "-"], ["--input", "--result", "--help", "--version"]),
    ("the other option", ["filedigest-verify", "--input", "in", "--"], ["--result"]),
    ("both given", ["filedigest-verify", "--result", "r", "--input", "a", "--"], []),
    ("nothing after --version", ["filedigest-verify", "--version", "--"], []),
    ("input files", ["filedigest-verify", "--result", "r", "--input", "a"], ["a file.bin", "adir"]),
    ("result files", ["filedigest-verify", "--result", "b"], ["b.txt"]),
]

TREE_CASES = [
    ("the two questions", ["filedigest-tree", "-"], ["--help", "--version"]),
    ("an action", ["filedigest-tree", "c"], ["check"]),
    ("the merge", ["filedigest-tree", "m"], ["merge"]),
    ("record's options", ["filedigest-tree", "record", "--"],
     ["--root", "--manifest", "--algorithms", "--case", "--results", "--update", "--list",
      "--quiet", "--shard"]),
    ("results folders", ["filedigest-tree", "record", "--results", "a"], ["adir"]),
    ("check's options not given yet", ["filedigest-tree", "check", "--root", "adir", "--"],
     ["--manifest", "--quiet", "--list", "--shard"]),
    ("nothing offered for a shard", ["filedigest-tree", "record", "--shard", ""], []),
    ("merge's option", ["filedigest-tree", "merge", "--"], ["--manifest"]),
    ("shard manifests", ["filedigest-tree", "merge", "--manifest", "m", "b"], ["b.txt"]),
    ("merged manifest", ["filedigest-tree", "merge", "--manifest", "b"], ["b.txt"]),
    ("root folders", ["filedigest-tree", "record", "--root", "a"], ["adir"]),
    ("manifest files", ["filedigest-tree", "check", "--manifest", "b"], ["b.txt"]),
    ("earlier manifests", ["filedigest-tree", "record", "--update", "b"], ["b.txt"]),
    ("case values", ["filedigest-tree", "record", "--case", ""], ["lower", "upper"]),
    ("algorithm names and all", ["filedigest-tree", "record", "--algorithms", ""], ["all", *NAMES]),
]


@dataclass
class Program:
    name: str
    bash_function: str
    cases: list

    def file(self, shell):
        return COMPLETIONS / {"bash": f"{self.name}.bash", "fish": f"{self.name}.fish",
                              "zsh": f"_{self.name}"}[shell]


PROGRAMS = [Program("filedigest", "_filedigest", CASES),
            Program("filedigest-verify", "_filedigest_verify", VERIFY_CASES),
            Program("filedigest-tree", "_filedigest_tree", TREE_CASES)]


def shell(name):
    return unittest.skipUnless(shutil.which(name), f"{name} is not installed")


class Completion(unittest.TestCase):

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="filedigest-completion-")
        self.addCleanup(scratch.cleanup)
        self.dir = Path(scratch.name)
        (self.dir / "a file.bin").write_bytes(b"")
        (self.dir / "b.txt").write_bytes(b"")
        (self.dir / "adir").mkdir()

    def run_shell(self, command):
        completed = subprocess.run(command, cwd=self.dir, capture_output=True, text=True,
                                   timeout=60, env={"PATH": os.environ.get("PATH", ""),
                                                    "HOME": str(self.dir)})
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stderr, "")
        return completed.stdout

    def check(self, offer):
        for program in PROGRAMS:
            for label, words, expected in program.cases:
                with self.subTest(label, words=words):
                    self.assertEqual(sorted(offer(program, words)), sorted(expected))

    @shell("bash")
    def test_bash_offers(self):
        # The completion function called as bash calls it: COMP_WORDS and COMP_CWORD set, the
        # offers read back from COMPREPLY.
        script = ('source "$1"; function=$2; shift 2; COMP_WORDS=("$@"); '
                  'COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; "$function"; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')

        def offer(program, words):
            output = self.run_shell(["bash", "--norc", "-c", script, "bash",
                                     str(program.file("bash")), program.bash_function, *words])
            return [line for line in output.splitlines() if line]
        self.check(offer)

    @shell("fish")
    def test_fish_offers(self):
        # fish's own "complete --do-complete" over the command line as typed.
        def offer(program, words):
            line = " ".join(word.replace(" ", "\\ ") for word in words)
            output = self.run_shell(["fish", "--no-config", "-c",
                                     f"source {program.file('fish')}; "
                                     "complete --do-complete=$argv[1]", line])
            offers = [entry.split("\t")[0] for entry in output.splitlines()]
            # fish lists directories with their slash.
            return [entry.rstrip("/") for entry in offers]
        self.check(offer)

    @shell("fish")
    def test_fish_parses(self):
        for program in PROGRAMS:
            self.run_shell(["fish", "--no-execute", str(program.file("fish"))])

    @shell("zsh")
    def test_zsh_parses_and_registers(self):
        for program in PROGRAMS:
            with self.subTest(program.name):
                self.run_shell(["zsh", "-n", str(program.file("zsh"))])
                # compinit finds the function on $fpath by its "#compdef" line.
                output = self.run_shell([
                    "zsh", "-f", "-c",
                    f"fpath=({COMPLETIONS} $fpath); autoload -U compinit; compinit -u -D; "
                    f"print -r -- $_comps[{program.name}]"])
                self.assertEqual(output, f"_{program.name}\n")


if __name__ == "__main__":
    unittest.main()
