# SPDX-License-Identifier: Apache-2.0
"""One artifact of CPack's, made from a build tree into a scratch directory for a package test."""

import os
import subprocess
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
