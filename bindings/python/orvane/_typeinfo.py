"""What the client knows of an interface beyond its dispatch table: help
strings, parameter types and enumerations, read from the type library that
the registry names for the interface (Interface\\{IID}\\TypeLib), the way
object browsers on the platform read it.

Everything is read once per type library and kept; a call pays nothing for
it. An interface whose library is not registered (or not readable) has no
entry, and its members keep their plain behaviour.
"""

import datetime
import inspect
import os

from . import _enums

VT_I2, VT_I4, VT_R8, VT_DATE, VT_BSTR, VT_DISPATCH, VT_BOOL, VT_VARIANT, VT_UNKNOWN = 2, 3, 5, 7, 8, 9, 11, 12, 13
VT_ARRAY = 0x2000


class Param:
    __slots__ = ("name", "vt", "flags", "typename")

    def __init__(self, name, vt, flags, typename):
        self.name = name
        self.vt = vt
        self.flags = set(flags.split(","))
        self.typename = None if typename == "-" else typename

    @property
    def is_retval(self):
        return "retval" in self.flags

    @property
    def out_only(self):
        return "out" in self.flags and "in" not in self.flags


class Member:
    __slots__ = ("name", "dispid", "invkind", "help", "params")

    def __init__(self, name, dispid, invkind, help_):
        self.name = name
        self.dispid = dispid
        self.invkind = invkind
        self.help = help_
        self.params = []


class Interface:
    __slots__ = ("name", "iid", "kind", "base", "help", "members")

    def __init__(self, name, iid, kind, base, help_):
        self.name = name
        self.iid = iid
        self.kind = kind
        self.base = base
        self.help = help_
        self.members = []


def _unquote(field):
    """The text of a quoted type library string ("..." with C escapes)."""
    body = field[1:-1]
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            n = body[i + 1]
            if n == "x":
                out.append(chr(int(body[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def _split(line):
    """Fields of a record; the last one may be a quoted string with blanks."""
    q = line.find('"')
    if q < 0:
        return line.split()
    return line[:q].split() + [_unquote(line[q:].rstrip())]


def parse(text):
    """{IID (upper case, braces): Interface} of a type library text."""
    interfaces = {}
    current = None
    member = None
    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            continue
        f = _split(line)
        if f[0] == "interface" and len(f) >= 9:
            current = Interface(f[1], f[2].upper(), f[3], f[4], f[8])
            interfaces[current.iid] = current
            member = None
        elif f[0] == "member" and current is not None and len(f) >= 9:
            member = Member(f[1], int(f[2]), f[3], f[8])
            current.members.append(member)
        elif f[0] == "param" and member is not None and len(f) >= 5:
            member.params.append(Param(f[1], int(f[2]), f[3], f[4]))
        elif f[0] != "param":
            current = None if f[0] != "interface" else current
            member = None
    return interfaces


# --- The registered libraries ---------------------------------------------------

_by_iid = {}      # IID -> Interface, of every library read so far
_libraries = {}   # (LIBID, version) -> True once read
_described = {}   # (IID, member name) -> (doc, signature)


def interface(iid, orvane):
    """The Interface for iid from its registered type library, or None."""
    iid = iid.upper()
    found = _by_iid.get(iid)
    if found is not None or iid in _by_iid:
        return found
    try:
        key = "Interface\\%s\\TypeLib" % iid
        libid = orvane._orvane._reg_value(key, None)
        version = orvane._orvane._reg_value(key, "Version") or "1.0"
        if libid and (libid, version) not in _libraries:
            _libraries[(libid, version)] = True
            path = orvane._orvane._reg_value("TypeLib\\%s\\%s\\0\\win64" % (libid, version), None)
            text = orvane._typelib_text(path)
            if text:
                _by_iid.update(parse(text))
    except (OSError, ValueError, UnicodeError):
        pass
    return _by_iid.setdefault(iid, None)


def _by_name(name):
    for itf in _by_iid.values():
        if itf is not None and itf.name == name:
            return itf
    return None


def members(itf):
    """Every member of itf with the inherited ones, base first."""
    chain = []
    while itf is not None:
        chain.insert(0, itf)
        itf = _by_name(itf.base)
    out = []
    for i in chain:
        out.extend(i.members)
    return out


def enum_class(typename):
    return _enums.BY_IDL_NAME.get(typename) if typename else None


_INVKIND = {"method": 1, "propget": 2, "propput": 4, "propputref": 8}


def enum_results(iid, orvane):
    """{(dispid, invoke kind): IntEnum class} of the members of iid whose
    result is an enumeration (their [retval] parameter, or a single [out])."""
    itf = interface(iid, orvane)
    out = {}
    if itf is None:
        return out
    for m in members(itf):
        ret = next((p for p in m.params if p.is_retval), None)
        cls = enum_class(ret.typename) if ret is not None else None
        if cls is not None:
            out[(m.dispid, _INVKIND.get(m.invkind, 1))] = cls
    return out


def _annotation(p, out):
    cls = enum_class(p.typename)
    if cls is not None:
        return cls
    if p.typename and p.vt in (VT_DISPATCH, VT_UNKNOWN):
        return p.typename
    vt = p.vt
    if vt == (VT_ARRAY | 17):
        return bytes
    return {VT_BSTR: str if out else "str | os.PathLike", VT_I4: int, VT_I2: int, VT_BOOL: bool,
            VT_R8: float, VT_DATE: datetime.datetime, VT_VARIANT: inspect.Parameter.empty}.get(
                vt, inspect.Parameter.empty)


def describe(iid, name, orvane):
    """(docstring, inspect.Signature) of member name of interface iid, or
    (None, None) when the type library is not at hand."""
    key = (iid.upper(), name)
    found = _described.get(key)
    if found is not None:
        return found
    itf = interface(iid, orvane)
    result = (None, None)
    if itf is not None:
        all_members = [m for m in members(itf) if m.name.lower() == name.lower()]
        callable_ = next((m for m in all_members if m.invkind == "method"), None) or next(
            (m for m in all_members if m.invkind == "propget"), None) or (all_members[0] if all_members else None)
        if callable_ is not None:
            params = []
            results = []
            for p in callable_.params:
                if p.is_retval or p.out_only:
                    results.append(_annotation(p, True))
                    continue
                params.append(inspect.Parameter(p.name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                                annotation=_annotation(p, False)))
            ret = inspect.Signature.empty
            if len(results) == 1:
                ret = results[0]
            elif results:
                ret = tuple
            elif callable_.invkind == "method":
                ret = None
            sig = inspect.Signature(params, return_annotation=ret)
            lines = [callable_.help or callable_.name]
            kinds = sorted({m.invkind for m in all_members})
            if callable_.invkind != "method":
                lines += ["", "Property (%s) of %s." % (", ".join(kinds), itf.name)]
            else:
                lines += ["", "Method of %s, dispatch id %d." % (itf.name, callable_.dispid)]
            result = ("\n".join(lines), sig)
    _described[key] = result
    return result


def fspath_text(value):
    """A path-like argument as the text a string parameter takes."""
    p = os.fspath(value)
    return os.fsdecode(p) if isinstance(p, bytes) else p
