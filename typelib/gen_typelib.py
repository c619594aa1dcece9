#!/usr/bin/env python3
r"""Generate the C++ interface declarations, the dispatch tables and the type
library file from OrvaneLib.idl.

Usage: gen_typelib.py <idl> <outdir> [<message catalogue source>]

Writes into outdir (each file only when its content changes, so that an
unchanged interface set rebuilds nothing):

  OrvaneLib.h         enumerations, interface ids, C++ interface structs
  OrvaneLib_i.cpp     the GUID definitions
  OrvaneLib_disp.h    declarations of the dispatch descriptions
  OrvaneLib_disp.cpp  dispatch descriptions with one thunk per member, and
                      the type library text as the exported symbol
                      OvTypeLibResource (LoadTypeLib reads it from the module)
  OrvaneLib.tlb       the type library, in the text format below
  reference.md        the API reference (docs/reference.md must equal it);
                      with the catalogue source, the errors of each member
  orvane_enums.py     the enumerations as IntEnum classes, for the Python client
  orvane_typelib.pyi  type stubs of every interface, for the Python client

The IDL subset understood: the C preprocessor directives #define (object-
and function-like), #undef, #ifdef, #ifndef, #if/#elif with integers,
defined() and ! && || == !=, #else, #endif, #pragma (ignored); // and /* */
comments; import and importlib; attribute lists; library; interfaces with
methods and properties (forward declarations allowed); dispinterfaces with
methods; typedef'd enums with member attributes; coclasses. The source is
read as MIDL reads it: __midl is defined, __WIDL__ is not.

Type library file format (version 1)
------------------------------------
UTF-8 text, one record per line, fields separated by single blanks. A
record may be indented; the indentation carries no meaning. Strings are in
double quotes with C escapes (\\ \" \n \r \t \xHH). GUIDs are in registry
form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper case. Numbers are
decimal. Names are identifiers. "-" stands for an empty field.

  OVTLB 1
  library NAME LIBID MAJOR MINOR LCID SYSKIND LIBFLAGS "HELP"
  enum NAME GUID NVALUES "HELP"
    value NAME VALUE "HELP"                          (NVALUES lines)
  interface NAME IID KIND BASE TYPEFLAGS NSLOTS NMEMBERS "HELP"
    member NAME DISPID INVKIND SLOT RETVT RESULTVT NPARAMS "HELP"
      param NAME VT FLAGS TYPENAME INDIRECTION IID   (NPARAMS lines)
  coclass NAME CLSID TYPEFLAGS NIMPL "HELP"
    impl NAME IMPLFLAGS                              (NIMPL lines)
  end

- The records after "library" are the type descriptions in type library
  order (ITypeLib::GetTypeInfo index 0, 1, ...); "end" closes the file.
- SYSKIND is the platform's SYSKIND (3: 64-bit), LIBFLAGS its LIBFLAGS.
- interface KIND: "dual" (a dual interface: vtable and dispatch),
  "interface" (vtable only) or "dispatch" (a dispinterface). BASE is the
  base interface's name (IDispatch, IUnknown or an interface of this
  library). TYPEFLAGS is TYPEATTR.wTypeFlags. NSLOTS counts the vtable
  slots including every inherited one (IUnknown and IDispatch give 7); it
  is 7 for a dispinterface.
- Only the interface's own members are listed; inherited ones are those of
  BASE. INVKIND is "method", "propget", "propput" or "propputref". SLOT is
  the member's vtable index, -1 for dispinterface members. RETVT is the
  declared return type as a VARTYPE (25 HRESULT, 24 void); RESULTVT is the
  VARTYPE of the value a late-bound call returns: that of the [retval]
  parameter, or 24 when there is none.
- param VT is the declared type without its indirections as a VARTYPE:
  8 BSTR, 3 long and every enumeration, 2 short, 11 VARIANT_BOOL, 7 DATE,
  5 double, 12 VARIANT, 8209 (VT_ARRAY | VT_UI1) SAFEARRAY(unsigned char),
  9 an interface derived from IDispatch, 13 IUnknown. FLAGS is "in", "out",
  "in,out" or "out,retval". TYPENAME names the enumeration or interface a
  parameter refers to (its type description is VT_USERDEFINED on that
  type), "-" for the built-in types. INDIRECTION is the number of pointer
  levels as declared ("BSTR*" 1, "Iov_c_ExportableKey**" 2; a SAFEARRAY
  counts as none of its own). IID is the interface's id for interface
  types, else "-".
- impl IMPLFLAGS: "default", "source", "default,source" or "-".
"""

import os
import re
import sys


class IdlError(Exception):
    def __init__(self, line, message):
        super().__init__(message)
        self.line = line
        self.message = message


# --------------------------------------------------------------------------
# Preprocessing and tokens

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


def _strip_comments(text):
    """Replaces comments by blanks, keeping line breaks and strings."""
    out = []
    i = 0
    n = len(text)
    line = 1
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                if text[j] == "\\":
                    j += 1
                if j < n and text[j] == "\n":
                    raise IdlError(line, "unterminated string")
                j += 1
            if j >= n:
                raise IdlError(line, "unterminated string")
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise IdlError(line, "unterminated comment")
            skipped = text[i:j + 2]
            out.append(" " + "\n" * skipped.count("\n"))
            line += skipped.count("\n")
            i = j + 2
        else:
            if c == "\n":
                line += 1
            out.append(c)
            i += 1
    return "".join(out)


def _tokenize_line(text, line):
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


class Macro:
    def __init__(self, name, params, body):
        self.name = name
        self.params = params  # None for an object-like macro
        self.body = body      # tokens


