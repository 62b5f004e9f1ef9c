"""The rules of the code's shape that ARCHITECTURE.md states, checked on the sources as they are:
which module may include which (the graph read from ARCHITECTURE.md itself), that only cli
includes the console (and so prints), and that no header chooses code by the processor
architecture (CMake does)."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SOURCE = ROOT / "src"
# ARCHITECTURE.md draws the graph, one module a line, indented as code:
#     hashing  -> digests, platform
#     digests  -> nothing of ours (on aarch64, platform: which instructions the CPU has)
# The parenthesis names the one folder of a module that may include one more module.
EDGE = re.compile(r"^    (\w+)\s+-> (.*)$", re.MULTILINE)
FOLDER_EXCEPTION = re.compile(r"\(on (\w+), (\w+)\b")


def module_graph():
    """The modules each module may include besides itself, and the folders with one more."""
    allowed, in_folder = {}, {}
    for module, targets in EDGE.findall((ROOT / "ARCHITECTURE.md").read_text()):
        listed = targets.split("(")[0]
        allowed[module] = (set() if listed.startswith("nothing")
                           else {name.strip() for name in listed.split(",")})
        for folder, extra in FOLDER_EXCEPTION.findall(targets):
            in_folder[f"{module}/{folder}"] = {extra}
    return allowed, in_folder


ALLOWED, ALLOWED_IN_FOLDER = module_graph()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]([^">]+)[">]', re.MULTILINE)
# The console header is the one way out (standard error, and the companion's answers on standard
# output); the standard library's streams would be others, and only the platform's console
# sources may use them.
CONSOLE_HEADER = "platform/console.h"
STREAM_HEADERS = {"cstdio", "iostream", "print", "stdio.h"}
ARCHITECTURE_CONDITION = re.compile(
    r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(__x86_64__|__amd64__|__i386__|_M_X64|_M_AMD64|_M_IX86|"
    r"__aarch64__|__arm__|_M_ARM64|_M_ARM)\b", re.MULTILINE)


def sources():
    return sorted(path for path in SOURCE.rglob("*") if path.suffix in {".h", ".cpp"})


def module_of(path):
    return path.relative_to(SOURCE).parts[0]


def is_console_source(path):
    """The console's own header and its implementation for each system."""
    return module_of(path) == "platform" and path.stem.split("_")[0] == "console"


def allowed_for(path):
    allowed = set(ALLOWED[module_of(path)])
    folder = path.relative_to(SOURCE).parent.as_posix()
    for prefix, extra in ALLOWED_IN_FOLDER.items():
        if folder == prefix or folder.startswith(prefix + "/"):
            allowed |= extra
    return allowed


class StructureTest(unittest.TestCase):
    def test_the_graph_names_every_module_and_only_modules(self):
        folders = {path.name for path in SOURCE.iterdir() if path.is_dir()}
        self.assertEqual(set(ALLOWED), folders)
        for module, targets in ALLOWED.items():
            self.assertLessEqual(targets, folders, module)

    def test_every_source_belongs_to_a_known_module(self):
        self.assertTrue(sources())
        for path in sources():
            self.assertIn(module_of(path), ALLOWED, path)

    def test_modules_include_only_what_they_may(self):
        for path in sources():
            module = module_of(path)
            for included in INCLUDE.findall(path.read_text()):
                with self.subTest(file=str(path.relative_to(SOURCE)), includes=included):
                    self.assertTrue(included == module or included in allowed_for(path))

    def test_only_cli_includes_the_console(self):
        for path in sources():
            module = module_of(path)
            included = set(ANY_INCLUDE.findall(path.read_text()))
            with self.subTest(file=str(path.relative_to(SOURCE))):
                if module != "platform":
                    self.assertFalse(included & STREAM_HEADERS)
                if module != "cli" and not is_console_source(path):
                    self.assertNotIn(CONSOLE_HEADER, included)

    def test_no_header_chooses_code_by_architecture(self):
        for path in sources():
            if path.suffix == ".h":
                self.assertIsNone(ARCHITECTURE_CONDITION.search(path.read_text()), path)


if __name__ == "__main__":
    unittest.main()
