"""Documentation comments of OrvaneLib.idl's members.

A help string says in one sentence what a member does; what a script
author needs besides (each parameter, the result, the catalogue errors) sits
in "///" comment lines right above the member's attribute list, where the
IDL compilers see only comments:

    /// hexStr: hexadecimal text, two digits a byte, in either case
    /// returns: the bytes, with the lower bound ArrayStartIndex
    /// errors: C2050201 C2050202
    [id(2), helpstring("Converts hexadecimal text to a byte array")]
    HRESULT HexToBLOB([in] BSTR hexStr, [out, retval] SAFEARRAY(unsigned char)* byteArray);

Each line is "key: text", the key a parameter name, "returns" or "errors"
(catalogue codes in hexadecimal, without 0x); a line that starts with more
blanks after "///" continues the previous one. read() checks that every key
names a parameter of its member and that every code is in the catalogue.
"""

import re

from .errors import IdlError


class MemberDocs:
    def __init__(self):
        self.params = {}   # parameter name -> text
        self.returns = ""
        self.errors = []   # catalogue codes as ints, in the order given


_DOC_RE = re.compile(r"^\s*///(\s*)(.*)$")
_KEY_RE = re.compile(r"^([A-Za-z_]\w*):\s*(.*)$")


def blocks(lines):
    """{line number after the block: [(line number, indent, text)]}."""
    out = {}
    current = []
    for number, line in enumerate(lines, start=1):
        m = _DOC_RE.match(line)
        if m:
            current.append((number, len(m.group(1)), m.group(2).rstrip()))
            continue
        if current:
            out[number] = current
            current = []
    return out


def read_catalogue(path):
    """{code: text} from the message catalogue's source table."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rows = re.findall(r'\{CatalogueCode\(0x([0-9A-Fa-f]{8})\),\s*"((?:[^"\\]|\\.)*)"\}', text)
    return {int(code, 16): body.replace('\\"', '"').replace("\\\\", "\\") for code, body in rows}


def read(idl_text, model, catalogue):
    """{(interface name, member index): MemberDocs} for every documented
    member. catalogue is {code: text} or None (then codes go unchecked).
    Raises IdlError for a malformed comment."""
    found = blocks(idl_text.replace("\r\n", "\n").split("\n"))
    docs = {}
    for itf in model.interfaces.values():
        for index, mem in enumerate(itf.members):
            start = min(mem.attrs.line or mem.line, mem.line)
            block = found.get(start)
            if not block:
                continue
            d = MemberDocs()
            names = {p.name for p in mem.params}
            key = None
            for number, indent, text in block:
                m = _KEY_RE.match(text)
                if indent > 1 and key not in (None, "errors"):
                    _append(d, key, text)
                    continue
                if m is None:
                    raise IdlError(number, "doc comment: 'name: text' expected")
                key, body = m.group(1), m.group(2)
                if key == "errors":
                    for code in body.split():
                        try:
                            value = int(code, 16)
                        except ValueError:
                            raise IdlError(number, "doc comment: bad catalogue code %r" % code)
                        if catalogue is not None and value not in catalogue:
                            raise IdlError(number, "doc comment: %s is not in the message catalogue" % code)
                        d.errors.append(value)
                elif key == "returns":
                    d.returns = body
                elif key in names:
                    d.params[key] = body
                else:
                    raise IdlError(number, "doc comment: %s has no parameter %s" % (mem.name, key))
            docs[(itf.name, index)] = d
    return docs


def _append(d, key, text):
    if key == "returns":
        d.returns += " " + text
    else:
        d.params[key] += " " + text