class Preprocessor:
    def __init__(self):
        self.macros = {"__midl": Macro("__midl", None, [Token("number", "501", 501, 0)])}

    def run(self, text):
        text = _strip_comments(text.replace("\r\n", "\n"))
        raw = text.split("\n")
        # Join continuation lines, remembering where each logical line starts.
        lines = []
        i = 0
        while i < len(raw):
            start = i + 1
            s = raw[i]
            while s.endswith("\\") and i + 1 < len(raw):
                i += 1
                s = s[:-1] + " " + raw[i]
            lines.append((start, s))
            i += 1
        tokens = []
        stack = []  # (active, taken, parent_active, else_seen)
        active = True
        for lineno, s in lines:
            stripped = s.strip()
            if stripped.startswith("#"):
                active = self._directive(stripped[1:].strip(), lineno, stack, active)
                continue
            if active:
                tokens.extend(_tokenize_line(s, lineno))
        if stack:
            raise IdlError(len(raw), "missing #endif")
        return self._expand(tokens, frozenset())

    def _directive(self, d, line, stack, active):
        m = re.match(r"([A-Za-z_]+)\s*(.*)$", d)
        if not m:
            if d == "":
                return active
            raise IdlError(line, "bad preprocessor directive")
        name, rest = m.group(1), m.group(2).strip()
        if name in ("ifdef", "ifndef"):
            ident = self._ident(rest, line)
            cond = (ident in self.macros) == (name == "ifdef")
            stack.append([active and cond, cond, active, False])
            return active and cond
        if name == "if":
            cond = self._eval(rest, line) if active else False
            stack.append([active and cond, cond, active, False])
            return active and cond
        if name == "elif":
            if not stack or stack[-1][3]:
                raise IdlError(line, "#elif without #if")
            top = stack[-1]
            cond = (not top[1]) and top[2] and self._eval(rest, line)
            top[0] = cond
            top[1] = top[1] or cond
            return cond
        if name == "else":
            if not stack or stack[-1][3]:
                raise IdlError(line, "#else without #if")
            top = stack[-1]
            top[0] = top[2] and not top[1]
            top[1] = True
            top[3] = True
            return top[0]
        if name == "endif":
            if not stack:
                raise IdlError(line, "#endif without #if")
            top = stack.pop()
            return top[2]
        if not active:
            return active
        if name == "define":
            m = re.match(r"([A-Za-z_]\w*)(\(([^)]*)\))?(.*)$", rest)
            if not m:
                raise IdlError(line, "bad #define")
            params = None
            if m.group(2) is not None:
                params = [p.strip() for p in m.group(3).split(",")] if m.group(3).strip() else []
                for p in params:
                    if not re.match(r"[A-Za-z_]\w*$", p):
                        raise IdlError(line, "bad macro parameter %r" % p)
            body = _tokenize_line(m.group(4), line)
            if any(t.text == "#" for t in body):
                raise IdlError(line, "# and ## are not supported in macros")
            self.macros[m.group(1)] = Macro(m.group(1), params, body)
            return active
        if name == "undef":
            self.macros.pop(self._ident(rest, line), None)
            return active
        if name == "pragma" or name == "line":
            return active
        if name == "error":
            raise IdlError(line, "#error " + rest)
        raise IdlError(line, "unsupported preprocessor directive #%s" % name)

    @staticmethod
    def _ident(rest, line):
        m = re.match(r"([A-Za-z_]\w*)\s*$", rest)
        if not m:
            raise IdlError(line, "identifier expected")
        return m.group(1)

    def _eval(self, expr, line):
        expr = re.sub(r"defined\s*\(\s*([A-Za-z_]\w*)\s*\)|defined\s+([A-Za-z_]\w*)",
                      lambda m: "1" if (m.group(1) or m.group(2)) in self.macros else "0", expr)
        toks = self._expand(_tokenize_line(expr, line), frozenset())
        py = []
        i = 0
        while i < len(toks):
            t = toks[i]
            nxt = toks[i + 1].text if i + 1 < len(toks) else ""
            if t.kind == "number" and isinstance(t.value, int):
                py.append(str(t.value))
            elif t.kind == "ident":
                py.append("0")
            elif t.text in "()":
                py.append(t.text)
            elif t.text == "!" and nxt == "=":
                py.append("!=")
                i += 1
            elif t.text == "!":
                py.append(" not ")
            elif t.text == "=" and nxt == "=":
                py.append("==")
                i += 1
            elif t.text == "&" and nxt == "&":
                py.append(" and ")
                i += 1
            elif t.text == "|" and nxt == "|":
                py.append(" or ")
                i += 1
            else:
                raise IdlError(line, "unsupported operator %r in #if" % t.text)
            i += 1
        try:
            return bool(eval("".join(py) or "0", {"__builtins__": {}}, {}))
        except Exception:
            raise IdlError(line, "bad #if expression")

    def _expand(self, tokens, hide):
        out = []
        i = 0
        while i < len(tokens):
            t = tokens[i]
            macro = self.macros.get(t.text) if t.kind == "ident" else None
            if macro is None or t.text in hide:
                out.append(t)
                i += 1
                continue
            if macro.params is None:
                body = [Token(b.kind, b.text, b.value, t.line) for b in macro.body]
                out.extend(self._expand(body, hide | {t.text}))
                i += 1
                continue
            if i + 1 >= len(tokens) or tokens[i + 1].text != "(":
                out.append(t)
                i += 1
                continue
            args, i = self._collect_args(tokens, i + 2, t.line)
            if len(args) == 1 and not args[0] and not macro.params:
                args = []
            if len(args) != len(macro.params):
                raise IdlError(t.line, "macro %s takes %d arguments" % (t.text, len(macro.params)))
            expanded = [self._expand(a, hide) for a in args]
            body = []
            for b in macro.body:
                if b.kind == "ident" and b.text in macro.params:
                    body.extend(expanded[macro.params.index(b.text)])
                else:
                    body.append(Token(b.kind, b.text, b.value, t.line))
            out.extend(self._expand(body, hide | {t.text}))
        return out

    @staticmethod
    def _collect_args(tokens, i, line):
        args = [[]]
        depth = 0
        while i < len(tokens):
            t = tokens[i]
            if t.text == "(":
                depth += 1
            elif t.text == ")":
                if depth == 0:
                    return args, i + 1
                depth -= 1
            elif t.text == "," and depth == 0:
                args.append([])
                i += 1
                continue
            args[-1].append(t)
            i += 1
        raise IdlError(line, "unterminated macro call")


# --------------------------------------------------------------------------
# The model

VT_I2, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH = 2, 3, 5, 7, 8, 9
VT_BOOL, VT_VARIANT, VT_UNKNOWN, VT_UI1, VT_VOID, VT_HRESULT = 11, 12, 13, 17, 24, 25
VT_ARRAY = 0x2000

# IDL name -> (VARTYPE, C++ type, VARIANT field of an [in] value)
BUILTIN_TYPES = {
    "BSTR": (VT_BSTR, "BSTR", "bstrVal"),
    "long": (VT_I4, "LONG", "lVal"),
    "short": (VT_I2, "SHORT", "iVal"),
    "VARIANT_BOOL": (VT_BOOL, "VARIANT_BOOL", "boolVal"),
    "DATE": (VT_DATE, "DATE", "date"),
    "double": (VT_R8, "DOUBLE", "dblVal"),
    "VARIANT": (VT_VARIANT, "VARIANT", None),
}
SAFEARRAY_ELEMENTS = {"unsigned char": VT_UI1, "BYTE": VT_UI1}
EXTERNAL_INTERFACES = {"IUnknown": ("IUnknown", 3), "IDispatch": ("IUnknown", 7)}

TYPEFLAG_FCANCREATE = 0x2
TYPEFLAG_FHIDDEN = 0x10
TYPEFLAG_FDUAL = 0x40
TYPEFLAG_FNONEXTENSIBLE = 0x80
TYPEFLAG_FOLEAUTOMATION = 0x100
TYPEFLAG_FDISPATCHABLE = 0x1000


class Attrs:
    """An attribute list: names in order, each with its argument tokens."""

    def __init__(self, items=None, line=0):
        self.items = items or []  # [(name, [values], line)]
        self.line = line

    def has(self, name):
        return any(n == name for n, _, _ in self.items)

    def get(self, name):
        for n, values, line in self.items:
            if n == name:
                return values, line
        return None

    def one(self, name, kinds, what):
        found = self.get(name)
        if found is None:
            return None
        values, line = found
        if len(values) != 1 or values[0].kind not in kinds:
            raise IdlError(line, "%s: bad %s(...)" % (what, name))
        return values[0]

    def names(self):
        return [n for n, _, _ in self.items]


class TypeRef:
    def __init__(self, base, ptr, array_of=None, line=0):
        self.base = base          # IDL name of the base type ("SAFEARRAY" for arrays)
        self.ptr = ptr            # pointer levels as written
        self.array_of = array_of  # element type name of a SAFEARRAY
        self.line = line
        self.target = None        # resolved Enum or Interface, or None for built-ins

    def idl(self):
        b = "SAFEARRAY(%s)" % self.array_of if self.array_of else self.base
        return b + "*" * self.ptr


