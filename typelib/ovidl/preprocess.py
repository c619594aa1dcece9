"""The C preprocessor pass over the IDL, done by the system's own (gcc's cpp,
present wherever the library builds, the mingw build included), the way
MIDL hands its source to the C compiler's preprocessor.

The source is read as MIDL reads it: __midl is defined, __WIDL__ is not, and
no platform macro (linux, unix) is. cpp's line markers give every token its
line in the IDL file, which error messages and the doc comments (read from
the raw text by line) rely on.
"""

import os
import re
import subprocess

from .errors import IdlError
from .lexer import tokenize_line

# OV_CPP names another preprocessor command; it must take gcc's options.
CPP = os.environ.get("OV_CPP", "cpp")
_OPTIONS = ["-x", "c", "-undef", "-nostdinc", "-D__midl=501"]

_MARKER = re.compile(r'#\s*(\d+)\s+"((?:[^"\\]|\\.)*)"')
_DIAGNOSTIC = re.compile(r"^[^:\n]*:(\d+):(?:\d+:)?\s*(?:fatal )?error:\s*(.*)$", re.M)


def preprocess(text):
    """The source after cpp, as [(line, text)] of the lines that hold
    anything."""
    # What is preloaded into this interpreter (the sanitizer build's tests
    # preload the sanitizers' runtimes) is no business of the compiler's;
    # the leak check would fail cpp itself.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    try:
        done = subprocess.run([CPP] + _OPTIONS + ["-"], input=text.replace("\r\n", "\n"),
                              capture_output=True, text=True, encoding="utf-8", env=env)
    except OSError as e:
        raise IdlError(0, "cannot run the C preprocessor %s: %s" % (CPP, e.strerror))
    if done.returncode != 0:
        m = _DIAGNOSTIC.search(done.stderr)
        if m:
            raise IdlError(int(m.group(1)), m.group(2).strip())
        raise IdlError(0, "the C preprocessor failed: " + " ".join(done.stderr.split()))
    out = []
    line = 1
    main = None
    in_main = True
    for s in done.stdout.split("\n"):
        m = _MARKER.match(s)
        if m:
            # The first marker names the input itself; others mark the
            # built-in and command-line definitions, which hold no text.
            if main is None:
                main = m.group(2)
            line = int(m.group(1))
            in_main = m.group(2) == main
            continue
        if s.startswith("#"):
            # #pragma passes through cpp; it has no meaning here.
            line += 1
            continue
        if in_main and s.strip():
            out.append((line, s))
        line += 1
    return out


def tokens(text):
    """The tokens of the preprocessed source, each with its IDL line."""
    out = []
    for line, s in preprocess(text):
        out.extend(tokenize_line(s, line))
    return out
