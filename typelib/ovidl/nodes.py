"""What the parser makes of the IDL: attribute lists, type references and
the declarations (enumerations, interfaces, coclasses, the library), with
the platform's type codes and flags that the model and the emitters use."""

from .errors import IdlError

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
