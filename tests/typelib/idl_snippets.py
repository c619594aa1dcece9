"""Small IDL sources for the tests: a library block around the given
declarations, parsed with the package."""

import textwrap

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
