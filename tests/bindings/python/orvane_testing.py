"""Shared setup of the Python client tests.

ctest runs every test file with ORVANE_REGISTRY naming a private registry
file, PYTHONPATH holding this build's orvane package, ORVANE_MODULE the
built library, ORVANE_TYPELIB its type library file and
ORVANE_TEST_OBJECT_MODULE the test module (OrvaneTest.Object).
"""

import os

import orvane

E_INVALIDARG = 0x80070057
DISP_E_UNKNOWNNAME = 0x80020006
DISP_E_TYPEMISMATCH = 0x80020005
DISP_E_BADPARAMCOUNT = 0x8002000E
DISP_E_MEMBERNOTFOUND = 0x80020003
REGDB_E_CLASSNOTREG = 0x80040154
CO_E_CLASSSTRING = 0x800401F3
CONNECT_E_NOCONNECTION = 0x80040200



def environment(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError("%s is not set: run the tests through ctest" % name)
    return value


def library_path():
    return environment("ORVANE_MODULE")


def test_object_path():
    return environment("ORVANE_TEST_OBJECT_MODULE")


_registered = set()


def register(path):
    """Registers a module once per process."""
    if path not in _registered:
        orvane.register(path)
        _registered.add(path)


def register_library():
    register(library_path())


def register_test_object():
    register_library()  # the events interface's type library
    register(test_object_path())


def type_library_records():
    """The records of the built type library file, as lists of fields."""
    with open(environment("ORVANE_TYPELIB"), encoding="utf-8") as f:
        return [line.split() for line in f if line.strip()]


def coclass_clsids():
    """{coclass name: CLSID text} as the type library declares them."""
    return {r[1]: r[2] for r in type_library_records() if r[0] == "coclass"}


def interface_iids():
    return {r[1]: r[2] for r in type_library_records() if r[0] == "interface"}


def mapped(path):
    """Whether the file at path is mapped into this process."""
    real = os.path.realpath(path)
    with open("/proc/self/maps", encoding="utf-8", errors="replace") as f:
        return any(line.rstrip("\n").endswith(real) for line in f)
