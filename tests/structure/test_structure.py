"""The rules of the code's shape that ARCHITECTURE.md states, checked on the sources as they are:
which module may include which, that only cli prints, and that no header chooses code by the
processor architecture (CMake does)."""

import pathlib
import re
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2] / "src"

# The modules each module may include besides itself.
ALLOWED = {
    "cli": {"output", "hashing", "platform"},
    "output": {"hashing", "platform"},
    "hashing": {"digests", "platform"},
    "digests": set(),
    "platform": set(),
}
# The one exception: the Arm fast paths ask the platform which instructions the CPU has.
ALLOWED_IN_FOLDER = {"digests/aarch64": {"platform"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)
# The platform's writers are the one way out (standard error, and the companion's answers on
# standard output); these would be others.
PRINTING = re.compile(r"std::(cout|cerr|clog|print)\b|\b(f|fw|w|v|vf)?printf\s*\(|\bf?puts\s*\(")
ARCHITECTURE_CONDITION = re.compile(
    r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(__x86_64__|__amd64__|__i386__|_M_X64|_M_AMD64|_M_IX86|"
    r"__aarch64__|__arm__|_M_ARM64|_M_ARM)\b", re.MULTILINE)


def sources():
    return sorted(path for path in SOURCE.rglob("*") if path.suffix in {".h", ".cpp"})


def module_of(path):
    return path.relative_to(SOURCE).parts[0]


def allowed_for(path):
    allowed = set(ALLOWED[module_of(path)])
    folder = path.relative_to(SOURCE).parent.as_posix()
    for prefix, extra in ALLOWED_IN_FOLDER.items():
        if folder == prefix or folder.startswith(prefix + "/"):
            allowed |= extra
    return allowed


class StructureTest(unittest.TestCase):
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

    def test_only_cli_prints(self):
        for path in sources():
            module = module_of(path)
            text = path.read_text()
            if module != "platform":
                self.assertIsNone(PRINTING.search(text), path)
            if module not in {"cli", "platform"}:
                self.assertNotIn("write_standard_error_line", text, path)
                self.assertNotIn("write_standard_output", text, path)

    def test_no_header_chooses_code_by_architecture(self):
        for path in sources():
            if path.suffix == ".h":
                self.assertIsNone(ARCHITECTURE_CONDITION.search(path.read_text()), path)


if __name__ == "__main__":
    unittest.main()
