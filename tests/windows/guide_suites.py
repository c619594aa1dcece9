#!/usr/bin/env python3
"""Writes the VBScript and JScript examples of docs/guide.md as two suites,
guide.vbs and guide.js, for the Windows stage to run under Wine beside the
suites of this folder.

Each example runs in a procedure of its own (so that each may declare its
names) and counts as one check: an error it raises is reported with the
example's line in the guide, and WScript.Quit from an example ends the
suite without its completion marker, which fails it.

Usage: guide_suites.py <guide.md> <output folder>; prints the suites' paths.
"""

import os
import sys


def blocks(path, language):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```" + language:
            j = i + 1
            while lines[j].strip() != "```":
                j += 1
            found.append((i + 2, lines[i + 1:j]))
            i = j
        i += 1
    return found


def vbscript(examples):
    out = ["' The VBScript examples of docs/guide.md (written by guide_suites.py)."]
    for n, (line, code) in enumerate(examples):
        out += ["Sub ovGuide%d()" % n] + ["  " + l for l in code] + ["End Sub", ""]
    for n, (line, _) in enumerate(examples):
        out += ["Err.Clear", "ovGuide%d" % n,
                'If Err.Number <> 0 Then Fail "guide.md line %d", ErrText() Else ovPass' % line, "Err.Clear"]
    out.append("Finish")
    return "\r\n".join(out) + "\r\n"


def jscript(examples):
    out = ["// The JScript examples of docs/guide.md (written by guide_suites.py)."]
    for line, code in examples:
        out += ["try {", "  (function () {"] + ["    " + l for l in code] + [
            "  })();", "  ovPassed++;", "} catch (e) {",
            '  fail("guide.md line %d", "error " + hex32(e.number) + " " + firstLine(e.description));' % line, "}"]
    out.append("finish();")
    return "\r\n".join(out) + "\r\n"


def main(argv):
    guide, folder = argv[1], argv[2]
    os.makedirs(folder, exist_ok=True)
    written = []
    for language, name, emit in (("vbscript", "guide.vbs", vbscript), ("jscript", "guide.js", jscript)):
        examples = blocks(guide, language)
        if not examples:
            sys.stderr.write("%s has no %s examples\n" % (guide, language))
            return 1
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(emit(examples))
        written.append(path)
    print(" ".join(written))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
