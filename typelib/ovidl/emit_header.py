"""OrvaneLib.h and OrvaneLib_i.cpp: the enumerations, the interface ids and
the C++ interface structs in vtable order, and the GUID definitions."""

from .nodes import BUILTIN_TYPES, Coclass, Enum, Interface
from .text import GENERATED, comment, guid_initializer, id_prefix


def cpp_type(t):
    if t.array_of is not None:
        return "SAFEARRAY*" + "*" * t.ptr
    if t.base in BUILTIN_TYPES:
        base = BUILTIN_TYPES[t.base][1]
    else:
        base = t.base
    return base + "*" * t.ptr


def header(model, idl_name):
    m = model
    L = ["// " + GENERATED % idl_name,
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
            L.append("// " + comment(e.help))
        L.append("typedef enum %s : LONG {" % e.name)
        for vname, value, vhelp, _ in e.values:
            if vhelp:
                L.append("  // " + comment(vhelp))
            L.append("  %s = %d," % (vname, value))
        L.append("} %s;" % e.name)
        L.append("")
    ids = [i for i in m.items if not isinstance(i, Enum)]
    L.append('extern "C" const IID LIBID_%s;' % m.library.name)
    for i in ids:
        kind = "CLSID" if isinstance(i, Coclass) else "IID"
        L.append('extern "C" const %s %s%s;' % (kind, id_prefix(i), i.name))
    L.append("")
    itfs = [i for i in m.items if isinstance(i, Interface)]
    for i in itfs:
        L.append("struct %s;" % i.name)
    L.append("")
    for i in itfs:
        if i.help:
            L.append("// " + comment(i.help))
        if i.kind == "dispatch":
            L.append("// Events interface: dispatch only; a sink answers these members through")
            L.append("// IDispatch::Invoke.")
            for mem in i.members:
                params = ", ".join("%s %s" % (cpp_type(p.type), p.name) for p in mem.params)
                L.append("//   [id(%d)] %s %s(%s)" % (mem.dispid, mem.ret.idl(), mem.name, params))
            L.append("struct %s : public IDispatch {};" % i.name)
            L.append("")
            continue
        L.append("struct %s : public %s {" % (i.name, i.base))
        previous = None
        for mem in i.members:
            # A property's get and put usually share one help text.
            if mem.help and not (previous and previous.name == mem.name and previous.help == mem.help):
                L.append("  // " + comment(mem.help))
            previous = mem
            params = ", ".join("%s %s" % (cpp_type(p.type), p.name) for p in mem.params)
            L.append("  virtual HRESULT STDMETHODCALLTYPE %s(%s) = 0;" % (mem.cpp_name(), params))
        L.append("};")
        L.append("")
    L.append("#endif  // ORVANELIB_GENERATED_H")
    return "\n".join(L) + "\n"

# ---- OrvaneLib_i.cpp ----


def guids(model, idl_name):
    m = model
    L = ["// " + GENERATED % idl_name,
         '#include "OrvaneLib.h"',
         "",
         'extern "C" const IID LIBID_%s = %s;' % (m.library.name, guid_initializer(m.library.guid))]
    for i in m.items:
        if isinstance(i, Enum):
            continue
        kind = "CLSID" if isinstance(i, Coclass) else "IID"
        L.append('extern "C" const %s %s%s = %s;' % (kind, id_prefix(i), i.name, guid_initializer(i.guid)))
    return "\n".join(L) + "\n"

# ---- OrvaneLib_disp.h / .cpp ----
