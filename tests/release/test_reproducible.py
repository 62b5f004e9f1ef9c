"""Two releases of the last commit (scripts/release) are the same bytes: the second is built in
another directory, at another depth, with another umask, locale, time zone and number of jobs.
On a difference the failure names the artifact and the first member that differs, with
diffoscope's report where it is installed.

FILEDIGEST_VERSION is the project's version, which the artifacts' names carry;
FILEDIGEST_RELEASE_SCRATCH names the directory that holds both releases (emptied first, left
afterwards for a look at a failure); build/release-reproducibility by default."""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

from artifact_diff import first_difference

ROOT = Path(__file__).resolve().parents[2]
SCRATCH = Path(os.environ.get("FILEDIGEST_RELEASE_SCRATCH",
                              ROOT / "build" / "release-reproducibility"))
VERSION = os.environ["FILEDIGEST_VERSION"]
ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64"}
DIFFOSCOPE_LINES = 60


def release(output, umask, environment, jobs):
    base = {name: value for name, value in os.environ.items()
            if not name.startswith(("LC_", "LANG", "TZ"))}
    subprocess.run([str(ROOT / "scripts" / "release"), "--output", str(output), "--jobs",
                    str(jobs)], env={**base, **environment}, umask=umask, check=True,
                   stdout=subprocess.DEVNULL, timeout=3000)


def zip_name(release_output):
    """The Windows ZIP's name as cmake/Packaging.cmake gives it, read from the configuration the
    release's Windows tree was built with."""
    config = (release_output / "work" / "build" / "win64" / "CPackConfig.cmake").read_text()
    return re.search(r'^set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)$', config, re.M)[1] + ".zip"


def diffoscope_report(first, second):
    if not shutil.which("diffoscope"):
        return ""
    report = subprocess.run(["diffoscope", "--text", "-", "--no-progress", str(first),
                             str(second)], capture_output=True, text=True, timeout=600).stdout
    return "\ndiffoscope:\n" + "\n".join(report.splitlines()[:DIFFOSCOPE_LINES])


class ReproducibleRelease(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(SCRATCH, ignore_errors=True)
        cls.first = SCRATCH / "first"
        cls.second = SCRATCH / "second" / "from-another-place"
        release(cls.first, 0o022, {"LC_ALL": "C.UTF-8", "TZ": "UTC"}, os.cpu_count())
        release(cls.second, 0o077, {"LANG": "POSIX", "TZ": "Pacific/Chatham"}, 1)
        cls.epoch = int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"],
                                       capture_output=True, text=True, check=True).stdout)

    def artifacts(self, directory):
        return sorted(path.name for path in directory.iterdir() if path.is_file())

    def test_every_artifact_is_the_same_bytes(self):
        names = self.artifacts(self.first)
        self.assertEqual(names, self.artifacts(self.second))
        for name in names:
            with self.subTest(artifact=name):
                first, second = self.first / name, self.second / name
                difference = first_difference(name, first.read_bytes(), second.read_bytes())
                if difference:
                    self.fail(f"{name} is not reproducible: {difference}"
                              f"{diffoscope_report(first, second)}")

    def test_the_artifacts_and_their_checksums(self):
        expected = [f"filedigest-{VERSION}-linux-{arch}.tar.gz" for arch in ARCHITECTURES]
        expected += [zip_name(self.first)]
        expected += [f"filedigest_{VERSION}_{deb}.deb" for deb in ARCHITECTURES.values()]
        self.assertEqual(self.artifacts(self.first), sorted(expected + ["SHA256SUMS"]))
        listed = {}
        for line in (self.first / "SHA256SUMS").read_text().splitlines():
            digest, name = line.split("  ")
            listed[name] = digest
        self.assertEqual(listed, {name: hashlib.sha256((self.first / name).read_bytes())
                                  .hexdigest() for name in expected})

    def test_archive_members_carry_the_commit_time_root_and_fixed_modes(self):
        for arch in ARCHITECTURES:
            path = self.first / f"filedigest-{VERSION}-linux-{arch}.tar.gz"
            with self.subTest(archive=path.name):
                header = path.read_bytes()[:10]
                self.assertEqual((header[3] & 0x08, header[4:8]), (0, bytes(4)),
                                 "gzip header with a file name or time")
                with tarfile.open(path) as archive:
                    infos = archive.getmembers()
                names = [info.name for info in infos]
                self.assertEqual(names, sorted(names, key=str.encode))
                for info in infos:
                    self.assertEqual((info.mtime, info.uid, info.gid), (self.epoch, 0, 0),
                                     info.name)
                    executable = info.isdir() or "/bin/" in info.name
                    self.assertEqual(info.mode, 0o755 if executable else 0o644, info.name)
        path = self.first / zip_name(self.first)
        with zipfile.ZipFile(path) as archive:
            infos = archive.infolist()
        names = [info.filename for info in infos]
        self.assertEqual(names, sorted(names, key=str.encode))
        commit_time = time.gmtime(self.epoch)[:5]
        for info in infos:
            self.assertEqual(info.date_time[:5], commit_time, info.filename)

    def test_the_tarball_holds_a_program_that_runs(self):
        folder = f"filedigest-{VERSION}-linux-x86_64"
        with tempfile.TemporaryDirectory() as scratch, \
                tarfile.open(self.first / f"{folder}.tar.gz") as archive:
            archive.extractall(scratch)
            unpacked = Path(scratch) / folder
            (Path(scratch) / "abc").write_bytes(b"abc")
            subprocess.run([str(unpacked / "bin" / "filedigest"), "--input",
                            str(Path(scratch) / "abc"), "--output", str(Path(scratch) / "r")],
                           check=True, timeout=60)
            # FIPS 180-2's SHA-256 of "abc".
            self.assertIn("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                          (Path(scratch) / "r.json").read_text())
            subprocess.run([str(unpacked / "bin" / "filedigest-verify"), "--input",
                            str(Path(scratch) / "abc"), "--result", str(Path(scratch) / "r")],
                           check=True, timeout=60)
            subprocess.run([str(unpacked / "bin" / "filedigest-tree"), "record", "--root",
                            str(unpacked / "share"), "--manifest", str(Path(scratch) / "m")],
                           check=True, timeout=60)
            for name in ("share/doc/filedigest/LICENSE", "share/doc/filedigest/copyright",
                         "share/doc/filedigest/NOTICE"):
                self.assertTrue((unpacked / name).is_file(), name)
            # README, and every guide it links to where its link finds it.
            documents = unpacked / "share/doc/filedigest"
            readme = (documents / "README.md").read_text()
            self.assertEqual(readme, (ROOT / "README.md").read_text())
            for guide in set(re.findall(r"\]\((docs/[^)#]+\.md)", readme)):
                self.assertEqual((documents / guide).read_bytes(), (ROOT / guide).read_bytes(),
                                 guide)
            for program in ("filedigest", "filedigest-verify", "filedigest-tree"):
                for name in (f"share/man/man1/{program}.1.gz",
                             f"share/bash-completion/completions/{program}",
                             f"share/zsh/site-functions/_{program}",
                             f"share/fish/vendor_completions.d/{program}.fish"):
                    self.assertTrue((unpacked / name).is_file(), name)
                with gzip.open(unpacked / f"share/man/man1/{program}.1.gz", "rt") as manual:
                    self.assertIn(f' "filedigest {VERSION}" ', manual.read())


if __name__ == "__main__":
    unittest.main()
