#!/usr/bin/env python3
"""Generate the C++ interface declarations, the dispatch tables, the class
list and the type library file from OrvaneLib.idl (the ovidl package beside
this file does the work).

Usage: gen_typelib.py <idl> <outdir> [<message catalogue source>]

Writes into outdir (each file only when its content changes, so that an
unchanged interface set rebuilds nothing):

  OrvaneLib.h         enumerations, interface ids, C++ interface structs
  OrvaneLib_i.cpp     the GUID definitions
  OrvaneLib_disp.h    declarations of the dispatch descriptions
  OrvaneLib_disp.cpp  dispatch descriptions with one thunk per member, and
                      the type library text as the exported symbol
                      OvTypeLibResource (LoadTypeLib reads it from the module)
  OrvaneLib.tlb       the type library (format: ovidl/emit_tlb.py)
  class_rows.inc      the class list with each class's registry script
  reference.md        the API reference (docs/reference.md must equal it);
                      with the catalogue source, the errors of each member
  orvane_enums.py     the enumerations as IntEnum classes, for the Python client
  orvane_typelib.pyi  type stubs of every interface, for the Python client
"""

import os
import sys

import ovidl
from ovidl import classes, docs, emit_disp, emit_header, emit_pyclient, emit_reference, emit_tlb
from ovidl.text import write_if_changed


def outputs(idl, catalogue_path=None):
    """{file name: content} of everything this command writes."""
    model = idl.model
    tlb = emit_tlb.emit(model)
    catalogue = docs.read_catalogue(catalogue_path) if catalogue_path else None
    member_docs = docs.read(idl.text, model, catalogue)
    return {
        "OrvaneLib.h": emit_header.header(model, idl.name),
        "OrvaneLib_i.cpp": emit_header.guids(model, idl.name),
        "OrvaneLib_disp.h": emit_disp.header(model, idl.name),
        "OrvaneLib_disp.cpp": emit_disp.source(model, idl.name, tlb),
        "OrvaneLib.tlb": tlb,
        "class_rows.inc": classes.emit_rows(idl.classes, model.library.guid, idl.name),
        "reference.md": emit_reference.emit_reference(model, member_docs, catalogue, idl.name),
        "orvane_enums.py": emit_pyclient.emit_enums(model),
        "orvane_typelib.pyi": emit_pyclient.emit_stubs(model, member_docs),
    }


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: gen_typelib.py <idl> <outdir> [<message catalogue source>]\n")
        return 2
    try:
        files = outputs(ovidl.load(argv[1]), argv[3] if len(argv) == 4 else None)
        os.makedirs(argv[2], exist_ok=True)
        for name, content in files.items():
            write_if_changed(os.path.join(argv[2], name), content)
    except ovidl.IdlError as e:
        sys.stderr.write("%s:%d: error: %s\n" % (argv[1], e.line, e.message))
        return 1
    except OSError as e:
        sys.stderr.write("gen_typelib.py: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
