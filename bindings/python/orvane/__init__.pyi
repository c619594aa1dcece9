# Type stubs of the orvane package: the client's own API here, the type
# library's interfaces and enumerations in _typelib.pyi and _enums.py (both
# generated from the IDL).
import datetime
import os
from typing import Any, Callable, Iterable, Sequence

from ._enums import *
from ._typelib import *
from ._typelib import Dispatch as Dispatch

VT_EMPTY: int
VT_NULL: int
VT_I2: int
VT_I4: int
VT_R4: int
VT_R8: int
VT_CY: int
VT_DATE: int
VT_BSTR: int
VT_DISPATCH: int
VT_ERROR: int
VT_BOOL: int
VT_VARIANT: int
VT_UNKNOWN: int
VT_I1: int
VT_UI1: int
VT_UI2: int
VT_UI4: int
VT_I8: int
VT_UI8: int
VT_INT: int
VT_UINT: int
VT_ARRAY: int
VT_BYREF: int


class ComError(Exception):
    hresult: int
    description: str | None
    source: str | None
    argerr: int | None
    def __init__(self, hresult: int, description: str | None = ..., source: str | None = ...,
                 argerr: int | None = ...) -> None: ...


class UnknownNameError(ComError, AttributeError): ...


NullString: str


class ByteArray(bytes):
    lbound: int
    def __new__(cls, data: bytes = ..., lbound: int = ...) -> ByteArray: ...
    @property
    def ubound(self) -> int: ...


class Array(list[Any]):
    vartype: int
    lbound: int
    def __init__(self, values: Iterable[Any] = ..., vartype: int = ..., lbound: int = ...) -> None: ...
    @property
    def ubound(self) -> int: ...


class ByRef:
    value: Any
    def __init__(self, value: Any = ...) -> None: ...


class Connection:
    def disconnect(self) -> None: ...


def array(values: Sequence[Any], vartype: int, lbound: int = ...) -> Array: ...
def byref(value: Any = ...) -> ByRef: ...
def connect(obj: Dispatch, sink: object | Callable[..., Any], iid: str | None = ...) -> Connection: ...
def register(path: str | os.PathLike[str], *args: Any, **kwargs: Any) -> Any: ...
def unregister(path: str | os.PathLike[str], *args: Any, **kwargs: Any) -> Any: ...
def CoFreeUnusedLibraries() -> None: ...
def CLSIDFromProgID(progid: str) -> str: ...
def ProgIDFromCLSID(clsid: str) -> str: ...
