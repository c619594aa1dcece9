r"""OrvaneLib.tlb: the type library, in a text format of the project's own,
which the runtime's LoadTypeLib reads.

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

from .nodes import EXTERNAL_INTERFACES, VT_HRESULT, VT_VOID, Enum, Interface
from .text import guid_registry, tlb_string


def emit(model):
    m = model
    lib = m.library
    L = ["OVTLB 1",
         "library %s %s %d %d %d 3 0 %s" % (lib.name, guid_registry(lib.guid), lib.major, lib.minor,
                                            lib.lcid, tlb_string(lib.help))]
    for item in m.tlb_items:
        if isinstance(item, Enum):
            guid = guid_registry(item.guid) if item.guid else "-"
            L.append("enum %s %s %d %s" % (item.name, guid, len(item.values), tlb_string(item.help)))
            for vname, value, vhelp, _ in item.values:
                L.append("  value %s %d %s" % (vname, value, tlb_string(vhelp)))
        elif isinstance(item, Interface):
            L.append("interface %s %s %s %s %d %d %d %s" % (
                item.name, guid_registry(item.guid), item.kind, item.base, m.typeflags(item),
                item.nslots, len(item.members), tlb_string(item.help)))
            for mem in item.members:
                ret = VT_HRESULT if mem.ret.base == "HRESULT" else (
                    VT_VOID if mem.ret.base == "void" else m.param_vt(mem.ret))
                result = VT_VOID
                if mem.params and mem.params[-1].is_retval:
                    result = m.param_vt(mem.params[-1].type)
                L.append("  member %s %d %s %d %d %d %d %s" % (
                    mem.name, mem.dispid if mem.dispid is not None else -1, mem.invkind, mem.slot,
                    ret, result, len(mem.params), tlb_string(mem.help)))
                for p in mem.params:
                    flags = ",".join(f for f, on in (("in", p.is_in), ("out", p.is_out),
                                                     ("retval", p.is_retval)) if on)
                    t = p.type
                    typename = t.target.name if t.target is not None else (
                        t.base if t.base in EXTERNAL_INTERFACES else "-")
                    iid = "-"
                    if isinstance(t.target, Interface):
                        iid = guid_registry(t.target.guid)
                    elif t.base == "IUnknown":
                        iid = "{00000000-0000-0000-C000-000000000046}"
                    elif t.base == "IDispatch":
                        iid = "{00020400-0000-0000-C000-000000000046}"
                    L.append("    param %s %d %s %s %d %s" % (p.name, m.param_vt(t), flags, typename,
                                                               t.ptr, iid))
        else:
            L.append("coclass %s %s %d %d %s" % (item.name, guid_registry(item.guid), m.typeflags(item),
                                                 len(item.impls), tlb_string(item.help)))
            for _, iname, iattrs, _ in item.impls:
                flags = ",".join(f for f in ("default", "source") if iattrs.has(f)) or "-"
                L.append("  impl %s %s" % (iname, flags))
    L.append("end")
    return "\n".join(L) + "\n"
