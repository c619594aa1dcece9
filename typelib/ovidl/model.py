"""The checked model of an IDL: every name resolved, every rule the two
builds rely on checked (bases, dispatch ids, parameter directions and
pointer levels), slots and type flags computed; the emitters read only this."""

import re

from .errors import IdlError
from .nodes import (BUILTIN_TYPES, EXTERNAL_INTERFACES, SAFEARRAY_ELEMENTS, TYPEFLAG_FCANCREATE, TYPEFLAG_FDISPATCHABLE,
                    TYPEFLAG_FDUAL, TYPEFLAG_FHIDDEN, TYPEFLAG_FNONEXTENSIBLE, TYPEFLAG_FOLEAUTOMATION, VT_ARRAY,
                    VT_DISPATCH, VT_I4, VT_UNKNOWN, Coclass, Enum, Interface)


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
