"""The path forms a Windows user meets, given to the Windows program: directories too long for the
system's temporary-name call, the "\\\\?\\" form that passes that limit, reserved device names,
stream syntax, characters Windows forbids, trailing dots and spaces, drive-relative and device
forms, mixed separators, characters beyond the BMP. Each run either publishes exactly where it was
asked to, or fails with exit code 4 and one of the three documented failure lines, leaving every
file as it was; it never crashes, never reaches a device and never leaves a temporary file.

Each row names the outcomes it accepts: the one Wine gives, where these tests run, and, where
Windows documents another that is also within those bounds, that one too; its note says which is
which. A long path on Linux may have 4096 bytes, and one name 255, which bounds the longest rows."""

import os
import unittest
import zlib
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from harness import (WINE_PREFIX, ScratchTestCase, error_line, run_tool, windows_only,
                     wine_root_drive)

CONTENT = b"path forms test input\n"
DOCUMENT = b'{"result_schema":1,"data":{"CRC32":"%08x"}}\n' % zlib.crc32(CONTENT)

PUBLISHED = "published"
NO_TEMPORARY = "failed to create temporary output file"
OPEN_FAILED = "CreateFileW for output"
PUBLISH_FAILED = "Publish output"
SYSTEM_FAILURES = (OPEN_FAILED, PUBLISH_FAILED)
INPUT_FAILED = "the pass failed"  # exit code 3, one line

# GetTempFileNameW takes a directory of at most MAX_PATH - 14 UTF-16 units.
LONGEST_DIRECTORY = 246

# The directories: three levels of 91 characters (275 with the separators), and twelve of
# 200 (2,411), within Linux's 255 bytes a name.
LEVEL_A, LEVEL_B, LEVEL_C = "a" * 91, "b" * 91, "c" * 91
THREE_LEVELS = f"{LEVEL_A}/{LEVEL_B}/{LEVEL_C}"
TWELVE_LEVELS = "/".join(f"{index:x}" * 200 for index in range(12))
# Two UTF-16 units each and four UTF-8 bytes: 50 fill one name of 200 bytes.
EMOJI_LEVEL = "\U0001F600" * 50


def backslashed(path):
    return path.replace("/", "\\")


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


@dataclass(frozen=True)
class Row:
    label: str
    output: str  # formatted with the names of Case.names()
    outcomes: frozenset
    final: Optional[str] = None  # where a published result goes, relative to the case directory
    directories: tuple = ()  # made in the case directory first (formatted too)
    files: tuple = ()  # made in the case directory first, with their directories, holding CONTENT
    note: str = ""


def row(label, output, outcomes, final=None, directories=(), files=(), note=""):
    if isinstance(outcomes, str):
        outcomes = (outcomes,)
    return Row(label, output, frozenset(outcomes), final, tuple(directories), tuple(files), note)


