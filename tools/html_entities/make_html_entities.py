#!/usr/bin/python3
"""Writes the HTML5 character reference tables of the search's text decoding:
src/store/html_entities.inc (named references) and src/store/html_charref_fixups.inc (numeric
references that HTML5 maps to other characters).

The lists come from the Python standard library (html.entities.html5 and the numeric replacement
table of the html module), which Debian ships in libpython3-stdlib; both follow the HTML standard.

    tools/html_entities/make_html_entities.py [OUTPUT_DIR]          writes (default: src/store)
    tools/html_entities/make_html_entities.py --check [OUTPUT_DIR]  exits 1 when they differ
"""

import html
import html.entities
import pathlib
import sys


def c_string(text):
    """UTF-8 bytes as a C string literal: printable ASCII as it is, every other byte in octal.
    '?' is written in octal too, so that no "??" can read as a trigraph."""
    out = []
    for byte in text.encode("utf-8"):
        if 0x20 <= byte < 0x7F and byte not in (ord('"'), ord("\\"), ord("?")):
            out.append(chr(byte))
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def named_table():
    lines = [
        "// Generated table of the HTML5 named character references (name without '&' -> UTF-8 text),",
        "// sorted by name. Names that also stand without ';' appear in both forms, as HTML5 lists them.",
        "// Made by tools/html_entities/make_html_entities.py; do not edit by hand.",
        "// clang-format off",
    ]
    for name in sorted(html.entities.html5):
        lines.append("{%s, %s}," % (c_string(name), c_string(html.entities.html5[name])))
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def fixup_table():
    lines = [
        "// Numeric references that HTML5 maps to other characters (code -> code point), sorted.",
        "// Made by tools/html_entities/make_html_entities.py; do not edit by hand.",
        "// clang-format off",
    ]
    for code, text in sorted(html._invalid_charrefs.items()):
        lines.append("{0x%X, 0x%X}," % (code, ord(text)))
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == "--check"
    if check:
        args = args[1:]
    out_dir = pathlib.Path(args[0] if args else "src/store")
    tables = {"html_entities.inc": named_table(), "html_charref_fixups.inc": fixup_table()}
    stale = []
    for name, text in tables.items():
        path = out_dir / name
        if check:
            if not path.exists() or path.read_text(encoding="ascii") != text:
                stale.append(str(path))
        else:
            path.write_text(text, encoding="ascii")
    if stale:
        print("not as generated: " + ", ".join(stale), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
