#!/usr/bin/env python3
"""Generated sources of the Windows build of OrvaneLib.

Usage:
  gen_windows.py sources <idl> <class_table.cpp> <outdir> <version>
  gen_windows.py check <outdir>/OrvaneLib.h <widl header>

"sources" writes into outdir (each file only when its content changes):

  OrvaneLib.h       the interface declarations, as typelib/gen_typelib.py
  OrvaneLib_i.cpp   writes them for every build (same enumerations, same
                    structs, same GUID definitions)
  OrvaneLib_disp.h  the dispatch tables, the same ones the Linux build uses
  OrvaneLib_disp.cpp  (the project's dispatcher serves IDispatch on both
                    builds), without the type library bytes that the Linux
                    module exports; and every interface's __uuidof
  <coclass>.rgs     the registry script of each class of the class table
  OrvaneLib.rc      the resources: the type library compiled by widl
                    (TYPELIB 1), the registry scripts (REGISTRY, with the
                    class table's ids) and the version information, with
                    the product's version (dotted, up to four numbers)

"check" compares the vtable of every interface in our header with the one
widl declares for the same IDL (names, order and parameter types) and fails
when they differ: ITypeInfo::Invoke calls the slots that widl's type
library records, so the two must agree slot for slot.
"""

import importlib.util
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_gen_typelib():
    path = os.path.join(HERE, "..", "typelib", "gen_typelib.py")
    found = importlib.util.spec_from_file_location("gen_typelib", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def write_if_changed(path, text):
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


# --------------------------------------------------------------------------
# The class table, read from frame/class_table.cpp so that it stays the one
# place where classes, script ids and threading models are listed.

_ROW = re.compile(r'\{\s*&CLSID_(\w+)\s*,\s*"(\w+)"\s*,\s*(\d+)\s*,\s*"(\w+)"\s*,')


def class_table(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    rows = []
    for m in _ROW.finditer(text):
        if m.group(1) != m.group(2):
            raise SystemExit("%s: CLSID_%s does not match %s" % (path, m.group(1), m.group(2)))
        rows.append((m.group(2), int(m.group(3)), m.group(4)))
    if not rows:
        raise SystemExit("%s: no class table rows found" % path)
    return rows


# --------------------------------------------------------------------------
# Registry scripts: the same text as RegistryScript() in frame/registration.cpp.

def quoted(text):
    return text.replace("'", "''")


def registry_script(coclass, clsid, libid, threading_model):
    c = quoted(coclass)
    description = c + " Class"
    independent = "Orvane." + c
    progid = independent + ".1"
    clsid = "{" + clsid.upper() + "}"
    libid = "{" + libid.upper() + "}"
    return ("HKCR\n"
            "{\n"
            "\t" + progid + " = s '" + description + "'\n"
            "\t{\n"
            "\t\tCLSID = s '" + clsid + "'\n"
            "\t}\n"
            "\t" + independent + " = s '" + description + "'\n"
            "\t{\n"
            "\t\tCLSID = s '" + clsid + "'\n"
            "\t\tCurVer = s '" + progid + "'\n"
            "\t}\n"
            "\tNoRemove CLSID\n"
            "\t{\n"
            "\t\tForceRemove " + clsid + " = s '" + description + "'\n"
            "\t\t{\n"
            "\t\t\tProgID = s '" + progid + "'\n"
            "\t\t\tVersionIndependentProgID = s '" + independent + "'\n"
            "\t\t\tForceRemove Programmable\n"
            "\t\t\tInprocServer32 = s '%MODULE%'\n"
            "\t\t\t{\n"
            "\t\t\t\tval ThreadingModel = s '" + quoted(threading_model) + "'\n"
            "\t\t\t}\n"
            "\t\t\tTypeLib = s '" + libid + "'\n"
            "\t\t}\n"
            "\t}\n"
            "}\n")


# --------------------------------------------------------------------------

def uuid_decl(name, guid):
    p = guid.split("-")
    tail = p[3] + p[4]
    b = ", ".join("0x" + tail[i:i + 2].lower() for i in range(0, 16, 2))
    return "__CRT_UUID_DECL(%s, 0x%s, 0x%s, 0x%s, %s)" % (name, p[0].lower(), p[1].lower(), p[2].lower(), b)


def disp_header(g, model, writer):
    """The dispatch tables' header, with each interface's __uuidof for the
    frame's lookup of its type description."""
    itfs = [i for i in model.items if isinstance(i, g.Interface)]
    extra = ["// The interface ids, for __uuidof."]
    extra += [uuid_decl(i.name, i.guid) for i in itfs]
    extra.append("")
    return writer.disp_header(embedded_tlb=False, extra=extra)


def resource_script(rows, version):
    """version: the product's dotted version text."""
    numbers = [int(x) for x in version.split(".")]
    if not 1 <= len(numbers) <= 4 or any(n < 0 or n > 65535 for n in numbers):
        raise SystemExit("version %r is not one to four numbers of 0 to 65535" % version)
    binary = ",".join(str(n) for n in numbers + [0] * (4 - len(numbers)))
    L = ["// Generated by windows/gen_windows.py. Do not edit.",
         "#include <winver.h>",
         "",
         "// The type library, compiled by widl from typelib/OrvaneLib.idl.",
         '1 TYPELIB "OrvaneLib.tlb"',
         "",
         "// The registry scripts of the class table."]
    for coclass, script_id, _ in rows:
        L.append('%d REGISTRY "%s.rgs"' % (script_id, coclass))
    L += ["",
          "1 VERSIONINFO",
          "FILEVERSION " + binary,
          "PRODUCTVERSION " + binary,
          "FILETYPE VFT_DLL",
          "BEGIN",
          '  BLOCK "StringFileInfo"',
          "  BEGIN",
          '    BLOCK "040904B0"',
          "    BEGIN",
          '      VALUE "FileDescription", "OrvaneLib cryptography component library"',
          '      VALUE "FileVersion", "%s"' % version,
          '      VALUE "InternalName", "OrvaneLib"',
          '      VALUE "OriginalFilename", "OrvaneLib.dll"',
          '      VALUE "ProductName", "OrvaneLib"',
          '      VALUE "ProductVersion", "%s"' % version,
          '      VALUE "OLESelfRegister", ""',
          "    END",
          "  END",
          '  BLOCK "VarFileInfo"',
          "  BEGIN",
          '    VALUE "Translation", 0x409, 1200',
          "  END",
          "END",
          ""]
    return "\n".join(L)


def sources(idl_path, table_path, outdir, version):
    g = load_gen_typelib()
    with open(idl_path, encoding="utf-8") as f:
        text = f.read()
    items, library = g.Parser(g.Preprocessor().run(text)).parse()
    model = g.Model(items, library)
    idl_name = os.path.basename(idl_path)
    writer = g.Writer(model, idl_name)
    rows = class_table(table_path)
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "OrvaneLib.h"), writer.header())
    write_if_changed(os.path.join(outdir, "OrvaneLib_i.cpp"), writer.guids())
    write_if_changed(os.path.join(outdir, "OrvaneLib_disp.h"), disp_header(g, model, writer))
    write_if_changed(os.path.join(outdir, "OrvaneLib_disp.cpp"), writer.disp_source())
    for coclass, _, threading_model in rows:
        co = model.coclasses.get(coclass)
        if co is None:
            raise SystemExit("%s: class %s is not a coclass of %s" % (table_path, coclass, idl_name))
        write_if_changed(os.path.join(outdir, coclass + ".rgs"),
                         registry_script(coclass, co.guid, library.guid, threading_model))
    write_if_changed(os.path.join(outdir, "OrvaneLib.rc"), resource_script(rows, version))