# The directory of each padded row is the case directory's Windows form ({root}) and one name that
# brings it to the given length in UTF-16 units: the boundary itself, whatever the scratch path.
OUTPUT_ROWS = [
    # Too long for GetTempFileNameW in a plain form: refused before any call.
    row("three 91-character levels, slashes", THREE_LEVELS + "/r", NO_TEMPORARY,
        directories=[THREE_LEVELS]),
    row("three 91-character levels, backslashes", backslashed(THREE_LEVELS) + "\\r",
        NO_TEMPORARY, directories=[THREE_LEVELS]),
    row("dot segments past the limit", ".\\" * 130 + "pad\\r", NO_TEMPORARY,
        directories=["pad"], note="the limit is on the string, not the directory it names"),
    row("twelve 200-character levels", backslashed(TWELVE_LEVELS) + "\\r", NO_TEMPORARY,
        directories=[TWELVE_LEVELS]),
    row("absolute directory of 246 units", "{root}\\{pad246}\\r", PUBLISHED,
        final="{pad246}/r.json", directories=["{pad246}"]),
    row("absolute directory of 247 units", "{root}\\{pad247}\\r", NO_TEMPORARY,
        directories=["{pad247}"]),
    row("246 units, non-BMP names", "{root}\\{emoji}\\{emoji_pad246}\\r", PUBLISHED,
        final="{emoji}/{emoji_pad246}/r.json", directories=["{emoji}/{emoji_pad246}"],
        note="counted in UTF-16 units: fewer code points, more bytes"),
    row("247 units, non-BMP names", "{root}\\{emoji}\\{emoji_pad247}\\r", NO_TEMPORARY,
        directories=["{emoji}/{emoji_pad247}"]),
    row("final path past MAX_PATH in a short directory", "{pad200}\\" + "n" * 100,
        {PUBLISHED, PUBLISH_FAILED}, final="{pad200}/" + "n" * 100 + ".json",
        directories=["{pad200}"],
        note="Wine publishes; Windows refuses the move of a plain path past MAX_PATH"),
    row("a name of 300 characters", "n" * 300, PUBLISH_FAILED,
        note="longer than any file system's name"),

    # The \\?\ form: a name of our own beyond GetTempFileNameW's limit.
    row("\\\\?\\, three 91-character levels", "{extended}\\" + backslashed(THREE_LEVELS) + "\\r",
        PUBLISHED, final=THREE_LEVELS + "/r.json", directories=[THREE_LEVELS]),
    row("\\\\?\\, twelve 200-character levels",
        "{extended}\\" + backslashed(TWELVE_LEVELS) + "\\r", PUBLISHED,
        final=TWELVE_LEVELS + "/r.json", directories=[TWELVE_LEVELS]),
    row("\\\\?\\, long and non-BMP", "{extended}\\{emoji}\\{emoji}\\{emoji}\\r", PUBLISHED,
        final="{emoji}/{emoji}/{emoji}/r.json", directories=["{emoji}/{emoji}/{emoji}"]),
    row("\\\\?\\, short", "{extended}\\sub\\r", PUBLISHED, final="sub/r.json",
        directories=["sub"], note="short enough for GetTempFileNameW, which takes it"),
    row("\\\\?\\, long directory missing", "{extended}\\" + backslashed(THREE_LEVELS) + "\\r",
        NO_TEMPORARY, directories=[f"{LEVEL_A}/{LEVEL_B}"]),
    row("\\\\?\\, long, with slashes", "{extended}/" + THREE_LEVELS + "/r", NO_TEMPORARY,
        directories=[THREE_LEVELS], note="only a backslash separates in the \\\\?\\ form"),
    row("\\\\?\\, short, with slashes", "{extended}/sub/r", NO_TEMPORARY, directories=["sub"]),
    row("\\\\?\\, trailing dot kept", "{extended}\\sub.\\r", NO_TEMPORARY, directories=["sub"],
        note="not normalized: sub. is not sub"),
    row("\\\\?\\ alone", "\\\\?\\out", NO_TEMPORARY),

    # Other roots.
    row("\\\\.\\ device path to a directory", "{device}\\sub\\out", PUBLISHED,
        final="sub/out.json", directories=["sub"]),
    row("//?/ device path to a directory", "{device_slashes}/sub/out", PUBLISHED,
        final="sub/out.json", directories=["sub"], note="normalized, as \\\\.\\ is"),
    row("\\??\\ native path", "{native}\\sub\\out", PUBLISHED, final="sub/out.json",
        directories=["sub"], note="passed through unchanged as an NT path by Wine and Windows"),
    row("drive-relative with mixed separators", "{drive}:sub/\\out", PUBLISHED,
        final="sub/out.json", directories=["sub"]),
    row("drive-relative on a missing drive", "a:b", NO_TEMPORARY,
        note="a:b is b on drive A:, which the test machines do not have"),

    # Reserved device names: refused before anything is made, as the system resolves them.
    *(row(f"reserved name {name}", name, {PUBLISH_FAILED, PUBLISHED}, final=final,
          directories=["sub"],
          note="refused; Windows 11 may take a reserved name with an extension as a file")
      for name, final in [("CON", "CON.json"), ("nul", "nul.json"), ("NUL.json", "NUL.json"),
                          ("aux.json", "aux.json"), ("PRN", "PRN.json"), ("COM1", "COM1.json"),
                          ("LPT9", "LPT9.json"), ("CON ", "CON .json"),
                          ("COM1:", "COM1:.json"), ("sub\\NUL", "sub/NUL.json")]),
    row("reserved name on a drive", "{drive}:NUL", {PUBLISH_FAILED, PUBLISHED},
        final="NUL.json", note="drive-relative; refused as above"),
    *(row(f"console name {name}", name, {PUBLISH_FAILED, PUBLISHED}, final=f"{name}.json",
          note="Wine resolves it to the console, and it is refused; Windows versions differ")
      for name in ("CONIN$", "CONOUT$")),
    *(row(f"name Windows lists as reserved: {name}", name, {PUBLISHED, PUBLISH_FAILED},
          final=f"{name}.json", note="a file under Wine; a device where Windows reserves it")
      for name in ("COM0", "COM\u00b9", "LPT\u00b3")),
    row("bare name in the device namespace", "\\\\.\\CON", PUBLISH_FAILED),
    row("bare name in the device namespace, slashes", "//./NUL", PUBLISH_FAILED),
    row("unknown bare device name", "\\\\.\\out", PUBLISH_FAILED),
    row("below the NUL device", "\\\\.\\NUL\\out", NO_TEMPORARY,
        note="Windows opens the device there, which is no file and is closed unwritten"),
    row("below the NUL device, native", "\\\\?\\GLOBALROOT\\Device\\Null\\out", NO_TEMPORARY),
    row("below the NUL device, long", "\\\\?\\NUL\\" + "q" * 250 + "\\out", NO_TEMPORARY),
    row("below a serial port", "\\\\.\\COM1\\out", NO_TEMPORARY),
    row("a directory named NUL", "NUL\\out", NO_TEMPORARY),

    # Alternate data streams.
    row("stream of an existing file", "file.txt:stream", {PUBLISHED, PUBLISH_FAILED},
        final="file.txt:stream.json", files=["file.txt"],
        note="Wine has no streams and makes a file of that name; NTFS refuses a file moved "
             "into another file's stream"),
    row("stream with its type", "file.txt:stream:$DATA", {PUBLISHED, PUBLISH_FAILED},
        final="file.txt:stream:$DATA.json", files=["file.txt"]),

    # Characters Windows forbids in a name; in the directory, no temporary file can be made.
    *(row(f"forbidden character {name}", f"a{character}b", PUBLISH_FAILED)
      for name, character in [("<", "<"), (">", ">"), ('"', '"'), ("|", "|"), ("?", "?"),
                              ("*", "*"), ("tab", "\t"), ("U+0001", "\x01")]),
    row("forbidden character in the directory", "a*b\\out", NO_TEMPORARY),

    # Trailing dots and spaces: the final name always ends in .json, so only directories keep them.
    row("trailing dot and space before .json", "out. ", PUBLISHED, final="out. .json"),
    row("directory with one trailing dot", "sub.\\out", PUBLISHED, final="sub/out.json",
        directories=["sub"], note="the system drops it"),
    row("directory with a trailing space, only the plain one exists", "sub \\out",
        {OPEN_FAILED, NO_TEMPORARY}, directories=["sub"],
        note="Windows keeps the space and finds no directory; Wine's GetTempFileNameW finds "
             "sub, reports a name it could not make, and opening it fails"),
    row("directory with a trailing space that exists", "sub \\out", {NO_TEMPORARY, PUBLISHED},
        final="sub /out.json", directories=["sub "],
        note="Wine drops the space and finds no directory; Windows keeps it and publishes"),
]

