# SPDX-License-Identifier: Apache-2.0
"""Reads the version resource of a Windows program (a PE32+ image), as Explorer and PowerShell's
(Get-Item x.exe).VersionInfo show it: the fixed file and product versions, and the strings of the
string table. Only what the tests need; any other layout raises ValueError."""

import struct
from dataclasses import dataclass

RT_VERSION = 16
RESOURCE_TABLE = 2  # the place of the resource table among the optional header's data directories
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


@dataclass
class VersionResource:
    file_version: tuple  # four numbers, most significant first
    product_version: tuple
    strings: dict


def _sections(image):
    """(virtual address, virtual size, file offset) of each section, and the resource table's
    RVA."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    section_count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ image")
    resources_rva = struct.unpack_from("<I", image, optional + 112 + 8 * RESOURCE_TABLE)[0]
    table = optional + optional_size
    sections = [(address, max(size, raw_size), raw_offset)
                for size, address, raw_size, raw_offset in
                (struct.unpack_from("<8xIIII", image, table + 40 * i)
                 for i in range(section_count))]
    return sections, resources_rva


def _offset(sections, rva):
    for address, size, raw_offset in sections:
        if address <= rva < address + size:
            return raw_offset + rva - address
    raise ValueError(f"RVA {rva:#x} is in no section")


def _first_entry(image, directory):
    """The offset field of a resource directory's first entry."""
    named, ids = struct.unpack_from("<12xHH", image, directory)
    if named + ids == 0:
        raise ValueError("an empty resource directory")
    return struct.unpack_from("<I", image, directory + 16 + 4)[0]


def _version_blob(image):
    sections, resources_rva = _sections(image)
    root = _offset(sections, resources_rva)
    named, ids = struct.unpack_from("<12xHH", image, root)
    for entry in range(named + ids):
        type_id, target = struct.unpack_from("<II", image, root + 16 + 8 * entry)
        if type_id == RT_VERSION:
            break
    else:
        raise ValueError("no version resource")
    node = target
    while node & 0x80000000:  # the name level, then the language level
        node = _first_entry(image, root + (node & 0x7FFFFFFF))
    data_rva, size = struct.unpack_from("<II", image, root + node)
    start = _offset(sections, data_rva)
    return image[start:start + size]


def _align(position):
    return (position + 3) & ~3


def _blocks(blob, start, end):
    """(key, value bytes, children start, block end) of each block in blob[start:end]."""
    position = start
    while position + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", blob, position)
        if length == 0:
            break
        key_end = blob.index(b"\0\0", position + 6)
        while (key_end - position - 6) % 2:
            key_end = blob.index(b"\0\0", key_end + 1)
        key = blob[position + 6:key_end].decode("utf-16-le")
        value_start = _align(key_end + 2)
        value_size = value_length * 2 if kind == 1 else value_length
        value = blob[value_start:value_start + value_size]
        yield key, value, _align(value_start + value_size), position + length
        position = _align(position + length)


def version_resource(image):
    blob = _version_blob(image)
    key, fixed, children, end = next(_blocks(blob, 0, len(blob)))
    if key != "VS_VERSION_INFO":
        raise ValueError(f"the version resource starts with {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != FIXED_FILE_INFO_SIGNATURE:
        raise ValueError("no fixed file information")
    strings = {}
    for block_key, _, block_children, block_end in _blocks(blob, children, end):
        if block_key != "StringFileInfo":
            continue
        for _, _, table_children, table_end in _blocks(blob, block_children, block_end):
            for name, value, _, _ in _blocks(blob, table_children, table_end):
                strings[name] = value.decode("utf-16-le").rstrip("\0")

    def numbers(most, least):
        return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)
    return VersionResource(numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings)
