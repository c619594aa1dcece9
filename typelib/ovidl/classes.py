"""The class list: the library's creatable classes in registration order,
which is the order of the IDL's coclasses. What registration needs of a
class besides its coclass sits in "///" lines right above its attribute
list, where the IDL compilers see only comments:

    /// script: 101
    /// threading: Apartment
    [uuid(8769840C-F5DC-4B77-B571-209189E7E2F5), helpstring("ov_c_Library Class")]
    coclass ov_c_Library

"script" is the resource id of the class's registry script, "threading" the
ThreadingModel it registers. The ProgIDs are made from the coclass name.

From the list come the class table rows of both builds (class_rows.inc)
and each class's registry script: compiled into the Linux module through
the same rows, a REGISTRY resource (<coclass>.rgs) of the Windows DLL.
"""

from . import docs
from .errors import IdlError
from .nodes import Coclass
from .text import GENERATED, c_escape

PROGID_PREFIX = "Orvane."
PROGID_VERSION = "1"
THREADING_MODELS = ("Apartment", "Both", "Free", "Neutral")


class ClassRow:
    def __init__(self, coclass, script_id, threading_model):
        self.coclass = coclass                # the Coclass of the model
        self.name = coclass.name
        self.clsid = coclass.guid
        self.script_id = script_id
        self.threading_model = threading_model
        self.independent_progid, self.progid = progids(coclass)
        self.description = coclass.name + " Class"


def progids(coclass):
    """The version-independent ProgID and the ProgID of a coclass."""
    independent = PROGID_PREFIX + coclass.name
    return [independent, independent + "." + PROGID_VERSION]


def rows(idl_text, model):
    """[ClassRow] in registration order, read from the coclasses and the
    lines above them."""
    found = docs.blocks(idl_text.replace("\r\n", "\n").split("\n"))
    out = []
    script_ids = {}
    for co in (i for i in model.items if isinstance(i, Coclass)):
        fields = {}
        for number, _, text in found.get(co.attrs.line or co.line, []):
            key, sep, value = text.partition(":")
            key, value = key.strip(), value.strip()
            if not sep or key not in ("script", "threading"):
                raise IdlError(number, "%s: 'script: id' or 'threading: model' expected" % co.name)
            if key in fields:
                raise IdlError(number, "%s: %s given twice" % (co.name, key))
            fields[key] = (value, number)
        for key in ("script", "threading"):
            if key not in fields:
                raise IdlError(co.line, "%s: no '/// %s:' line above the class" % (co.name, key))
        value, number = fields["script"]
        if not value.isdigit() or not 1 <= int(value) <= 65535:
            raise IdlError(number, "%s: script id %r is not a number of 1 to 65535" % (co.name, value))
        script_id = int(value)
        if script_id in script_ids:
            raise IdlError(number, "%s: script id %d is %s's already" % (co.name, script_id, script_ids[script_id]))
        script_ids[script_id] = co.name
        threading, number = fields["threading"]
        if threading not in THREADING_MODELS:
            raise IdlError(number, "%s: threading model %r is not one of %s" % (co.name, threading,
                                                                            ", ".join(THREADING_MODELS)))
        out.append(ClassRow(co, script_id, threading))
    return out


def _quoted(text):
    return text.replace("'", "''")


def registry_script(row, libid):
    """The class's registry script, in the registrar's text format; its
    %MODULE% stands for the module's path."""
    clsid = "{" + row.clsid.upper() + "}"
    libid = "{" + libid.upper() + "}"
    description = _quoted(row.description)
    progid = _quoted(row.progid)
    independent = _quoted(row.independent_progid)
    # Key names need no quotes: none of these holds a blank.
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
            "\t\t\t\tval ThreadingModel = s '" + _quoted(row.threading_model) + "'\n"
            "\t\t\t}\n"
            "\t\t\tTypeLib = s '" + libid + "'\n"
            "\t\t}\n"
            "\t}\n"
            "}\n")


def emit_rows(class_rows, libid, idl_name):
    """class_rows.inc: one OV_CLASS(coclass, script id, threading model,
    registry script) a class, in registration order, for the includer to
    define."""
    L = ["// " + GENERATED % idl_name,
         "//",
         "// The class list in registration order, one row a class:",
         "//   OV_CLASS(coclass, registry script id, threading model, registry script)",
         "// The script's %MODULE% stands for the module's path.",
         ""]
    for row in class_rows:
        L.append('OV_CLASS(%s, %d, "%s",' % (row.name, row.script_id, c_escape(row.threading_model)))
        script = registry_script(row, libid).split("\n")
        script.pop()  # the text ends in a line break
        for i, line in enumerate(script):
            L.append('         "%s\\n"%s' % (c_escape(line), ")" if i == len(script) - 1 else ""))
    return "\n".join(L) + "\n"
