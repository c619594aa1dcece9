"""The Python client's part of the type library: the enumerations as IntEnum
classes (a module the orvane package imports) and type stubs (.pyi) for
every interface, so that editors and type checkers know every member.

Both are written from the parsed IDL (model.Model) and the doc
comments (docs); nothing here knows a particular interface.
"""

from . import classes

# Words kept in capitals when an enumeration's name becomes a class name.
_ACRONYMS = {"RSA", "DSA", "DH", "DER", "PEM", "UTC"}
_PREFIX = "ORVANE_"


def enum_class_name(enum):
    """ORVANE_HASH_ALGORITHM -> HashAlgorithm, ORVANE_RSA_KEY_GEN_EVENT -> RSAKeyGenEvent."""
    name = enum.name[len(_PREFIX):] if enum.name.startswith(_PREFIX) else enum.name
    return "".join(w if w in _ACRONYMS else w.capitalize() for w in name.split("_") if w)


def enum_member_names(enum):
    """[(python name, IDL name, value, help)]: the enumeration's name (or the
    common ORVANE_ prefix) taken off each value's name; a name that would
    start with a digit keeps the last word of what was taken off
    (ORVANE_RSA_KEY_EXPONENT_3 -> EXPONENT_3)."""
    out = []
    for vname, value, help_, _ in enum.values:
        for prefix in (enum.name + "_", _PREFIX):
            if vname.startswith(prefix) and len(vname) > len(prefix):
                short = vname[len(prefix):]
                if short[0].isdigit():
                    short = prefix.rstrip("_").rsplit("_", 1)[-1] + "_" + short
                break
        else:
            short = vname
        out.append((short, vname, value, help_))
    return out


def _py_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _docstring(text, indent):
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = text.split("\n")
    pad = " " * indent
    if len(lines) == 1:
        # A closing quote of the text (not one escaped already) would run
        # into the string's own.
        if text.endswith('"') and (len(text) - 1 - len(text[:-1].rstrip("\\"))) % 2 == 0:
            text = text[:-1] + '\\"'
        return pad + '"""' + text + '"""'
    return pad + '"""' + lines[0] + "\n" + "\n".join((pad + l) if l else "" for l in lines[1:]) + "\n" + pad + '"""'


def emit_enums(model):
    """orvane/_enums.py: one IntEnum per enumeration of the type library."""
    L = ['"""The type library\'s enumerations (generated from %s; do not edit)."""' % "OrvaneLib.idl",
         "", "import enum", "", "__all__ = ["]
    enums = [e for e in model.tlb_items if e.__class__.__name__ == "Enum"]
    for e in enums:
        L.append("    %s," % _py_string(enum_class_name(e)))
    L += ["]", ""]
    for e in enums:
        cls = enum_class_name(e)
        L += ["", "class %s(enum.IntEnum):" % cls, _docstring("%s (%s)." % (e.help or cls, e.name), 4), ""]
        for short, _, value, _ in enum_member_names(e):
            L.append("    %s = %d" % (short, value))
        L.append("")
    L += ["", "# IDL enumeration name -> class, for the client's conversions.",
          "BY_IDL_NAME: dict[str, type[enum.IntEnum]] = {"]
    L += ["    %s: %s," % (_py_string(e.name), enum_class_name(e)) for e in enums]
    L += ["}", "", "# The type library's help string of each value, by class and member name.",
          "VALUE_HELP: dict[str, dict[str, str]] = {"]
    for e in enums:
        L.append("    %s: {" % _py_string(enum_class_name(e)))
        for short, _, _, help_ in enum_member_names(e):
            L.append("        %s: %s," % (_py_string(short), _py_string(help_)))
        L.append("    },")
    L.append("}")
    return "\n".join(L) + "\n"


_PY_IN = {"BSTR": "StrPath", "long": "int", "short": "int", "VARIANT_BOOL": "bool",
          "DATE": "datetime.datetime | datetime.date", "double": "float", "VARIANT": "Any",
          "IDispatch": "Dispatch", "IUnknown": "Dispatch"}
_PY_OUT = {"BSTR": "str", "long": "int", "short": "int", "VARIANT_BOOL": "bool",
           "DATE": "datetime.datetime", "double": "float", "VARIANT": "Any",
           "IDispatch": "Dispatch", "IUnknown": "Dispatch"}


def py_type(model, t, out):
    """The Python annotation for IDL type t, as an argument or as a result."""
    target = t.target
    if target is not None and target.__class__.__name__ == "Enum":
        name = enum_class_name(target)
        return name if out else name + " | int"
    if target is not None:
        return target.name + (" | None" if out else "")
    if t.array_of is not None:
        return "ByteArray" if out else "bytes | bytearray | memoryview"
    table = _PY_OUT if out else _PY_IN
    return table.get(t.base, "Any")