class Param:
    def __init__(self, name, attrs, type_, line):
        self.name = name
        self.attrs = attrs
        self.type = type_
        self.line = line
        self.is_in = attrs.has("in") or not attrs.has("out")
        self.is_out = attrs.has("out")
        self.is_retval = attrs.has("retval")


class Member:
    def __init__(self, name, attrs, ret, params, line):
        self.name = name
        self.attrs = attrs
        self.ret = ret
        self.params = params
        self.line = line
        self.invkind = "method"
        for k in ("propget", "propput", "propputref"):
            if attrs.has(k):
                if self.invkind != "method":
                    raise IdlError(line, "%s: more than one of propget, propput, propputref" % name)
                self.invkind = k
        self.dispid = None
        self.slot = -1
        self.help = ""

    def cpp_name(self):
        prefix = {"method": "", "propget": "get_", "propput": "put_", "propputref": "putref_"}
        return prefix[self.invkind] + self.name


class Enum:
    def __init__(self, name, attrs, values, line):
        self.name = name
        self.attrs = attrs
        self.values = values  # [(name, value, help, line)]
        self.line = line
        self.guid = None
        self.help = ""
        self.in_library = False


class Interface:
    def __init__(self, name, attrs, kind, base, members, line):
        self.name = name
        self.attrs = attrs
        self.kind = kind      # dual, interface, dispatch
        self.base = base      # name
        self.members = members
        self.line = line
        self.guid = None
        self.help = ""
        self.base_itf = None  # resolved Interface of this library, or None
        self.nslots = 7
        self.in_library = False


class Coclass:
    def __init__(self, name, attrs, impls, line):
        self.name = name
        self.attrs = attrs
        self.impls = impls    # [(keyword, name, Attrs, line)]
        self.line = line
        self.guid = None
        self.help = ""
        self.in_library = True


class Library:
    def __init__(self, name, attrs, line):
        self.name = name
        self.attrs = attrs
        self.line = line
        self.guid = None
        self.major = 0
        self.minor = 0
        self.lcid = 0
        self.help = ""
        self.refs = []        # names mentioned by forward declarations inside


# --------------------------------------------------------------------------
# Parser

class Parser:
    def __init__(self, tokens):
        last = tokens[-1].line if tokens else 1
        self.toks = tokens + [Token("eof", "<end of file>", None, last)]
        self.i = 0
        self.items = []       # Enum, Interface, Coclass in declaration order
        self.library = None

    def peek(self, k=0):
        return self.toks[min(self.i + k, len(self.toks) - 1)]

    def next(self):
        t = self.toks[self.i]
        if t.kind != "eof":
            self.i += 1
        return t

    def accept(self, text):
        if self.peek().text == text and self.peek().kind in ("punct", "ident"):
            return self.next()
        return None

    def expect(self, text):
        t = self.next()
        if t.text != text or t.kind not in ("punct", "ident"):
            raise IdlError(t.line, "expected '%s', found '%s'" % (text, t.text))
        return t

    def ident(self, what="identifier"):
        t = self.next()
        if t.kind != "ident":
            raise IdlError(t.line, "expected %s, found '%s'" % (what, t.text))
        return t

    def parse(self):
        while self.peek().kind != "eof":
            self.definition(in_library=False)
        if self.library is None:
            raise IdlError(self.peek().line, "no library block")
        return self.items, self.library

    def attributes(self):
        if self.peek().text != "[":
            return Attrs()
        start = self.expect("[")
        items = []
        while True:
            name = self.ident("attribute name")
            values = []
            if self.accept("("):
                values = self.attr_args()
            items.append((name.text, values, name.line))
            if self.accept("]"):
                break
            self.expect(",")
        return Attrs(items, start.line)

    def attr_args(self):
        values = []
        depth = 0
        current = []
        while True:
            t = self.next()
            if t.kind == "eof":
                raise IdlError(t.line, "unterminated attribute")
            if t.text == "(" and t.kind == "punct":
                depth += 1
            elif t.text == ")" and t.kind == "punct":
                if depth == 0:
                    break
                depth -= 1
            elif t.text == "," and t.kind == "punct" and depth == 0:
                values.append(self._join(current, t.line))
                current = []
                continue
            current.append(t)
        if current or values:
            values.append(self._join(current, t.line))
        return values

    @staticmethod
    def _join(toks, line):
        if len(toks) == 1:
            return toks[0]
        if len(toks) == 2 and toks[0].text == "-" and toks[1].kind == "number":
            return Token("number", "-" + toks[1].text, -toks[1].value, toks[1].line)
        if not toks:
            raise IdlError(line, "empty attribute argument")
        text = " ".join(t.text for t in toks)
        return Token("expr", text, text, toks[0].line)

    def definition(self, in_library):
        t = self.peek()
        if t.kind == "ident" and t.text == "import":
            self.next()
            while True:
                s = self.next()
                if s.kind != "string":
                    raise IdlError(s.line, "import expects file names")
                if not self.accept(","):
                    break
            self.expect(";")
            return
        if t.kind == "ident" and t.text == "importlib":
            if not in_library:
                raise IdlError(t.line, "importlib outside a library")
            self.next()
            self.expect("(")
            s = self.next()
            if s.kind != "string":
                raise IdlError(s.line, "importlib expects a file name")
            self.expect(")")
            self.expect(";")
            return
        if t.kind == "ident" and t.text == "cpp_quote":
            self.next()
            self.expect("(")
            self.next()
            self.expect(")")
            self.accept(";")
            return
        if t.text == ";":
            self.next()
            return
        attrs = self.attributes()
        kw = self.ident("definition")
        if kw.text == "library":
            if in_library or self.library is not None:
                raise IdlError(kw.line, "only one library block is supported")
            self.library_block(attrs, kw)
        elif kw.text in ("interface", "dispinterface"):
            self.interface(attrs, kw, in_library)
        elif kw.text == "typedef":
            self.typedef(attrs, kw, in_library)
        elif kw.text == "enum":
            self.enum(attrs, kw, in_library, typedef=False)
        elif kw.text == "coclass":
            if not in_library:
                raise IdlError(kw.line, "coclass outside the library")
            self.coclass(attrs, kw)
        else:
            raise IdlError(kw.line, "unsupported definition '%s'" % kw.text)

    def library_block(self, attrs, kw):
        name = self.ident("library name")
        lib = Library(name.text, attrs, kw.line)
        self.library = lib
        self.expect("{")
        while not self.accept("}"):
            if self.peek().kind == "eof":
                raise IdlError(kw.line, "library block not closed")
            self.definition(in_library=True)
        self.accept(";")

    def interface(self, attrs, kw, in_library):
        name = self.ident("interface name")
        if self.accept(";"):
            if attrs.items:
                raise IdlError(kw.line, "attributes on a forward declaration of %s" % name.text)
            if in_library:
                self.library.refs.append((name.text, name.line))
            return
        if kw.text == "dispinterface":
            if self.peek().text == ":":
                raise IdlError(name.line, "%s: a dispinterface has no base" % name.text)
            self.expect("{")
            members = []
            section = None
            while not self.accept("}"):
                t = self.peek()
                if t.kind == "ident" and t.text in ("properties", "methods") and self.peek(1).text == ":":
                    section = self.next().text
                    self.next()
                    continue
                if section is None:
                    raise IdlError(t.line, "%s: expected properties: or methods:" % name.text)
                if section == "properties":
                    raise IdlError(t.line, "%s: dispinterface properties are not supported; "
                                   "declare propget/propput methods" % name.text)
                members.append(self.member(name.text))
            self.accept(";")
            itf = Interface(name.text, attrs, "dispatch", "IDispatch", members, kw.line)
        else:
            if not self.accept(":"):
                raise IdlError(name.line, "%s: base interface expected" % name.text)
            base = self.ident("base interface")
            self.expect("{")
            members = []
            while not self.accept("}"):
                if self.peek().kind == "eof":
                    raise IdlError(kw.line, "%s: interface not closed" % name.text)
                members.append(self.member(name.text))
            self.accept(";")
            kind = "dual" if attrs.has("dual") else "interface"
            itf = Interface(name.text, attrs, kind, base.text, members, kw.line)
        itf.in_library = in_library
        self.items.append(itf)

    def type_ref(self):
        t = self.peek()
        if t.kind != "ident":
            raise IdlError(t.line, "type expected, found '%s'" % t.text)
        if t.text == "const":
            raise IdlError(t.line, "const types are not supported")
        if t.text == "SAFEARRAY":
            self.next()
            self.expect("(")
            words = []
            while not self.accept(")"):
                words.append(self.ident("array element type").text)
            elem = " ".join(words)
            tr = TypeRef("SAFEARRAY", 0, elem, t.line)
        elif t.text in ("unsigned", "signed"):
            raise IdlError(t.line, "%s types are only supported as SAFEARRAY elements" % t.text)
        else:
            self.next()
            tr = TypeRef(t.text, 0, None, t.line)
        while self.accept("*"):
            tr.ptr += 1
        return tr

    def member(self, itf_name):
        attrs = self.attributes()
        ret = self.type_ref()
        name = self.ident("member name")
        self.expect("(")
        params = []
        if self.peek().text == "void" and self.peek(1).text == ")":
            self.next()
        if not self.accept(")"):
            while True:
                pattrs = self.attributes()
                ptype = self.type_ref()
                pname = self.ident("parameter name")
                if self.peek().text == "[":
                    raise IdlError(pname.line, "array parameters are not supported")
                params.append(Param(pname.text, pattrs, ptype, pname.line))
                if self.accept(")"):
                    break
                self.expect(",")
        self.expect(";")
        return Member(name.text, attrs, ret, params, name.line)

    def typedef(self, attrs, kw, in_library):
        inner = self.attributes()
        if attrs.items and inner.items:
            raise IdlError(kw.line, "attributes both before and after typedef")
        attrs = inner if inner.items else attrs
        t = self.ident("enum")
        if t.text != "enum":
            raise IdlError(t.line, "only enumerations may be typedef'd")
        self.enum(attrs, t, in_library, typedef=True)

    def enum(self, attrs, kw, in_library, typedef):
        tag = None
        if self.peek().kind == "ident":
            tag = self.next().text
        self.expect("{")
        values = []
        nextval = 0
        while not self.accept("}"):
            mattrs = self.attributes()
            name = self.ident("enumeration constant")
            if self.accept("="):
                neg = bool(self.accept("-"))
                v = self.next()
                if v.kind != "number" or not isinstance(v.value, int):
                    raise IdlError(v.line, "%s: integer value expected" % name.text)
                value = -v.value if neg else v.value
            else:
                value = nextval
            if not -2 ** 31 <= value < 2 ** 31:
                raise IdlError(name.line, "%s: value outside 32 bits" % name.text)
            for unknown in [n for n in mattrs.names() if n != "helpstring"]:
                raise IdlError(name.line, "%s: unsupported attribute %s" % (name.text, unknown))
            h = mattrs.one("helpstring", ("string",), name.text)
            values.append((name.text, value, h.value if h else "", name.line))
            nextval = value + 1
            if not self.accept(","):
                self.expect("}")
                break
        if typedef:
            tname = self.ident("typedef name")
            if tag is not None and tag != tname.text:
                raise IdlError(tname.line, "enum tag %s differs from its typedef name %s" % (tag, tname.text))
            name = tname.text
        else:
            if tag is None:
                raise IdlError(kw.line, "anonymous enumerations are not supported")
            name = tag
        self.expect(";")
        e = Enum(name, attrs, values, kw.line)
        e.in_library = in_library
        self.items.append(e)

    def coclass(self, attrs, kw):
        name = self.ident("coclass name")
        self.expect("{")
        impls = []
        while not self.accept("}"):
            iattrs = self.attributes()
            k = self.ident("interface or dispinterface")
            if k.text not in ("interface", "dispinterface"):
                raise IdlError(k.line, "expected interface or dispinterface")
            iname = self.ident("interface name")
            self.expect(";")
            impls.append((k.text, iname.text, iattrs, k.line))
        self.accept(";")
        self.items.append(Coclass(name.text, attrs, impls, kw.line))


