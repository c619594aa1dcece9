"""OrvaneLib_disp.h and OrvaneLib_disp.cpp: the dispatch descriptions of the
dual and events interfaces, one thunk per dual member, and on request the
type library text as exported bytes."""

from .nodes import (BUILTIN_TYPES, VT_ARRAY, VT_BOOL, VT_BSTR, VT_DATE, VT_DISPATCH, VT_I2, VT_I4, VT_R8, VT_UI1,
                    VT_UNKNOWN, VT_VARIANT, Enum, Interface)
from .text import GENERATED, c_escape, id_prefix, u16


def disp_interfaces(model):
    return [i for i in model.items if isinstance(i, Interface) and i.kind in ("dual", "dispatch")]


def header(model, idl_name, embedded_tlb=True, extra=()):
    """embedded_tlb: declare the exported type library bytes (a Windows
    module carries its type library as a resource instead); extra: more
    declarations before the end of the header."""
    L = ["// " + GENERATED % idl_name,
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
    for i in disp_interfaces(model):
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


def _thunk(model, itf, mem, fname):
    """A thunk that unpacks the coerced argument slots into the C++ call."""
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


def source(model, idl_name, tlb_text=None):
    """The dispatch tables, and with tlb_text the exported type library bytes."""
    m = model
    invkinds = {"method": "DISPATCH_METHOD", "propget": "DISPATCH_PROPERTYGET",
                "propput": "DISPATCH_PROPERTYPUT", "propputref": "DISPATCH_PROPERTYPUTREF"}
    vt_names = {VT_I2: "VT_I2", VT_I4: "VT_I4", VT_R8: "VT_R8", VT_DATE: "VT_DATE", VT_BSTR: "VT_BSTR",
                VT_DISPATCH: "VT_DISPATCH", VT_BOOL: "VT_BOOL", VT_VARIANT: "VT_VARIANT",
                VT_UNKNOWN: "VT_UNKNOWN", VT_ARRAY | VT_UI1: "VT_ARRAY | VT_UI1"}
    L = ["// " + GENERATED % idl_name,
         '#include "OrvaneLib_disp.h"',
         "",
         "// Enumerations travel as VT_I4 and are written back through a LONG.",
         ]
    for e in [i for i in m.items if isinstance(i, Enum)]:
        L.append('static_assert(sizeof(%s) == sizeof(LONG), "%s is 32-bit");' % (e.name, e.name))
    L += ["", "namespace {", ""]
    infos = []
    for itf in disp_interfaces(model):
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
                    L.append("    {%s, %s, %s, %s}," % (u16(p.name), vt_names[m.param_vt(p.type)],
                                                        " | ".join(flags), "&" + iid if iid else "nullptr"))
                L.append("};")
            thunk = "nullptr"
            if itf.kind == "dual":
                thunk = "Thunk_" + tag
                L += _thunk(model, itf, mem, thunk)
            L.append("")
            rows.append("    {%s, %d, %s, %d, %s, %s}," % (u16(mem.name), mem.dispid, invkinds[mem.invkind],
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
            itf.name, id_prefix(itf), itf.name, u16(itf.name), members_name, count))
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
        L.append('    "%s\\n"%s' % (c_escape(line), end))
    L.append('extern "C" __attribute__((visibility("default"))) const UINT OvTypeLibResourceSize = %d;'
             % len(tlb_text.encode("utf-8")))
    return "\n".join(L) + "\n"

# ---- OrvaneLib.tlb ----
