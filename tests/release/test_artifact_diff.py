"""The comparison that explains a failed reproducibility test: for each kind of artifact, a change
in one member's bytes or recorded fields is reported with the path of members down to it."""

import gzip
import io
import lzma
import tarfile
import unittest
import zipfile

from artifact_diff import first_difference

EPOCH = 1_700_000_000


def tar_bytes(files, compression="", **overrides):
    """A tar archive of (name, bytes) pairs, every field fixed unless overridden for one name:
    overrides maps a name to {TarInfo attribute: value}."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(data), EPOCH, 0o644
            for attribute, value in overrides.get(name, {}).items():
                setattr(info, attribute, value)
            archive.addfile(info, io.BytesIO(data))
    raw = buffer.getvalue()
    if compression == "gz":
        return gzip.compress(raw, mtime=0)
    if compression == "xz":
        return lzma.compress(raw)
    return raw


def zip_bytes(files, stamp=(2024, 1, 1, 0, 0, 0)):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in files:
            archive.writestr(zipfile.ZipInfo(name, date_time=stamp), data)
    return buffer.getvalue()


def ar_bytes(members):
    out = bytearray(b"!<arch>\n")
    for name, data in members:
        out += (f"{name:<16}{EPOCH:<12}{0:<6}{0:<6}{'100644':<8}{len(data):<10}`\n").encode()
        out += data + (b"\n" if len(data) % 2 else b"")
    return bytes(out)


PROGRAM = [("./usr/bin/tool", b"\x7fELF program"), ("./usr/share/doc/tool/NOTICE", b"notice\n")]
CHANGED_PROGRAM = [PROGRAM[0][:1] + (b"\x7fELF progrAm",), PROGRAM[1]]


def deb(data_tar):
    return ar_bytes([("debian-binary", b"2.0\n"),
                     ("control.tar.xz", tar_bytes([("./control", b"Package: tool\n")], "xz")),
                     ("data.tar.xz", data_tar)])


class FirstDifference(unittest.TestCase):

    def test_identical_artifacts_have_none(self):
        for name, blob in (("a.deb", deb(tar_bytes(PROGRAM, "xz"))),
                           ("a.tar.gz", tar_bytes(PROGRAM, "gz")), ("a.zip", zip_bytes(PROGRAM)),
                           ("SHA256SUMS", b"00  a\n")):
            with self.subTest(name=name):
                self.assertIsNone(first_difference(name, blob, bytes(blob)))

    def test_names_the_member_and_what_differs(self):
        cases = [
            ("a program's bytes, inside a package's data archive", "t.deb",
             deb(tar_bytes(PROGRAM, "xz")), deb(tar_bytes(CHANGED_PROGRAM, "xz")),
             ["t.deb › data.tar.xz › ./usr/bin/tool: bytes differ from offset 10"]),
            ("a member's time stamp", "t.tar.gz", tar_bytes(PROGRAM, "gz"),
             tar_bytes(PROGRAM, "gz", **{"./usr/share/doc/tool/NOTICE": {"mtime": EPOCH + 1}}),
             ["t.tar.gz › ./usr/share/doc/tool/NOTICE: mtime", str(EPOCH + 1)]),
            ("a member's owner", "t.tar", tar_bytes(PROGRAM),
             tar_bytes(PROGRAM, **{"./usr/bin/tool": {"uid": 1000, "uname": "builder"}}),
             ["t.tar › ./usr/bin/tool: uid 0 against 1000, uname '' against 'builder'"]),
            ("the members' order", "t.tar.gz", tar_bytes(PROGRAM, "gz"),
             tar_bytes(PROGRAM[::-1], "gz"), ["t.tar.gz: members differ from position 0"]),
            ("a ZIP member's bytes", "t.zip", zip_bytes(PROGRAM), zip_bytes(CHANGED_PROGRAM),
             ["t.zip › ./usr/bin/tool: bytes differ from offset 10"]),
            ("a ZIP member's date", "t.zip", zip_bytes(PROGRAM),
             zip_bytes(PROGRAM, (2024, 1, 1, 0, 0, 2)), ["t.zip › ./usr/bin/tool: date_time"]),
            ("the compression alone", "t.tar.gz", tar_bytes(PROGRAM, "gz"),
             gzip.compress(tar_bytes(PROGRAM), mtime=1),
             ["t.tar.gz: the same members, encoded differently"]),
            ("a plain file", "SHA256SUMS", b"0123  a\n", b"0124  a\n",
             ["SHA256SUMS: bytes differ from offset 3"]),
        ]
        for what, name, first, second, expected in cases:
            with self.subTest(what):
                report = first_difference(name, first, second)
                for part in expected:
                    self.assertIn(part, report)


if __name__ == "__main__":
    unittest.main()