# --------------------------------------------------------------------------
# Checks and resolution

def _guid(attrs, what, line, required=True):
    v = attrs.one("uuid", ("guid", "string"), what)
    if v is None:
        if required:
            raise IdlError(line, "%s: uuid missing" % what)
        return None
    g = v.value.upper()
    if not re.match(r"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$", g):
        raise IdlError(v.line, "%s: malformed uuid" % what)
    return g


def _help(attrs, what):
    v = attrs.one("helpstring", ("string",), what)
    return v.value if v else ""


def _allow(attrs, allowed, what):
    for n, _, line in attrs.items:
        if n not in allowed:
            raise IdlError(line, "%s: unsupported attribute %s" % (what, n))


class Model:
    def __init__(self, items, library):
        self.library = library
        self.items = items
        self.enums = {}
        self.interfaces = {}
        self.coclasses = {}
        self._resolve()

    def _define(self, table, item):
        for t in (self.enums, self.interfaces, self.coclasses):
            if item.name in t:
                raise IdlError(item.line, "%s is defined twice" % item.name)
        if item.name in BUILTIN_TYPES or item.name in EXTERNAL_INTERFACES:
            raise IdlError(item.line, "%s is a built-in name" % item.name)
        table[item.name] = item

    def _resolve(self):
        lib = self.library
        _allow(lib.attrs, {"uuid", "version", "helpstring", "lcid"}, lib.name)
        lib.guid = _guid(lib.attrs, lib.name, lib.line)
        lib.help = _help(lib.attrs, lib.name)
        v = lib.attrs.one("version", ("number",), lib.name)
        if v is not None:
            parts = str(v.value).split(".")
            lib.major = int(parts[0])
            lib.minor = int(parts[1]) if len(parts) > 1 else 0
        lc = lib.attrs.one("lcid", ("number",), lib.name)
        lib.lcid = lc.value if lc is not None else 0

        for item in self.items:
            if isinstance(item, Enum):
                self._define(self.enums, item)
                _allow(item.attrs, {"uuid", "helpstring", "v1_enum", "public"}, item.name)
                item.guid = _guid(item.attrs, item.name, item.line, required=False)
                item.help = _help(item.attrs, item.name)
                seen = set()
                for vname, _, _, vline in item.values:
                    if vname in seen:
                        raise IdlError(vline, "%s appears twice" % vname)
                    seen.add(vname)
            elif isinstance(item, Interface):
                self._define(self.interfaces, item)
            else:
                self._define(self.coclasses, item)
        constants = {}
        for e in self.enums.values():
            for vname, _, _, vline in e.values:
                if vname in constants or vname in self.enums or vname in self.interfaces:
                    raise IdlError(vline, "%s is defined twice" % vname)
                constants[vname] = e

        for itf in self.interfaces.values():
            self._check_interface(itf)
        for co in self.coclasses.values():
            self._check_coclass(co)
        for name, line in lib.refs:
            if name not in self.interfaces and name not in EXTERNAL_INTERFACES:
                raise IdlError(line, "unknown interface %s" % name)

        # The type library holds what the library block defines, and what
        # it reaches from there, in declaration order.
        included = set(i.name for i in self.items if i.in_library)
        included.update(n for n, _ in lib.refs if n in self.interfaces)
        work = list(included)
        while work:
            item = self.lookup(work.pop())
            for ref in self._references(item):
                if ref not in included:
                    included.add(ref)
                    work.append(ref)
        self.tlb_items = [i for i in self.items if i.name in included]

    def lookup(self, name):
        return self.enums.get(name) or self.interfaces.get(name) or self.coclasses.get(name)

    def _references(self, item):
        refs = []
        if isinstance(item, Interface):
            if item.base_itf is not None:
                refs.append(item.base_itf.name)
            for m in item.members:
                for tr in [m.ret] + [p.type for p in m.params]:
                    if tr.target is not None:
                        refs.append(tr.target.name)
        elif isinstance(item, Coclass):
            refs.extend(n for _, n, _, _ in item.impls)
        return refs

    def chain(self, itf):
        """The interfaces of this library that itf derives from, root first."""
        out = []
        cur = itf.base_itf
        while cur is not None:
            out.insert(0, cur)
            cur = cur.base_itf
        return out

    def all_members(self, itf):
        members = []
        for base in self.chain(itf):
            members.extend(base.members)
        return members + itf.members

    def _check_interface(self, itf):
        what = itf.name
        if itf.kind == "dispatch":
            _allow(itf.attrs, {"uuid", "helpstring", "hidden", "nonextensible"}, what)
        else:
            _allow(itf.attrs, {"object", "uuid", "dual", "oleautomation", "helpstring",
                               "pointer_default", "nonextensible", "hidden", "local"}, what)
            if not itf.attrs.has("object"):
                raise IdlError(itf.line, "%s: only [object] interfaces are supported" % what)
        itf.guid = _guid(itf.attrs, what, itf.line)
        itf.help = _help(itf.attrs, what)

        # Base: a known interface, defined earlier, no cycles.
        if itf.kind != "dispatch":
            if itf.base in EXTERNAL_INTERFACES:
                itf.base_itf = None
                itf.nslots = EXTERNAL_INTERFACES[itf.base][1]
                if itf.kind == "dual" and itf.base != "IDispatch":
                    raise IdlError(itf.line, "%s: a dual interface derives from IDispatch" % what)
            elif itf.base in self.interfaces:
                base = self.interfaces[itf.base]
                if self.items.index(base) > self.items.index(itf):
                    raise IdlError(itf.line, "%s: base %s must be defined first" % (what, itf.base))
                if base.kind == "dispatch":
                    raise IdlError(itf.line, "%s: cannot derive from dispinterface %s" % (what, itf.base))
                if itf.kind == "dual" and base.kind != "dual":
                    raise IdlError(itf.line, "%s: a dual interface needs a dual base" % what)
                itf.base_itf = base
                itf.nslots = base.nslots + len(base.members)
            else:
                raise IdlError(itf.line, "%s: unknown base interface %s" % (what, itf.base))

        slot = itf.nslots
        for m in itf.members:
            self._check_member(itf, m)
            if itf.kind != "dispatch":
                m.slot = slot
                slot += 1

        # Dispatch ids: one member per (dispid, kind); one name per dispid
        # and one dispid per name, inherited members included.
        if itf.kind in ("dual", "dispatch"):
            by_key = {}
            by_id = {}
            by_name = {}
            for m in self.all_members(itf):
                key = (m.dispid, m.invkind)
                if key in by_key:
                    raise IdlError(m.line, "%s: dispid %d already used by %s" % (what, m.dispid, by_key[key].name))
                by_key[key] = m
                other = by_id.setdefault(m.dispid, m)
                if other.name.lower() != m.name.lower():
                    raise IdlError(m.line, "%s: %s and %s share dispid %d" % (what, other.name, m.name, m.dispid))
                other = by_name.setdefault(m.name.lower(), m)
                if other.dispid != m.dispid:
                    raise IdlError(m.line, "%s: %s has dispids %d and %d" % (what, m.name, other.dispid, m.dispid))

    def _resolve_type(self, tr, what):
        if tr.array_of is not None:
            if tr.array_of not in SAFEARRAY_ELEMENTS:
                raise IdlError(tr.line, "%s: SAFEARRAY(%s) is not supported" % (what, tr.array_of))
            return
        if tr.base in BUILTIN_TYPES or tr.base in ("void", "HRESULT"):
            return
        if tr.base in self.enums:
            tr.target = self.enums[tr.base]
            return
        if tr.base in self.interfaces:
            tr.target = self.interfaces[tr.base]
            if tr.target.kind == "dispatch":
                raise IdlError(tr.line, "%s: dispinterface %s cannot be a parameter type" % (what, tr.base))
            return
        if tr.base in EXTERNAL_INTERFACES:
            return
        raise IdlError(tr.line, "%s: unknown type %s" % (what, tr.base))

    def _check_member(self, itf, m):
        what = "%s::%s" % (itf.name, m.name)
        _allow(m.attrs, {"id", "propget", "propput", "propputref", "helpstring", "hidden",
                         "restricted", "source", "bindable", "requestedit", "displaybind",
                         "defaultbind", "nonbrowsable"}, what)
        m.help = _help(m.attrs, what)
        dispid = m.attrs.one("id", ("number",), what)
        if dispid is None:
            if itf.kind != "interface":
                raise IdlError(m.line, "%s: id(n) missing" % what)
        else:
            if not isinstance(dispid.value, int) or not -2 ** 31 <= dispid.value < 2 ** 31:
                raise IdlError(dispid.line, "%s: bad dispid" % what)
            m.dispid = dispid.value
        self._resolve_type(m.ret, what)
        if itf.kind == "dispatch":
            if m.ret.ptr or m.ret.base not in ("void", "HRESULT") and m.ret.base not in BUILTIN_TYPES:
                raise IdlError(m.line, "%s: unsupported return type %s" % (what, m.ret.idl()))
        elif m.ret.idl() != "HRESULT":
            raise IdlError(m.line, "%s: interface members return HRESULT" % what)
        names = set()
        for idx, p in enumerate(m.params):
            pwhat = "%s(%s)" % (what, p.name)
            _allow(p.attrs, {"in", "out", "retval"}, pwhat)
            if p.name in names:
                raise IdlError(p.line, "%s: parameter name used twice" % pwhat)
            names.add(p.name)
            self._resolve_type(p.type, pwhat)
            self._check_param(p, pwhat)
            if p.is_retval and idx != len(m.params) - 1:
                raise IdlError(p.line, "%s: retval must be the last parameter" % pwhat)
        if itf.kind == "dispatch" and any(p.is_out for p in m.params):
            raise IdlError(m.line, "%s: out parameters are not supported in events" % what)
        if m.invkind == "propget":
            if not m.params or not m.params[-1].is_retval:
                raise IdlError(m.line, "%s: propget needs an [out, retval] parameter" % what)
        elif m.invkind in ("propput", "propputref"):
            if not m.params or m.params[-1].is_out or not m.params[-1].is_in:
                raise IdlError(m.line, "%s: propput needs an [in] last parameter" % what)
            if any(p.is_out for p in m.params):
                raise IdlError(m.line, "%s: propput takes no out parameter" % what)

    @staticmethod
    def _check_param(p, what):
        t = p.type
        if t.base in ("void", "HRESULT"):
            raise IdlError(p.line, "%s: %s is not a parameter type" % (what, t.base))
        if p.is_retval and not p.is_out:
            raise IdlError(p.line, "%s: retval needs out" % what)
        is_itf = t.target is not None and isinstance(t.target, Interface) or t.base in EXTERNAL_INTERFACES
        want = 1 if is_itf else 0
        if p.is_in and p.is_out:
            if t.base != "VARIANT" or t.ptr != 1:
                raise IdlError(p.line, "%s: only VARIANT* can be [in, out]" % what)
        elif p.is_out:
            if t.ptr != want + 1:
                raise IdlError(p.line, "%s: an [out] %s needs %d pointer level(s)" % (what, t.base, want + 1))
        elif t.ptr != want:
            raise IdlError(p.line, "%s: an [in] %s takes %d pointer level(s)" % (what, t.base, want))

    def _check_coclass(self, co):
        _allow(co.attrs, {"uuid", "helpstring", "noncreatable", "appobject", "control",
                          "hidden", "licensed", "aggregatable"}, co.name)
        co.guid = _guid(co.attrs, co.name, co.line)
        co.help = _help(co.attrs, co.name)
        defaults = {False: 0, True: 0}
        for kw, name, attrs, line in co.impls:
            _allow(attrs, {"default", "source", "restricted", "defaultvtable"}, "%s/%s" % (co.name, name))
            itf = self.interfaces.get(name)
            if itf is None and name not in EXTERNAL_INTERFACES:
                raise IdlError(line, "%s: unknown interface %s" % (co.name, name))
            if itf is not None and (kw == "dispinterface") != (itf.kind == "dispatch"):
                raise IdlError(line, "%s: %s is not a %s" % (co.name, name, kw))
            if attrs.has("default"):
                defaults[attrs.has("source")] += 1
        if defaults[False] > 1 or defaults[True] > 1:
            raise IdlError(co.line, "%s: more than one default interface" % co.name)

    # ---- type facts used by the writers ----

    def param_vt(self, t):
        if t.array_of is not None:
            return VT_ARRAY | SAFEARRAY_ELEMENTS[t.array_of]
        if t.base in BUILTIN_TYPES:
            return BUILTIN_TYPES[t.base][0]
        if isinstance(t.target, Enum):
            return VT_I4
        if t.base == "IUnknown":
            return VT_UNKNOWN
        return VT_DISPATCH

    def is_interface_type(self, t):
        return isinstance(t.target, Interface) or t.base in EXTERNAL_INTERFACES

    def iid_name(self, t):
        if isinstance(t.target, Interface):
            return "IID_" + t.target.name
        if t.base in EXTERNAL_INTERFACES:
            return "IID_" + t.base
        return None

    def typeflags(self, item):
        f = 0
        if isinstance(item, Interface):
            if item.kind == "dual":
                f |= TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE
            elif item.kind == "dispatch":
                f |= TYPEFLAG_FDISPATCHABLE
            elif item.attrs.has("oleautomation"):
                f |= TYPEFLAG_FOLEAUTOMATION
            if item.attrs.has("nonextensible"):
                f |= TYPEFLAG_FNONEXTENSIBLE
            if item.attrs.has("hidden"):
                f |= TYPEFLAG_FHIDDEN
        elif isinstance(item, Coclass):
            if not item.attrs.has("noncreatable"):
                f |= TYPEFLAG_FCANCREATE
            if item.attrs.has("hidden"):
                f |= TYPEFLAG_FHIDDEN
        return f


