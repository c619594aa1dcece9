"""orvane: late-bound automation client for OrvaneLib objects.

Create an object by ProgID or by CLSID text and call it the way a script
host does::

    import orvane
    h = orvane.Dispatch("Orvane.ov_c_Hash")
    print(h.HashString(1, "abc"))

Attribute access resolves the member by name (IDispatch::GetIDsOfNames,
cached per object) and calls IDispatch::Invoke; calls to the library's own
objects with plain int, str and bytes arguments take a shorter path to the
same member, with the same results and errors. Reading a property returns
its value; reading a method returns a callable; assigning puts a property.
The object's type information tells which members are properties and which
parameters are [out]: [out] parameters the caller leaves out are passed as
fresh by-reference variants and come back after the return value, e.g.
``critical, name, value = cert.ExtGetAt(0)``. A call with one result
returns it alone.

Values, Python to automation:
  str -> BSTR; None and NullString -> a null BSTR (VT_EMPTY for parameters
  declared as numbers, booleans, dates or objects); bool -> VT_BOOL;
  int -> VT_I4, or VT_I8 when it does not fit; float -> VT_R8;
  datetime.datetime / datetime.date -> VT_DATE; bytes, bytearray,
  memoryview -> VT_ARRAY|VT_UI1 with lower bound 0 (a ByteArray keeps its
  own lower bound); a sequence of str -> VT_ARRAY|VT_BSTR; any other list or
  tuple -> VT_ARRAY|VT_VARIANT; array(values, vartype, lbound) -> a typed
  array; byref(value) -> VT_BYREF|VT_VARIANT whose result is read back into
  .value (byref(None) refers to an empty variant); Dispatch -> VT_DISPATCH.

Automation to Python:
  VT_EMPTY, VT_NULL -> None; BSTR -> str, where a null BSTR is NullString
  (a str equal to "", distinguishable with ``is orvane.NullString``);
  integers -> int; VT_R4, VT_R8, VT_CY -> float; VT_BOOL -> bool;
  VT_DATE -> datetime.datetime (to the millisecond); VT_DISPATCH -> Dispatch (a null one -> None);
  VT_ARRAY|VT_UI1 -> ByteArray (bytes with .lbound); other arrays -> Array
  (a list with .lbound and .vartype; nested for more dimensions).

A failing call raises ComError with .hresult (unsigned), .description and
.source from the callee's error information. An unknown member name raises
UnknownNameError, which is both a ComError and an AttributeError.

Events: ``conn = orvane.connect(obj, sink)`` connects sink to the object's
connection point; sink is an object with methods named as the events
(``KeyGenerationProgress(self, step)``) or a callable that receives every
event's arguments. Events arrive on the thread that made the call that
fires them. ``conn.disconnect()`` ends the connection; dropping conn without
it leaves the sink connected until the object goes away.

Calls that carry 64 KiB or more of strings and byte arrays, or that are
known to take long (key and parameter generation, file and stream methods,
PKCS#12, private-key operations, imports and exports), release the GIL while
the object works, so other Python threads run meanwhile; short calls keep
it, which is faster from several threads. While any event sink exists,
every call releases it. Byte arguments (bytes, bytearray, contiguous
memoryview, ByteArray) are lent to the call, not copied: the object only
reads them, and a bytearray cannot be resized meanwhile.

From the type library (registered with the classes):
  help(obj.Member) and inspect.signature(obj.Member) give a member's help
  string and parameters; dir(obj) lists its members (tab completion).
  Keyword arguments take the IDL's parameter names, e.g.
  ``h.HashString(algorithm=orvane.HashAlgorithm.SHA1, message="abc")``; they
  are passed as named arguments. A name the member does not have, or a
  parameter given twice, raises TypeError before the call.
  The enumerations are IntEnum classes (orvane.HashAlgorithm.SHA1,
  orvane.CipherAlgorithm.DES3_CBC, ...), accepted wherever the number is; a
  member whose result is an enumeration returns its member (a value the
  enumeration does not list stays an int).
  String parameters take os.PathLike objects (pathlib.Path) as their text.
  A datetime with a time zone is passed as its UTC time; a naive datetime
  is passed as it stands (the library reads certificate times as UTC).
  Type stubs (orvane/_typelib.pyi) give editors and type checkers every
  interface, with Dispatch("Orvane.<class>") typed by ProgID.
"""

import os

from . import _orvane
from ._enums import *  # noqa: F401,F403 (the type library's enumerations)
from . import _enums

for _name in _enums.__all__:
    getattr(_enums, _name).__module__ = __name__  # shown and pickled as orvane.<name>
del _name

__all__ = [
    "Array", "ByteArray", "ByRef", "ComError", "Connection", "Dispatch", "NullString",
    "UnknownNameError", "array", "byref", "connect", "register", "unregister",
    "CoFreeUnusedLibraries", "CLSIDFromProgID", "ProgIDFromCLSID",
] + list(_enums.__all__)

# Variant type tags, for array().
VT_EMPTY = 0
VT_NULL = 1
VT_I2 = 2
VT_I4 = 3
VT_R4 = 4
VT_R8 = 5
VT_CY = 6
VT_DATE = 7
VT_BSTR = 8
VT_DISPATCH = 9
VT_ERROR = 10
VT_BOOL = 11
VT_VARIANT = 12
VT_UNKNOWN = 13
VT_I1 = 16
VT_UI1 = 17
VT_UI2 = 18
VT_UI4 = 19
VT_I8 = 20
VT_UI8 = 21
VT_INT = 22
VT_UINT = 23
VT_ARRAY = 0x2000
VT_BYREF = 0x4000


