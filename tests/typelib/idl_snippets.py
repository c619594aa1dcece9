"""Small IDL sources for the tests: a library block around the given
declarations, parsed with the package; and a way to compile and run what
the emitters write."""

import os
import subprocess
import textwrap

import gen_typelib
import ovidl

LIBID = "11111111-2222-3333-4444-555555555555"


def library(body, before=""):
    """The text of an IDL with body inside its library block."""
    return textwrap.dedent(before) + textwrap.dedent("""\
        [uuid(%s), version(1.0), helpstring("Test library")]
        library TestLib
        {
        """ % LIBID) + textwrap.indent(textwrap.dedent(body), "    ") + "};\n"


def parse(text):
    return ovidl.Idl(text, "test.idl")


def assert_idl_error(test, call, line, words):
    """call() raises IdlError for line with a message holding words."""
    with test.assertRaises(ovidl.IdlError) as caught:
        call()
    test.assertEqual(caught.exception.line, line, caught.exception.message)
    test.assertIn(words, caught.exception.message)


# A dual interface deriving from another, an enumeration and an events
# interface: enough for every emitter.
BASIC = library("""\
    typedef [uuid(AAAAAAAA-0000-0000-0000-000000000001), helpstring("Colours")]
    enum COLOUR {
        [helpstring("Red")] COLOUR_RED = 1,
        COLOUR_GREEN,
        COLOUR_BLUE = 0x10
    } COLOUR;

    [object, uuid(AAAAAAAA-0000-0000-0000-000000000002), dual, helpstring("Base")]
    interface IBase : IDispatch
    {
        [id(1), propget, helpstring("The name")] HRESULT Name([out, retval] BSTR* value);
        [id(1), propput, helpstring("The name")] HRESULT Name([in] BSTR value);
    };

    [object, uuid(AAAAAAAA-0000-0000-0000-000000000003), dual, helpstring("Derived \\"quoted\\"")]
    interface IDerived : IBase
    {
        /// colour: what to paint with
        /// returns: the thing painted,
        ///   or its base
        [id(2)] HRESULT Paint([in] COLOUR colour, [in] SAFEARRAY(unsigned char) data,
                              [out] COLOUR* previous, [out, retval] IBase** result);
        [id(3)] HRESULT Swap([in, out] VARIANT* value);
    };

    [uuid(AAAAAAAA-0000-0000-0000-000000000004)]
    dispinterface _IDerivedEvents
    {
    properties:
    methods:
        [id(1)] void Painted([in] long count);
    };

    /// script: 301
    /// threading: Both
    [uuid(AAAAAAAA-0000-0000-0000-000000000005), helpstring("Thing Class")]
    coclass Thing
    {
        [default] interface IDerived;
        [default, source] dispinterface _IDerivedEvents;
    };

    /// script: 300
    /// threading: Apartment
    [uuid(aaaaaaaa-0000-0000-0000-000000000006)]
    coclass Other
    {
        [default] interface IBase;
    };
""", before="""\
    import "oaidl.idl";
    """)


ROOT = os.environ.get("OV_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CXX = os.environ.get("OV_TEST_CXX", "c++")


def write_outputs(idl, folder):
    """Everything gen_typelib.py writes for idl, into folder."""
    for name, content in gen_typelib.outputs(idl).items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(content)


def run_program(folder, main_source, sources=(), args=()):
    """Compiles main_source with the given sources of folder against the
    runtime's headers, runs it and returns what it prints."""
    main = os.path.join(folder, "test_main.cpp")
    with open(main, "w", encoding="utf-8") as f:
        f.write(main_source)
    exe = os.path.join(folder, "test_main")
    subprocess.run([CXX, "-std=c++20", "-Wall", "-Werror", "-I" + os.path.join(ROOT, "runtime", "include"),
                    "-I" + folder, main] + [os.path.join(folder, s) for s in sources] + ["-o", exe], check=True)
    return subprocess.run([exe] + list(args), check=True, capture_output=True, text=True).stdout
