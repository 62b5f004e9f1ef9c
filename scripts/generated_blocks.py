"""Blocks of a hand-written Markdown file that a program rewrites. Each block lies between

    <!-- generated: NAME, by PROGRAM; rewritten on each run, edit outside it -->
    <!-- end generated: NAME -->

and everything outside the blocks stays exactly as it was written."""

import re
from pathlib import Path


def _pattern(name):
    return re.compile(rf"(<!-- generated: {re.escape(name)},[^\n]*-->\n)(.*?)(<!-- end generated: "
                      rf"{re.escape(name)} -->)", re.DOTALL)


def _body(content):
    # Blank lines around the content keep Markdown from reading a marker into a table.
    return f"\n{content.strip()}\n\n"


def block(name, program, content):
    """A whole block, markers included, for a new file."""
    return (f"<!-- generated: {name}, by {program}; rewritten on each run, edit outside it -->\n"
            f"{_body(content)}<!-- end generated: {name} -->\n")


def replace(text, contents):
    """text with the block of each name in contents holding that content; a missing block is an
    error, since the file and its program disagree."""
    for name, content in contents.items():
        pattern = _pattern(name)
        if len(pattern.findall(text)) != 1:
            raise ValueError(f"no single generated block named {name!r}")
        text = pattern.sub(lambda match: match.group(1) + _body(content) + match.group(3), text)
    return text


def rewrite(path, contents, program, title):
    """Fills the blocks of the file at path, or writes a new file with title and the blocks."""
    path = Path(path)
    if path.exists():
        text = replace(path.read_text(), contents)
    else:
        text = f"# {title}\n\n" + "\n".join(block(name, program, content)
                                           for name, content in contents.items())
    path.write_text(text)