class ComError(Exception):
    """A failed automation call.

    hresult is the status as an unsigned 32-bit number; description and
    source come from the callee's error information (None when it gave
    none); argerr is the position of the offending argument, counted from 0
    in declaration order, when the call reported one.
    """

    def __init__(self, hresult, description=None, source=None, argerr=None):
        super().__init__(hresult, description, source)
        self.hresult = hresult & 0xFFFFFFFF
        self.description = description
        self.source = source
        self.argerr = argerr

    def __str__(self):
        text = "0x%08X" % self.hresult
        if self.description:
            text += ": " + self.description.strip()
        if self.source:
            text += " [" + self.source + "]"
        if self.argerr is not None:
            text += " (argument %d)" % self.argerr
        return text


class UnknownNameError(ComError, AttributeError):
    """The object has no member of the name asked for."""


class _NullString(str):
    """The null BSTR: equal to "" but a distinct object."""

    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls, "")
        return cls._instance

    def __repr__(self):
        return "orvane.NullString"

    def __reduce__(self):
        return (_NullString, ())


NullString = _NullString()


class ByteArray(bytes):
    """Bytes that came from (or go to) a byte array with a lower bound.

    bytes(b) gives the plain bytes; b.lbound is the first index of the
    array (the library's ArrayStartIndex for arrays it creates).
    """

    def __new__(cls, data=b"", lbound=0):
        self = super().__new__(cls, data)
        self.lbound = int(lbound)
        return self

    @property
    def ubound(self):
        return self.lbound + len(self) - 1

    def __repr__(self):
        return "orvane.ByteArray(%s, lbound=%d)" % (bytes.__repr__(self), self.lbound)


class Array(list):
    """A one-dimensional array: its elements, their vartype and its lower bound."""

    def __init__(self, values=(), vartype=VT_VARIANT, lbound=0):
        super().__init__(values)
        self.vartype = int(vartype)
        self.lbound = int(lbound)

    @property
    def ubound(self):
        return self.lbound + len(self) - 1

    def __repr__(self):
        return "orvane.Array(%s, vartype=%d, lbound=%d)" % (list.__repr__(self), self.vartype, self.lbound)


def array(values, vartype, lbound=0):
    """A typed input array: elements converted to vartype (VT_I2, VT_I4,
    VT_R8, VT_UI1, VT_BSTR, VT_VARIANT, ...), first index lbound."""
    return Array(values, vartype, lbound)


class ByRef:
    """An argument passed by reference (VT_BYREF|VT_VARIANT); after the call
    .value holds what the callee left in it."""

    __slots__ = ("value",)

    def __init__(self, value=None):
        self.value = value

    def __repr__(self):
        return "orvane.byref(%r)" % (self.value,)


def byref(value=None):
    """Wraps value for passing by reference; read the result from .value."""
    return ByRef(value)


# --- Events -----------------------------------------------------------------------

def _typelib_text(path):
    """The type library text at path: a .tlb file, or a module carrying it."""
    if not path:
        return None
    if path.lower().endswith(".tlb"):
        with open(path, encoding="utf-8") as f:
            return f.read()
    text = _orvane._module_typelib(path)
    if text is None:
        beside = path.rsplit(".", 1)[0] + ".tlb"
        if os.path.exists(beside):
            with open(beside, encoding="utf-8") as f:
                return f.read()
    return text


def _event_names(iid):
    """Event names by dispid, from the type library registered for the
    events interface iid; empty when there is none."""
    itf = _typeinfo.interface(iid, _this)
    return {} if itf is None else {m.dispid: m.name for m in itf.members}


def connect(obj, sink, iid=None):
    """Connects sink to obj's connection point for iid (by default the
    object's source interface) and returns a Connection.

    sink's methods named as the events receive them (KeyGenerationProgress(step));
    a callable sink receives every event's arguments. Keep the Connection
    to disconnect() later. A sink that is not callable and has none of the
    events' methods is refused with TypeError, which names the events.
    """
    if iid is None:
        iid = _orvane._source_iid(obj)
    names = _event_names(iid)
    if names and not callable(sink) and not any(callable(getattr(sink, n, None)) for n in names.values()):
        raise TypeError("the sink has none of the methods of the events interface %s: %s" % (
            iid, ", ".join(sorted(set(names.values())))))
    return _orvane._advise(obj, iid, sink, names)


_orvane._setup(ComError, UnknownNameError, NullString, ByteArray, Array, ByRef)

from . import _typeinfo  # noqa: E402 (reads the registry through _orvane)


def _enum_results(iid):
    return _typeinfo.enum_results(iid, _this)


def _describe(obj, name):
    iid = _orvane._type_iid(obj)
    return _typeinfo.describe(iid, name, _this) if iid else (None, None)


import sys as _sys  # noqa: E402
_this = _sys.modules[__name__]
_orvane._set_hooks(_enum_results, _describe)

Dispatch = _orvane.Dispatch
Connection = _orvane.Connection


def register(module_path):
    """Loads the module and calls its DllRegisterServer; raises ComError on
    failure. A relative path is made absolute first, against the current
    directory, so that the registration works from anywhere."""
    return _orvane.register(os.path.abspath(os.fspath(module_path)))


unregister = _orvane.unregister
CoFreeUnusedLibraries = _orvane.CoFreeUnusedLibraries
CLSIDFromProgID = _orvane.CLSIDFromProgID
ProgIDFromCLSID = _orvane.ProgIDFromCLSID
