"""Tokens of the IDL: identifiers, numbers, strings, GUIDs and punctuation,
each with the source line it came from."""

import re

from .errors import IdlError


class Token:
    __slots__ = ("kind", "text", "value", "line")

    def __init__(self, kind, text, value, line):
        self.kind = kind    # ident, number, string, guid, punct, eof
        self.text = text
        self.value = value
        self.line = line

    def __repr__(self):
        return "Token(%s,%r,%d)" % (self.kind, self.text, self.line)


_TOKEN_RE = re.compile(r"""
    (?P<ws>[ \t\r\f\v]+)
  | (?P<guid>[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}(?![0-9A-Za-z_]))
  | (?P<number>(?:0[xX][0-9A-Fa-f]+|[0-9]+(?:\.[0-9]+)?)[uUlL]*(?![0-9A-Za-z_]))
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<string>"(?:[^"\\\n]|\\.)*")
  | (?P<punct>[\[\](){};,:*=+\-|&~<>.!#])
""", re.X)

_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'",
            "a": "\a", "b": "\b", "f": "\f", "v": "\v", "?": "?", "0": "\0"}


def _unescape(body, line):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        i += 1
        if i >= len(body):
            raise IdlError(line, "string ends in a backslash")
        c = body[i]
        if c == "x":
            m = re.match(r"[0-9A-Fa-f]{1,2}", body[i + 1:])
            if not m:
                raise IdlError(line, "bad \\x escape in string")
            out.append(chr(int(m.group(0), 16)))
            i += 1 + len(m.group(0))
        elif c in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i:])
            out.append(chr(int(m.group(0), 8)))
            i += len(m.group(0))
        elif c in _ESCAPES:
            out.append(_ESCAPES[c])
            i += 1
        else:
            raise IdlError(line, "unknown escape \\%s in string" % c)
    return "".join(out)



def tokenize_line(text, line):
    tokens = []
    pos = 0
    while pos < len(text):
        m = _TOKEN_RE.match(text, pos)
        if not m:
            raise IdlError(line, "unexpected character %r" % text[pos])
        pos = m.end()
        kind = m.lastgroup
        s = m.group(0)
        if kind == "ws":
            continue
        if kind == "string":
            tokens.append(Token("string", s, _unescape(s[1:-1], line), line))
        elif kind == "number":
            digits = s.rstrip("uUlL")
            if "." in digits:
                value = digits
            else:
                value = int(digits, 16) if digits[:2] in ("0x", "0X") else int(digits, 10)
            tokens.append(Token("number", s, value, line))
        elif kind == "guid":
            tokens.append(Token("guid", s, s.upper(), line))
        else:
            tokens.append(Token(kind, s, s, line))
    return tokens