# --------------------------------------------------------------------------
# Writers

GENERATED = "Generated by typelib/gen_typelib.py from %s. Do not edit."


def _c_escape(s):
    out = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "?":
            out.append("\\?")  # no trigraphs
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif c == "\r":
            out.append("\\r")
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return "".join(out)


def _tlb_string(s):
    out = ['"']
    for c in s:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\n":
            out.append("\\n")
        elif c == "\r":
            out.append("\\r")
        elif c == "\t":
            out.append("\\t")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\x%02X" % ord(c))
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


def _u16(s):
    return 'u"%s"' % _c_escape(s)


def _comment(s):
    """One line of comment text that cannot splice the next line."""
    s = " ".join(s.split())
    return s.replace("\\", "\\x5c")


def _guid_registry(g):
    return "{%s}" % g


def _guid_initializer(g):
    h = g.replace("-", "")
    d4 = ", ".join("0x%s" % h[16 + 2 * i:18 + 2 * i].lower() for i in range(8))
    return "{0x%s, 0x%s, 0x%s, {%s}}" % (h[0:8].lower(), h[8:12].lower(), h[12:16].lower(), d4)


def _id_prefix(item):
    if isinstance(item, Coclass):
        return "CLSID_"
    return "DIID_" if item.kind == "dispatch" else "IID_"