# The input side: a long path is read, or fails the pass; it never crashes the program.
INPUT_ROWS = [
    row("long plain input path", backslashed(THREE_LEVELS) + "\\in.bin", {PUBLISHED, INPUT_FAILED},
        final="out.json", files=[THREE_LEVELS + "/in.bin"],
        note="Wine reads it; Windows refuses a plain path past MAX_PATH, and the pass fails"),
    row("long \\\\?\\ input path", "{extended}\\" + backslashed(THREE_LEVELS) + "\\in.bin",
        PUBLISHED, final="out.json", files=[THREE_LEVELS + "/in.bin"]),
]


class Case:
    """One row's directory, in the scratch directory, and the names its templates use."""

    def __init__(self, directory, drive):
        self.directory = directory
        self.drive = drive

    def names(self):
        root = f"{self.drive}:{backslashed(str(self.directory))}"
        emoji_directory = f"{root}\\{EMOJI_LEVEL}"
        return {
            "drive": self.drive,
            "root": root,
            "extended": f"\\\\?\\{root}",
            "device": f"\\\\.\\{root}",
            "device_slashes": "//?/" + root.replace("\\", "/"),
            "native": f"\\??\\{root}",
            "emoji": EMOJI_LEVEL,
            "pad200": "p" * 200,
            "pad246": self.padding(root, LONGEST_DIRECTORY),
            "pad247": self.padding(root, LONGEST_DIRECTORY + 1),
            "emoji_pad246": self.padding(emoji_directory, LONGEST_DIRECTORY),
            "emoji_pad247": self.padding(emoji_directory, LONGEST_DIRECTORY + 1),
        }

    @staticmethod
    def padding(directory, units):
        """The name that, after directory and a separator, makes a string of units UTF-16 units."""
        length = units - utf16_units(directory) - 1
        assert 0 < length <= 255, (directory, units)
        return "p" * length


