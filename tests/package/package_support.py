# SPDX-License-Identifier: Apache-2.0
"""What the package tests share: an artifact of CPack's made into a scratch directory, and the
document the packaged program must publish for a file with both of the digests they ask for."""

import hashlib
import os
import subprocess
import zlib
from pathlib import Path

CPACK = os.environ.get("FILEDIGEST_CPACK", "cpack")


def make_artifact(generator, build_dir, scratch, suffix):
    """Runs CPack's generator on build_dir's CPackConfig.cmake into scratch/out, and returns the
    one file ending in suffix that it made there."""
    out = Path(scratch) / "out"
    subprocess.run([CPACK, "-G", generator, "-B", str(out),
                    "--config", str(Path(build_dir) / "CPackConfig.cmake")],
                   check=True, capture_output=True, timeout=600)
    made = sorted(out.glob(f"*{suffix}"))
    assert len(made) == 1, f"expected one {suffix} file, found {made}"
    return made[0]


def sha256_and_crc32_document(data):
    """The parsed result of `--algorithms crc32,sha256` on data, from independent references."""
    return {"result_schema": 1, "data": {"Hashes": {"value": [
        {"SHA-256": hashlib.sha256(data).hexdigest()},
        {"CRC32": f"{zlib.crc32(data):08x}"}]}}}