class Writer:
    def __init__(self, model, idl_name):
        self.m = model
        self.idl_name = idl_name

    # ---- OrvaneLib.h ----

    def cpp_type(self, t):
        if t.array_of is not None:
            return "SAFEARRAY*" + "*" * t.ptr
        if t.base in BUILTIN_TYPES:
            base = BUILTIN_TYPES[t.base][1]
        else:
            base = t.base
        return base + "*" * t.ptr

    def header(self):
        m = self.m
        L = ["// " + GENERATED % self.idl_name,
             "#ifndef ORVANELIB_GENERATED_H",
             "#define ORVANELIB_GENERATED_H",
             "",
             '#include "ovplatform.h"',
             ""]
        enums = [i for i in m.items if isinstance(i, Enum)]
        if enums:
            L.append("// Enumerations. The fixed 32-bit base makes every value a caller passes a")
            L.append("// valid value of the type, as it is for the platform's 32-bit enumerations.")
            L.append("")
        for e in enums:
            if e.help:
                L.append("// " + _comment(e.help))
            L.append("typedef enum %s : LONG {" % e.name)
            for vname, value, vhelp, _ in e.values:
                if vhelp:
                    L.append("  // " + _comment(vhelp))
                L.append("  %s = %d," % (vname, value))
            L.append("} %s;" % e.name)
            L.append("")
        ids = [i for i in m.items if not isinstance(i, Enum)]
        L.append('extern "C" const IID LIBID_%s;' % m.library.name)
        for i in ids:
            kind = "CLSID" if isinstance(i, Coclass) else "IID"
            L.append('extern "C" const %s %s%s;' % (kind, _id_prefix(i), i.name))
        L.append("")
        itfs = [i for i in m.items if isinstance(i, Interface)]
        for i in itfs:
            L.append("struct %s;" % i.name)
        L.append("")
        for i in itfs:
            if i.help:
                L.append("// " + _comment(i.help))
            if i.kind == "dispatch":
                L.append("// Events interface: dispatch only; a sink answers these members through")
                L.append("// IDispatch::Invoke.")
                for mem in i.members:
                    params = ", ".join("%s %s" % (self.cpp_type(p.type), p.name) for p in mem.params)
                    L.append("//   [id(%d)] %s %s(%s)" % (mem.dispid, mem.ret.idl(), mem.name, params))
                L.append("struct %s : public IDispatch {};" % i.name)
                L.append("")
                continue
            L.append("struct %s : public %s {" % (i.name, i.base))
            previous = None
            for mem in i.members:
                # A property's get and put usually share one help text.
                if mem.help and not (previous and previous.name == mem.name and previous.help == mem.help):
                    L.append("  // " + _comment(mem.help))
                previous = mem
                params = ", ".join("%s %s" % (self.cpp_type(p.type), p.name) for p in mem.params)
                L.append("  virtual HRESULT STDMETHODCALLTYPE %s(%s) = 0;" % (mem.cpp_name(), params))
            L.append("};")
            L.append("")
        L.append("#endif  // ORVANELIB_GENERATED_H")
        return "\n".join(L) + "\n"

    # ---- OrvaneLib_i.cpp ----

    def guids(self):
        m = self.m
        L = ["// " + GENERATED % self.idl_name,
             '#include "OrvaneLib.h"',
             "",
             'extern "C" const IID LIBID_%s = %s;' % (m.library.name, _guid_initializer(m.library.guid))]
        for i in m.items:
            if isinstance(i, Enum):
                continue
            kind = "CLSID" if isinstance(i, Coclass) else "IID"
            L.append('extern "C" const %s %s%s = %s;' % (kind, _id_prefix(i), i.name, _guid_initializer(i.guid)))
        return "\n".join(L) + "\n"

    # ---- OrvaneLib_disp.h / .cpp ----

    def disp_interfaces(self):
        return [i for i in self.m.items if isinstance(i, Interface) and i.kind in ("dual", "dispatch")]

    def disp_header(self, embedded_tlb=True, extra=()):
        """embedded_tlb: declare the exported type library bytes (a Windows
        module carries its type library as a resource instead); extra: more
        declarations before the end of the header."""
        L = ["// " + GENERATED % self.idl_name,
             "//",
             "// Dispatch descriptions of the dual interfaces and events interfaces, for",
             "// OvDispInvoke and OvDispGetIDsOfNames. A dual interface's table lists the",
             "// members it inherits first; its thunks take a pointer to that interface.",
             "// Members of an events interface have no thunk: sinks implement them.",
             "#ifndef ORVANELIB_DISP_GENERATED_H",
             "#define ORVANELIB_DISP_GENERATED_H",
             "",
             '#include "OrvaneLib.h"',
             ""]
        for i in self.disp_interfaces():
            L.append("extern const ovrt::DispInterfaceInfo OvDispInfo_%s;" % i.name)
        L += ["",
              "// Every description above, in declaration order.",
              "extern const ovrt::DispInterfaceInfo* const OvDispInterfaces[];",
              "extern const UINT OvDispInterfaceCount;",
              ""]
        if embedded_tlb:
            L += ["// The type library file (the bytes of OrvaneLib.tlb, null-terminated), exported",
                  "// so that the type library can be loaded from the module itself.",
                  'extern "C" __attribute__((visibility("default"))) const char OvTypeLibResource[];',
                  'extern "C" __attribute__((visibility("default"))) const UINT OvTypeLibResourceSize;',
                  ""]
        L += list(extra)
        L.append("#endif  // ORVANELIB_DISP_GENERATED_H")
        return "\n".join(L) + "\n"

    def _thunk(self, itf, mem, fname):
        """A thunk that unpacks the coerced argument slots into the C++ call."""
        m = self.m
        pre = []
        post = []
        args = []
        for idx, p in enumerate(mem.params):
            t = p.type
            s = "s[%d]" % idx
            if p.is_in and p.is_out:
                args.append("%s.pvarVal" % s)
            elif not p.is_out:
                if t.array_of is not None:
                    args.append("%s.parray" % s)
                elif t.base in BUILTIN_TYPES:
                    field = BUILTIN_TYPES[t.base][2]
                    args.append(s if field is None else "%s.%s" % (s, field))
                elif isinstance(t.target, Enum):
                    args.append("static_cast<%s>(%s.lVal)" % (t.base, s))
                elif t.base == "IUnknown":
                    args.append("%s.punkVal" % s)
                elif t.base == "IDispatch":
                    args.append("%s.pdispVal" % s)
                else:
                    args.append("static_cast<%s*>(%s.pdispVal)" % (t.base, s))
            else:
                if t.array_of is not None:
                    args.append("&%s.parray" % s)
                elif t.base in BUILTIN_TYPES:
                    field = BUILTIN_TYPES[t.base][2]
                    args.append("&" + s if field is None else "&%s.%s" % (s, field))
                elif t.base == "IUnknown":
                    args.append("&%s.punkVal" % s)
                elif t.base == "IDispatch":
                    args.append("&%s.pdispVal" % s)
                elif isinstance(t.target, Enum):
                    # The slot keeps a LONG; the method writes the enumeration.
                    pre.append("  %s v%d = static_cast<%s>(%s.lVal);" % (t.base, idx, t.base, s))
                    post.append("  %s.lVal = v%d;" % (s, idx))
                    args.append("&v%d" % idx)
                else:
                    pre.append("  %s* v%d = static_cast<%s*>(%s.pdispVal);" % (t.base, idx, t.base, s))
                    post.append("  %s.pdispVal = v%d;" % (s, idx))
                    args.append("&v%d" % idx)
        slots = "VARIANT* s" if mem.params else "VARIANT*"
        call = "static_cast<%s*>(itf)->%s(%s)" % (itf.name, mem.cpp_name(), ", ".join(args))
        L = ["HRESULT %s(void* itf, %s) {" % (fname, slots)]
        if pre:
            L += pre
            L.append("  HRESULT hr = %s;" % call)
            L += post
            L.append("  return hr;")
        else:
            L.append("  return %s;" % call)
        L.append("}")
        return L

    def disp_source(self, tlb_text=None):
        """The dispatch tables, and with tlb_text the exported type library bytes."""
        m = self.m
        invkinds = {"method": "DISPATCH_METHOD", "propget": "DISPATCH_PROPERTYGET",
                    "propput": "DISPATCH_PROPERTYPUT", "propputref": "DISPATCH_PROPERTYPUTREF"}
        vt_names = {VT_I2: "VT_I2", VT_I4: "VT_I4", VT_R8: "VT_R8", VT_DATE: "VT_DATE", VT_BSTR: "VT_BSTR",
                    VT_DISPATCH: "VT_DISPATCH", VT_BOOL: "VT_BOOL", VT_VARIANT: "VT_VARIANT",
                    VT_UNKNOWN: "VT_UNKNOWN", VT_ARRAY | VT_UI1: "VT_ARRAY | VT_UI1"}
        L = ["// " + GENERATED % self.idl_name,
             '#include "OrvaneLib_disp.h"',
             "",
             "// Enumerations travel as VT_I4 and are written back through a LONG.",
             ]
        for e in [i for i in m.items if isinstance(i, Enum)]:
            L.append('static_assert(sizeof(%s) == sizeof(LONG), "%s is 32-bit");' % (e.name, e.name))
        L += ["", "namespace {", ""]
        infos = []
        for itf in self.disp_interfaces():
            members = m.all_members(itf) if itf.kind == "dual" else itf.members
            rows = []
            for mem in members:
                tag = "%s_%s" % (itf.name, mem.cpp_name())
                params_name = "nullptr"
                if mem.params:
                    params_name = "Params_" + tag
                    L.append("const ovrt::DispParamInfo %s[] = {" % params_name)
                    for p in mem.params:
                        flags = []
                        if p.is_in:
                            flags.append("ovrt::DISP_PARAM_IN")
                        if p.is_out:
                            flags.append("ovrt::DISP_PARAM_OUT")
                        if p.is_retval:
                            flags.append("ovrt::DISP_PARAM_RETVAL")
                        iid = m.iid_name(p.type)
                        L.append("    {%s, %s, %s, %s}," % (_u16(p.name), vt_names[m.param_vt(p.type)],
                                                            " | ".join(flags), "&" + iid if iid else "nullptr"))
                    L.append("};")
                thunk = "nullptr"
                if itf.kind == "dual":
                    thunk = "Thunk_" + tag
                    L += self._thunk(itf, mem, thunk)
                L.append("")
                rows.append("    {%s, %d, %s, %d, %s, %s}," % (_u16(mem.name), mem.dispid, invkinds[mem.invkind],
                                                               len(mem.params), params_name, thunk))
            members_name = "nullptr"
            if rows:
                members_name = "Members_" + itf.name
                L.append("const ovrt::DispMemberInfo %s[] = {" % members_name)
                L += rows
                L.append("};")
                L.append("")
            infos.append((itf, members_name, len(rows)))
        L += ["}  // namespace", ""]
        for itf, members_name, count in infos:
            L.append("const ovrt::DispInterfaceInfo OvDispInfo_%s = {&%s%s, %s, %s, %d};" % (
                itf.name, _id_prefix(itf), itf.name, _u16(itf.name), members_name, count))
        L.append("")
        L.append("const ovrt::DispInterfaceInfo* const OvDispInterfaces[] = {")
        for itf, _, _ in infos:
            L.append("    &OvDispInfo_%s," % itf.name)
        L.append("};")
        L.append("const UINT OvDispInterfaceCount = %d;" % len(infos))
        if tlb_text is None:
            return "\n".join(L) + "\n"
        L.append("")
        L.append('extern "C" __attribute__((visibility("default"))) const char OvTypeLibResource[] =')
        lines = tlb_text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        for idx, line in enumerate(lines):
            end = ";" if idx == len(lines) - 1 else ""
            L.append('    "%s\\n"%s' % (_c_escape(line), end))
        L.append('extern "C" __attribute__((visibility("default"))) const UINT OvTypeLibResourceSize = %d;'
                 % len(tlb_text.encode("utf-8")))
        return "\n".join(L) + "\n"

    # ---- OrvaneLib.tlb ----

    def tlb(self):
        m = self.m
        lib = m.library
        L = ["OVTLB 1",
             "library %s %s %d %d %d 3 0 %s" % (lib.name, _guid_registry(lib.guid), lib.major, lib.minor,
                                                lib.lcid, _tlb_string(lib.help))]
        for item in m.tlb_items:
            if isinstance(item, Enum):
                guid = _guid_registry(item.guid) if item.guid else "-"
                L.append("enum %s %s %d %s" % (item.name, guid, len(item.values), _tlb_string(item.help)))
                for vname, value, vhelp, _ in item.values:
                    L.append("  value %s %d %s" % (vname, value, _tlb_string(vhelp)))
            elif isinstance(item, Interface):
                L.append("interface %s %s %s %s %d %d %d %s" % (
                    item.name, _guid_registry(item.guid), item.kind, item.base, m.typeflags(item),
                    item.nslots, len(item.members), _tlb_string(item.help)))
                for mem in item.members:
                    ret = VT_HRESULT if mem.ret.base == "HRESULT" else (
                        VT_VOID if mem.ret.base == "void" else m.param_vt(mem.ret))
                    result = VT_VOID
                    if mem.params and mem.params[-1].is_retval:
                        result = m.param_vt(mem.params[-1].type)
                    L.append("  member %s %d %s %d %d %d %d %s" % (
                        mem.name, mem.dispid if mem.dispid is not None else -1, mem.invkind, mem.slot,
                        ret, result, len(mem.params), _tlb_string(mem.help)))
                    for p in mem.params:
                        flags = ",".join(f for f, on in (("in", p.is_in), ("out", p.is_out),
                                                         ("retval", p.is_retval)) if on)
                        t = p.type
                        typename = t.target.name if t.target is not None else (
                            t.base if t.base in EXTERNAL_INTERFACES else "-")
                        iid = "-"
                        if isinstance(t.target, Interface):
                            iid = _guid_registry(t.target.guid)
                        elif t.base == "IUnknown":
                            iid = "{00000000-0000-0000-C000-000000000046}"
                        elif t.base == "IDispatch":
                            iid = "{00020400-0000-0000-C000-000000000046}"
                        L.append("    param %s %d %s %s %d %s" % (p.name, m.param_vt(t), flags, typename,
                                                                   t.ptr, iid))
            else:
                L.append("coclass %s %s %d %d %s" % (item.name, _guid_registry(item.guid), m.typeflags(item),
                                                     len(item.impls), _tlb_string(item.help)))
                for _, iname, iattrs, _ in item.impls:
                    flags = ",".join(f for f in ("default", "source") if iattrs.has(f)) or "-"
                    L.append("  impl %s %s" % (iname, flags))
        L.append("end")
        return "\n".join(L) + "\n"