def tree(directory):
    """Every entry below directory: a file's bytes, or None for a directory."""
    return {str(path.relative_to(directory)): path.read_bytes() if path.is_file() else None
            for path in directory.rglob("*")}


def dos_devices():
    """What Wine's device folder holds: a device name must never become an entry there."""
    return sorted(os.listdir(Path(WINE_PREFIX) / "dosdevices")) if WINE_PREFIX else []


@windows_only("the path forms of Windows")
class PathForms(ScratchTestCase):

    def setUp(self):
        super().setUp()
        self.drive = wine_root_drive()
        if self.drive is None:
            self.skipTest("no drive of the Wine prefix shows /")
        self.input = self.write("in.bin", CONTENT)

    def outcome_kind(self, outcome):
        """Which documented ending a run had, or a description of what else it did."""
        if outcome.code == 0 and outcome.stderr == b"":
            return PUBLISHED
        if outcome.code == 4 and outcome.stderr == error_line(NO_TEMPORARY):
            return NO_TEMPORARY
        for context in SYSTEM_FAILURES:
            if outcome.code == 4 and outcome.stderr.startswith(f"{context} failed: ".encode()):
                self.assert_system_failure(outcome.stderr, context, "")
                return context
        if outcome.code == 3 and outcome.stderr.endswith(b"\r\n"):
            return INPUT_FAILED
        return f"exit {outcome.code}, standard error {outcome.stderr!r}"

    def run_row(self, index, row, arguments):
        case = Case(self.dir / f"case{index}", self.drive)
        names = case.names()
        case.directory.mkdir()
        for directory in row.directories:
            (case.directory / directory.format(**names)).mkdir(parents=True)
        for name in row.files:
            path = case.directory / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(CONTENT)
        before, devices = tree(self.dir), dos_devices()
        outcome = run_tool(arguments(row.output.format(**names)), case.directory)
        kind = self.outcome_kind(outcome)
        self.assertIn(kind, row.outcomes)
        self.assertEqual(outcome.stdout, b"")
        expected = dict(before)
        if kind == PUBLISHED:
            self.assertIsNotNone(row.final)
            final = str(Path(case.directory.name) / row.final.format(**names))
            self.assertNotIn(final, before)
            expected[final] = DOCUMENT
        after = tree(self.dir)
        self.assertEqual([name for name in after.keys() - before.keys()
                          if Path(name).name.startswith("sha")], [])
        self.assertEqual(sorted(after), sorted(expected))
        self.assertEqual(after, expected)
        self.assertEqual(dos_devices(), devices)

    def test_outputs(self):
        for index, row in enumerate(OUTPUT_ROWS):
            with self.subTest(row.label, output=row.output, note=row.note):
                self.run_row(index, row, lambda output: [
                    "--input", str(self.input), "--output", output, "--algorithms", "crc32"])

    def test_inputs(self):
        for index, row in enumerate(INPUT_ROWS):
            with self.subTest(row.label, input=row.output, note=row.note):
                self.run_row(index, row, lambda path: [
                    "--input", path, "--output", "out", "--algorithms", "crc32"])


if __name__ == "__main__":
    unittest.main()
