"""Where two artifacts that should be the same bytes first differ, member by member: Debian
packages (ar archives of tar archives), tar archives (plain, gzip or xz), ZIP files, and any other
file byte by byte. Used by the reproducibility test to say what to look at, and by itself:

    python3 artifact_diff.py FIRST SECOND"""

import io
import sys
import tarfile
import zipfile
from dataclasses import dataclass

AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60
TAR_SUFFIXES = (".tar", ".tar.gz", ".tgz", ".tar.xz", ".tar.bz2")


@dataclass
class Member:
    name: str
    fields: dict  # what the archive records about the member besides its bytes
    data: bytes


def ar_members(blob):
    members, offset = [], len(AR_MAGIC)
    while offset < len(blob):
        header = blob[offset:offset + AR_HEADER]
        size = int(header[48:58])
        data = blob[offset + AR_HEADER:offset + AR_HEADER + size]
        fields = {"mtime": header[16:28].strip(), "uid": header[28:34].strip(),
                  "gid": header[34:40].strip(), "mode": header[40:48].strip(), "size": size}
        members.append(Member(header[:16].decode().strip().rstrip("/"), fields, data))
        offset += AR_HEADER + size + size % 2
    return members


def tar_members(blob):
    members = []
    with tarfile.open(fileobj=io.BytesIO(blob), mode="r:*") as archive:
        for info in archive:
            fields = {"type": info.type, "mode": oct(info.mode), "uid": info.uid, "gid": info.gid,
                      "uname": info.uname, "gname": info.gname, "mtime": info.mtime,
                      "size": info.size, "link": info.linkname}
            data = archive.extractfile(info).read() if info.isfile() else b""
            members.append(Member(info.name, fields, data))
    return members


def zip_members(blob):
    with zipfile.ZipFile(io.BytesIO(blob)) as archive:
        return [Member(info.filename,
                       {"date_time": info.date_time, "external_attr": oct(info.external_attr),
                        "create_system": info.create_system, "compress_type": info.compress_type,
                        "extra": info.extra.hex(), "comment": info.comment.hex()},
                       archive.read(info))
                for info in archive.infolist()]


def members_of(name, blob):
    """The members of an archive, or None for a file that is not one."""
    if blob.startswith(AR_MAGIC):
        return ar_members(blob)
    if name.endswith(TAR_SUFFIXES):
        return tar_members(blob)
    if blob.startswith(b"PK\x03\x04"):
        return zip_members(blob)
    return None


def first_difference(name, first, second):
    """None when first and second (the bytes of artifact name) are equal, else where they first
    differ: the path of members down to it, and what differs there."""
    if first == second:
        return None
    ours, theirs = members_of(name, first), members_of(name, second)
    if ours is None or theirs is None:
        at = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                  min(len(first), len(second)))
        return f"{name}: bytes differ from offset {at} (sizes {len(first)} and {len(second)})"
    names = ([member.name for member in ours], [member.name for member in theirs])
    if names[0] != names[1]:
        at = next((i for i, (a, b) in enumerate(zip(*names)) if a != b),
                  min(map(len, names)))
        return (f"{name}: members differ from position {at}: "
                f"{names[0][at:at + 3]} against {names[1][at:at + 3]}")
    for mine, other in zip(ours, theirs):
        fields = [key for key in mine.fields if mine.fields[key] != other.fields[key]]
        if mine.data != other.data:
            inner = first_difference(mine.name, mine.data, other.data)
            return f"{name} › {inner}" + (f" (and {', '.join(fields)})" if fields else "")
        if fields:
            return f"{name} › {mine.name}: " + ", ".join(
                f"{key} {mine.fields[key]!r} against {other.fields[key]!r}" for key in fields)
    return f"{name}: the same members, encoded differently (compression, headers or padding)"


def main():
    first, second = sys.argv[1:3]
    with open(first, "rb") as one, open(second, "rb") as other:
        difference = first_difference(first.rsplit("/", 1)[-1], one.read(), other.read())
    print(difference or "identical")
    return 1 if difference else 0


if __name__ == "__main__":
    sys.exit(main())