def member_signature(model, mem):
    """(parameters [(name, annotation)], result annotation) of a member as
    the client calls it: [in] parameters in order; the result is the
    [retval] followed by the [out] parameters (a tuple when there are more)."""
    params = []
    results = []
    retval = None
    for p in mem.params:
        if p.is_retval:
            retval = py_type(model, p.type, True)
        elif p.is_out and not p.is_in:
            results.append(py_type(model, p.type, True))
        else:
            params.append((p.name, py_type(model, p.type, False)))
    results = ([retval] if retval else []) + results
    if not results:
        result = "None"
    elif len(results) == 1:
        result = results[0]
    else:
        result = "tuple[%s]" % ", ".join(results)
    return params, result


def member_doc(mem, docs):
    """The docstring of a member: its help string, then its documentation."""
    parts = [mem.help or mem.name]
    if docs is not None:
        for p in mem.params:
            if p.name in docs.params:
                parts.append("%s: %s" % (p.name, docs.params[p.name]))
        if docs.returns:
            parts.append("Returns: " + docs.returns)
        if docs.errors:
            parts.append("Errors: " + ", ".join("0x%08X" % c for c in docs.errors))
    return "\n".join(parts)


def _method_stub(model, mem, docs):
    params, result = member_signature(model, mem)
    args = "".join(", %s: %s" % (n, a) for n, a in params)
    return ["    def %s(self%s) -> %s:" % (mem.name, args, result), _docstring(member_doc(mem, docs), 8), "        ..."]


def emit_stubs(model, docs):
    """orvane/_typelib.pyi: a class per interface (a Dispatch subclass with
    every member typed) and Dispatch's overloads by ProgID."""
    L = ['"""Type stubs of the OrvaneLib interfaces (generated from OrvaneLib.idl; do not edit)."""',
         "", "import datetime", "import os", "from typing import Any, Literal, overload", "",
         "from . import ByteArray", "from ._enums import *", "",
         "StrPath = str | os.PathLike[str]", "", "",
         "class Dispatch:",
         _docstring("An automation object, created by ProgID or CLSID text in braces; "
                    "its members are called late-bound.", 4)]
    coclasses = [c for c in model.tlb_items if c.__class__.__name__ == "Coclass"]
    for co in coclasses:
        default = next((n for _, n, a, _ in co.impls if a.has("default") and not a.has("source")), None)
        if default is None or default not in model.interfaces:
            continue
        names = ", ".join(_py_string(p) for p in classes.progids(co))
        L += ["    @overload", "    def __new__(cls, progid_or_clsid: Literal[%s]) -> %s: ..." % (names, default)]
    L += ["    @overload", "    def __new__(cls, progid_or_clsid: str | Dispatch) -> Dispatch: ...",
          "    def __getattr__(self, name: str) -> Any: ...",
          "    def __setattr__(self, name: str, value: Any) -> None: ...",
          "    def __dir__(self) -> list[str]: ..."]
    interfaces = [i for i in model.tlb_items if i.__class__.__name__ == "Interface" and i.kind != "dispatch"]
    for itf in interfaces:
        base = itf.base_itf.name if itf.base_itf is not None else "Dispatch"
        L += ["", "class %s(%s):" % (itf.name, base), _docstring(itf.help or itf.name, 4)]
        seen = set()
        for index, mem in enumerate(itf.members):
            d = docs.get((itf.name, index))
            if mem.invkind == "method":
                L += _method_stub(model, mem, d)
                continue
            if mem.name in seen:
                continue
            seen.add(mem.name)
            # A property: its get (or put only) gives the type.
            kinds = {m.invkind: m for m in itf.members if m.name == mem.name}
            get = kinds.get("propget")
            put = kinds.get("propput") or kinds.get("propputref")
            ins = [p for p in (get or put).params if not p.is_retval and not (p.is_out and not p.is_in)]
            if get is not None and len(ins) > 0:  # called like a method
                L += _method_stub(model, get, docs.get((itf.name, itf.members.index(get))))
                continue
            if get is not None:
                _, result = member_signature(model, get)
                L += ["    @property", "    def %s(self) -> %s:" % (mem.name, result),
                      _docstring(member_doc(get, docs.get((itf.name, itf.members.index(get)))), 8),
                      "        ..."]
            if put is not None:
                arg = py_type(model, put.params[-1].type, False)
                if get is None:
                    L += ["    @property", "    def %s(self) -> Any:" % mem.name,
                          _docstring(member_doc(put, docs.get((itf.name, itf.members.index(put)))) +
                                     "\n(write-only)", 8), "        ..."]
                L += ["    @%s.setter" % mem.name, "    def %s(self, value: %s) -> None: ..." % (mem.name, arg)]
    return "\n".join(L) + "\n"