# --------------------------------------------------------------------------
# The vtable check.

def vtables(text, pattern):
    """{interface: [normalised method declaration, ...]} in declaration order."""
    out = {}
    for m in re.finditer(pattern, text, re.S):
        name, body = m.group(1), m.group(2)
        methods = re.findall(r"virtual\s+HRESULT\s+STDMETHODCALLTYPE\s+(\w+\s*\([^)]*\))", body)
        out[name] = [re.sub(r"\s+", "", normalised_types(x)) for x in methods]
    return out


# widl spells some base types in C; ours uses the platform's typedefs.
_C_TYPES = {"short": "SHORT", "long": "LONG", "double": "DOUBLE", "float": "FLOAT"}


def normalised_types(declaration):
    return re.sub(r"\b(short|long|double|float)\b", lambda m: _C_TYPES[m.group(1)], declaration)


def check(ours_path, widl_path):
    with open(ours_path, encoding="utf-8") as f:
        ours = vtables(f.read(), r"struct\s+(\w+)\s*:\s*public\s+\w+\s*\{(.*?)\};")
    with open(widl_path, encoding="utf-8") as f:
        widl = vtables(f.read(), r'MIDL_INTERFACE\("[^"]*"\)\s*(\w+)\s*:\s*public\s+\w+\s*\{(.*?)\};')
    problems = []
    for name, methods in widl.items():
        if name not in ours:
            problems.append("%s: declared by widl, missing from %s" % (name, ours_path))
        elif ours[name] != methods:
            problems.append("%s: vtable differs\n  ours: %s\n  widl: %s" % (name, ours[name], methods))
    if not widl:
        problems.append("no interfaces found in " + widl_path)
    if problems:
        sys.stderr.write("\n".join(problems) + "\n")
        return 1
    return 0


def main(argv):
    if len(argv) == 6 and argv[1] == "sources":
        sources(argv[2], argv[3], argv[4], argv[5])
        return 0
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