def write_if_changed(path, text):
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)
    return True


def documentation_outputs(text, model, idl_name, catalogue_path):
    """The outputs for readers rather than compilers: the API reference and
    the Python client's enumerations and type stubs (emitters of their own,
    in idl_docs, gen_reference and gen_pyclient beside this file)."""
    here = os.path.dirname(os.path.abspath(__file__))
    if here not in sys.path:
        sys.path.insert(0, here)
    import gen_pyclient
    import gen_reference
    import idl_docs
    catalogue = idl_docs.read_catalogue(catalogue_path) if catalogue_path else None
    docs = idl_docs.read(text, model, catalogue, IdlError)
    return {
        "reference.md": gen_reference.emit_reference(model, docs, catalogue, idl_name),
        "orvane_enums.py": gen_pyclient.emit_enums(model),
        "orvane_typelib.pyi": gen_pyclient.emit_stubs(model, docs),
    }


def generate(idl_path, outdir, catalogue_path=None):
    with open(idl_path, encoding="utf-8") as f:
        text = f.read()
    tokens = Preprocessor().run(text)
    items, library = Parser(tokens).parse()
    model = Model(items, library)
    w = Writer(model, os.path.basename(idl_path))
    tlb = w.tlb()
    outputs = {
        "OrvaneLib.h": w.header(),
        "OrvaneLib_i.cpp": w.guids(),
        "OrvaneLib_disp.h": w.disp_header(),
        "OrvaneLib_disp.cpp": w.disp_source(tlb),
        "OrvaneLib.tlb": tlb,
    }
    outputs.update(documentation_outputs(text, model, os.path.basename(idl_path), catalogue_path))
    os.makedirs(outdir, exist_ok=True)
    for name, content in outputs.items():
        write_if_changed(os.path.join(outdir, name), content)


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: gen_typelib.py <idl> <outdir> [<message catalogue source>]\n")
        return 2
    try:
        generate(argv[1], argv[2], argv[3] if len(argv) == 4 else None)
    except IdlError as e:
        sys.stderr.write("%s:%d: error: %s\n" % (argv[1], e.line, e.message))
        return 1
    except OSError as e:
        sys.stderr.write("gen_typelib.py: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
