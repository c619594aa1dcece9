"""ovidl: OrvaneLib's IDL tools. One parse of OrvaneLib.idl feeds every
generated file of both builds:

  preprocess   the C preprocessor pass (the system's cpp), with IDL lines
  lexer        tokens
  parser       declarations (nodes) in declaration order
  model        names resolved, rules checked, slots and flags computed
  docs         the "///" documentation comments of the members
  classes      the class list: registration rows and registry scripts
  emit_header  OrvaneLib.h, OrvaneLib_i.cpp
  emit_disp    OrvaneLib_disp.h, OrvaneLib_disp.cpp
  emit_tlb     OrvaneLib.tlb
  emit_reference, emit_pyclient   reference.md, the Python enumerations and stubs

Standard library only; the commands that use it are typelib/gen_typelib.py,
windows/gen_windows.py and tools/orvane/gen_names.py.
"""

import os

from . import classes
from .errors import IdlError
from .model import Model
from .parser import Parser
from .preprocess import tokens


class Idl:
    """A parsed and checked IDL: its text, its model and its class list."""

    def __init__(self, text, name):
        self.text = text
        self.name = name  # the file name that generated files mention
        items, library = Parser(tokens(text)).parse()
        self.model = Model(items, library)
        self.classes = classes.rows(text, self.model)


def load(path):
    """The IDL file at path, parsed and checked. Raises IdlError."""
    with open(path, encoding="utf-8") as f:
        return Idl(f.read(), os.path.basename(path))


__all__ = ["Idl", "IdlError", "load"]
