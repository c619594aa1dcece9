"""The IDL parser: tokens in, declarations out (in declaration order, and the
library block). What the declarations mean is checked by model.Model."""

from .errors import IdlError
from .lexer import Token
from .nodes import Attrs, Coclass, Enum, Interface, Library, Member, Param, TypeRef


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
