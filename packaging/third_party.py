#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Finds what went into a shipped program from other packages, and writes what a package must say
about it.

Every archive and start-up object that the linker took (read from its map file), and every source
file compiled in from outside the tree (given by --compiled-in), is looked up with dpkg: the package
that installed it, its source package and version, and that package's own copyright file. From
these come:

  --copyright FILE  the Debian machine-readable copyright file: this project's stanza, then one per
                    component, whose Copyright and License come from the component's copyright file
  --notices FILE    the third-party notices: a summary, then each component's copyright file whole
  --fields FILE     the control fields Static-Built-Using (every source package built in) and
                    Built-Using (those whose licence follows a statically linked copy: glibc's LGPL)

Nothing is written from memory: a component whose copyright file is not machine-readable is known
here by the lines that must be in it, and the build stops if they are not."""

import argparse
import os
import re
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

PROJECT_COPYRIGHT = "2026 filedigest maintainers"
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
COMMON_LICENSES = Path("/usr/share/common-licenses")
# Licences whose whole text Debian keeps in COMMON_LICENSES, by their DEP-5 short name.
COMMON_LICENSE_FILES = {"Apache-2.0": "Apache-2.0", "CC0-1.0": "CC0-1.0",
                        "LGPL-2.1+": "LGPL-2.1", "GPL-3+": "GPL-3"}

GLIBC = {
    "name": "GNU C Library (glibc), statically linked",
    "license": "LGPL-2.1+",
    "copyright": r"Copyright \(C\) (1991-\d{4} Free Software Foundation, Inc\.)",
    "evidence": r"either\s+version 2\.1 of the License, or \(at your option\) any later version",
    "built_using": True,
}
GCC_RUNTIME = {
    "name": "GCC runtime libraries: libstdc++, libgcc",
    "license": "GPL-3+ with GCC-exception-3.1",
    "copyright": r"GCC is Copyright \(C\) ([\d,\s]+Free Software Foundation, Inc\.)",
    "evidence": r"GCC RUNTIME LIBRARY EXCEPTION\s+Version 3\.1",
}
# Components whose copyright file is free text, by source package.
FREE_TEXT_COMPONENTS = {
    "glibc": GLIBC,
    "cross-toolchain-base": GLIBC,
    "gcc-12": GCC_RUNTIME,
    "gcc-12-cross": GCC_RUNTIME,
    "gcc-mingw-w64": GCC_RUNTIME,
}
# Names for the components with machine-readable copyright files.
COMPONENT_NAMES = {
    "openssl": "OpenSSL (libcrypto)",
    "xxhash": "xxHash",
    "rust-blake3": "BLAKE3 (the reference C implementation)",
    "nlohmann-json3": "JSON for Modern C++ (nlohmann/json)",
    "mingw-w64": "mingw-w64 runtime (start-up code, C runtime, import libraries, winpthreads)",
}
GCC_EXCEPTION_NOTE = (
    "The GCC Runtime Library Exception, version 3.1, lets the runtime's code be combined with\n"
    "a program under any licence; its text is in the GCC copyright file reproduced in the\n"
    "third-party notices beside this file.")


@dataclass
class Component:
    source: str
    version: str
    binary_package: str
    copyright_file: Path
    inputs: list = field(default_factory=list)
    name: str = ""
    license: str = ""
    copyright: str = ""
    license_texts: dict = field(default_factory=dict)
    built_using: bool = False


def fail(message):
    sys.exit(f"third_party.py: {message}")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def linked_files(map_file, build_dir):
    """The archives the linker took members from and the objects it loaded, outside the build."""
    archives, objects = set(), set()
    in_archive_section = False
    for line in Path(map_file).read_text(errors="replace").splitlines():
        if line.startswith("Archive member included"):
            in_archive_section = True
            continue
        if in_archive_section and re.match(r"^(Discarded input sections|Memory Configuration|"
                                           r"Allocating common symbols)", line):
            in_archive_section = False
        archive = re.match(r"^(/\S+?\.a)\(", line) if in_archive_section else None
        if archive:
            archives.add(os.path.normpath(archive.group(1)))
        loaded = re.match(r"^LOAD (/\S+\.o)$", line)
        if loaded:
            objects.add(os.path.normpath(loaded.group(1)))
    inside = os.path.realpath(build_dir) + os.sep
    return sorted(p for p in archives | objects if not os.path.realpath(p).startswith(inside))


def owning_package(path):
    """The binary package (with its architecture) that installed path."""
    for candidate in dict.fromkeys((path, os.path.realpath(path))):
        result = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            # "package:arch: path", or "one, other: path" for a file two packages share.
            return result.stdout.splitlines()[0].rsplit(": ", 1)[0].split(", ")[0]
    fail(f"no installed package owns {path}")


def describe(package):
    source, version = run("dpkg-query", "-W", "-f=${source:Package}\t${source:Version}",
                          package).split("\t")
    copyright_file = Path("/usr/share/doc") / package.split(":")[0] / "copyright"
    if not copyright_file.exists():
        fail(f"{package} has no {copyright_file}")
    return source, version, copyright_file


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each a dict of field to value (the
    first line and the continuation lines, joined by line feeds)."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def license_text(paragraphs, short_name):
    """The text of short_name's licence in a DEP-5 file: its stand-alone paragraph, or a Files
    paragraph's License field that carries it."""
    for paragraph in paragraphs:
        value = paragraph.get("License", "")
        first, _, rest = value.partition("\n")
        if first.strip().lower() == short_name.lower() and rest.strip():
            return rest
    return None


def fill_from_dep5(component, text):
    paragraphs = dep5_paragraphs(text)
    files_all = next((p for p in paragraphs if p.get("Files", "").strip() == "*"), None)
    if files_all is None:
        fail(f"{component.copyright_file} has no 'Files: *' paragraph")
    component.name = COMPONENT_NAMES.get(component.source, component.source)
    component.copyright = files_all["Copyright"]
    component.license = files_all["License"].split("\n", 1)[0].strip()
    for short_name in re.split(r"\s+or\s+|\s+and\s+", component.license):
        if short_name in COMMON_LICENSE_FILES:
            continue
        text = license_text(paragraphs, short_name)
        if text is None:
            fail(f"{component.copyright_file} does not give the text of {short_name}")
        component.license_texts[short_name] = text


def fill_from_free_text(component, text, known):
    flat = " ".join(text.split())
    holder = re.search(known["copyright"], flat)
    if holder is None or re.search(known["evidence"], flat) is None:
        fail(f"{component.copyright_file} no longer says what this script expects of "
             f"{component.source}: read it and update FREE_TEXT_COMPONENTS")
    component.name = known["name"]
    component.license = known["license"]
    component.copyright = " ".join(holder.group(1).split())
    component.built_using = known.get("built_using", False)


def components_for(inputs):
    by_source = {}
    for path, pattern in inputs:
        package = owning_package(path)
        source, version, copyright_file = describe(package)
        component = by_source.setdefault(source, Component(source, version, package,
                                                           copyright_file))
        if pattern not in component.inputs:
            component.inputs.append(pattern)
    for component in by_source.values():
        text = component.copyright_file.read_text(errors="replace")
        if text.startswith("Format:"):
            fill_from_dep5(component, text)
        elif component.source in FREE_TEXT_COMPONENTS:
            fill_from_free_text(component, text, FREE_TEXT_COMPONENTS[component.source])
        else:
            fail(f"{component.copyright_file} is not machine-readable and {component.source} is "
                 "not in FREE_TEXT_COMPONENTS")
    return sorted(by_source.values(), key=lambda c: c.source)


def continuation(text):
    """Lines of a DEP-5 field after its first: each indented by one blank, an empty one as " ."."""
    return "\n".join(" " + line.strip() if line.strip() else " ." for line in text.splitlines())


def dep5_field(name, text):
    first, _, rest = text.strip("\n").partition("\n")
    return f"{name}: {first.strip()}" + ("\n" + continuation(rest) if rest else "")


def common_license_paragraph(short_name):
    base = short_name.split(" with ")[0]
    file = COMMON_LICENSES / COMMON_LICENSE_FILES[base]
    if not file.exists():
        fail(f"{file} is missing (base-files provides it)")
    text = f"On Debian systems, the complete text of this licence is in {file}."
    if short_name.endswith("GCC-exception-3.1"):
        text += "\n" + GCC_EXCEPTION_NOTE
    return f"License: {short_name}\n{continuation(text)}"


def named(programs):
    """The programs' names in a sentence, the verb that agrees with them, and the pronoun."""
    if len(programs) == 1:
        return programs[0], "is", "it"
    return " and ".join([", ".join(programs[:-1]), programs[-1]]), "are", "them"


def copyright_file_text(components, programs):
    names, verb, pronoun = named(programs)
    out = [
        f"Format: {DEP5_FORMAT}",
        "Upstream-Name: filedigest",
        dep5_field("Comment",
                   f"{names} {verb} linked statically.\n"
                   f"Each paragraph after the first names a component built into {pronoun}, by the\n"
                   "files the build took from a Debian package, with the copyright and licence\n"
                   "that package's own copyright file states; that file is reproduced whole in\n"
                   "the third-party notices beside this one."),
        "",
        "Files: *",
        f"Copyright: {PROJECT_COPYRIGHT}",
        "License: Apache-2.0",
    ]
    licenses = {"Apache-2.0": common_license_paragraph("Apache-2.0")}
    for component in components:
        patterns = [p.lstrip("/") for p in component.inputs]
        out += [
            "",
            "Files: " + "\n       ".join(patterns),
            dep5_field("Copyright", component.copyright),
            f"License: {component.license}",
            dep5_field("Comment", f"{component.name}: from {component.binary_package},\n"
                                  f"source package {component.source} {component.version}."),
        ]
        for short_name in re.split(r"\s+or\s+|\s+and\s+", component.license):
            if short_name in component.license_texts:
                licenses.setdefault(short_name, f"License: {short_name}\n"
                                    + component.license_texts[short_name].strip("\n"))
            else:
                licenses.setdefault(short_name, common_license_paragraph(short_name))
    for paragraph in licenses.values():
        out += ["", paragraph]
    return "\n".join(out) + "\n"


def notices_text(components, programs):
    names, verb, pronoun = named(programs)
    rule = "=" * 78
    out = [
        f"Third-party software in {names}",
        "",
        f"{names} {verb} distributed under the Apache License, Version 2.0 (LICENSE).",
        f"The components below are linked or compiled into {pronoun}; each is listed with the Debian",
        "package it was built from, and that package's copyright file follows in full.",
        "",
    ]
    for component in components:
        out.append(f"- {component.name}: {component.license}; {component.source} "
                   f"{component.version}")
    for component in components:
        out += ["", rule, f"{component.name}", f"{component.license}",
                f"Debian source package {component.source} {component.version}; "
                f"{component.copyright_file}:", rule, ""]
        out.append(component.copyright_file.read_text(errors="replace").rstrip("\n"))
    return "\n".join(out) + "\n"


def fields_text(components):
    def relation(selected):
        return ", ".join(f"{c.source} (= {c.version})" for c in selected)
    lines = [f"Static-Built-Using: {relation(components)}"]
    licensed = [c for c in components if c.built_using]
    if licensed:
        lines.insert(0, f"Built-Using: {relation(licensed)}")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--map", action="append", required=True,
                        help="the linker's map file of a program; once per program")
    parser.add_argument("--build-dir", required=True, help="objects under it are our own")
    parser.add_argument("--compiled-in", action="append", default=[],
                        help="a header or a folder of sources compiled in from a package")
    parser.add_argument("--program", action="append", required=True,
                        help="a program's name in the texts; once per program")
    parser.add_argument("--copyright")
    parser.add_argument("--notices")
    parser.add_argument("--fields")
    arguments = parser.parse_args()

    # The programs are linked from the same libraries: each input is counted once.
    linked = []
    for map_file in arguments.map:
        files = linked_files(map_file, arguments.build_dir)
        if not files:
            fail(f"{map_file} names no archive or object from outside the build")
        linked += [path for path in files if path not in linked]
    inputs = [(path, path) for path in linked]
    inputs += [(path, path + "/*" if os.path.isdir(path) else path)
               for path in arguments.compiled_in]
    components = components_for(inputs)
    outputs = {arguments.copyright: copyright_file_text(components, arguments.program),
               arguments.notices: notices_text(components, arguments.program),
               arguments.fields: fields_text(components)}
    for path, text in outputs.items():
        if path:
            Path(path).write_text(text)


if __name__ == "__main__":
    main()
