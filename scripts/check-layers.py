#!/usr/bin/env python3
"""Checks that every #include of the tree's own files points down the layers.

Layers, bottom up (a file may include its own layer and the ones below):

  0 runtime/include   the platform names and the runtime's declarations
                      (installed for native clients, so self-contained)
  1 runtime/os        the operating-system layer    } siblings: either may
    runtime/utf       the one UTF-8/UTF-16 codec    } use the other, no cycle
  2 runtime/src       the automation runtime        } siblings: either may
    runtime/win32     the Windows-only platform glue } use the other, no cycle
  3 generated         OrvaneLib.h, OrvaneLib_disp.h (from typelib/OrvaneLib.idl)
  4 frame/            what every class builds on
  5 hash/ cipher/ library/ random/ keys/ certificate/ stream/
                      the classes; one class folder may use another (certificate
                      uses keys) as long as no two folders use each other,
                      directly or round a longer cycle
  6 module/           the composition root: the only folder that knows every class

runtime/src is the runtime's own implementation: nothing outside it includes
it. Clients sit outside the layers: client/ (the helpers of programs that
call the library late-bound) may include only runtime/include, runtime/os,
runtime/utf and the generated interface; tools/ and bindings/ that and
client/; tests/, fuzz/ and bench/ anything. No library file includes a
client. Includes are resolved as the build does: a quoted one beside the
including file first, then (angle brackets too) the source root,
runtime/include, runtime/, runtime/os/ and client/include; an angle-bracket
name found in none of them is a system header and not checked.

Usage: check-layers.py [ROOT]   (ROOT defaults to the tree this script is in)
Exit status 0 when clean, 1 with one line per fault, 2 on a usage error.
"""
import os
import re
import sys

RUNTIME_INCLUDE, RUNTIME_OS, RUNTIME_UTF, RUNTIME_SRC, RUNTIME_WIN32 = (
    "runtime/include", "runtime/os", "runtime/utf", "runtime/src", "runtime/win32")
GENERATED = "generated"
CLASSES = ("hash", "cipher", "library", "random", "keys", "certificate", "stream")

# Layer -> rank; equal ranks are siblings (checked for cycles instead).
RANKS = {RUNTIME_INCLUDE: 0, RUNTIME_OS: 1, RUNTIME_UTF: 1, RUNTIME_SRC: 2, RUNTIME_WIN32: 2,
         GENERATED: 3, "frame": 4, **{c: 5 for c in CLASSES}, "module": 6}
# Clients and what they may include (None: anything).
LATE_BOUND = {RUNTIME_INCLUDE, RUNTIME_OS, RUNTIME_UTF, GENERATED}
CLIENTS = {"client": LATE_BOUND, "tools": LATE_BOUND | {"client"}, "bindings": LATE_BOUND | {"client"},
           "tests": None, "fuzz": None, "bench": None}
# Headers the build writes, by the name they are included under.
GENERATED_HEADERS = {"OrvaneLib.h": GENERATED, "OrvaneLib_disp.h": GENERATED,
                     "class_rows.inc": "module", "orvane_names.inc": "tools"}
SEARCH_PATH = (".", RUNTIME_INCLUDE, "runtime", RUNTIME_OS, "client/include")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def layer_of(rel):
    """The layer or client a root-relative path belongs to, or None."""
    parts = rel.split("/")
    if parts[0] == "runtime":
        sub = "/".join(parts[:2])
        return sub if sub in RANKS else None
    if parts[0] in RANKS or parts[0] in CLIENTS:
        return parts[0]
    return None


def describe(layer):
    if layer in CLASSES:
        return f"{layer} (classes)"
    if layer == "client":
        return "client (client helpers)"
    if layer in CLIENTS:
        return f"{layer} (client)"
    return layer


def resolve(root, rel, name, quoted=True):
    """The root-relative path an include names, a generated layer, or None."""
    for base in ((os.path.dirname(rel),) if quoted else ()) + SEARCH_PATH:
        candidate = os.path.normpath(os.path.join(base, name))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/"), None
    return None, GENERATED_HEADERS.get(os.path.basename(name))


def sources(root):
    tops = {layer.split("/")[0] for layer in list(RANKS) + list(CLIENTS)} - {GENERATED}
    for top in sorted(tops):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def find_cycles(edges):
    """Sibling folders that reach each other: Tarjan's strongly connected components."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, members = {}, {}, [], set(), set()

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                members.update((m, frozenset(component)) for m in component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return dict(members)


def check(root):
    faults, sibling_uses, seen = [], {}, 0
    for rel in sources(root):
        src = layer_of(rel)
        if src is None:
            faults.append(f"{rel}:1: not in any layer (runtime/ has include, os, utf, src, win32)")
            continue
        allowed = CLIENTS.get(src, ())
        if allowed is None:
            continue  # tests, fuzz, bench: anything
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        for lineno, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1) or m.group(2)
            target_path, dst = resolve(root, rel, name, quoted=m.group(1) is not None)
            if m.group(2) is not None and target_path is None:
                continue  # a system header
            seen += 1
            if target_path is not None:
                dst = layer_of(target_path)
            where = f'{rel}:{lineno}: {describe(src)} includes "{name}"'
            if dst is None:
                faults.append(f"{where}, which is in no layer" if target_path else
                              f"{where}, which is not in the tree nor a generated header")
            elif dst == src:
                continue
            elif src in CLIENTS:
                if dst not in allowed:
                    faults.append(f"{where} from {describe(dst)}; this client may include only "
                                  + ", ".join(sorted(allowed)))
            elif dst in CLIENTS:
                faults.append(f"{where} from {describe(dst)}: the library never includes a client")
            elif dst == RUNTIME_SRC:
                faults.append(f"{where} from {dst}, the runtime's own implementation")
            elif RANKS[dst] > RANKS[src]:
                faults.append(f"{where} from {describe(dst)}, a layer above its own")
            elif RANKS[dst] == RANKS[src]:
                sibling_uses.setdefault((src, dst), []).append((rel, lineno, name))
    cycles = find_cycles(sibling_uses)
    for (src, dst), uses in sorted(sibling_uses.items()):
        if cycles.get(src) is not None and cycles.get(src) == cycles.get(dst):
            ring = ", ".join(sorted(cycles[src]))
            for rel, lineno, name in uses:
                faults.append(f'{rel}:{lineno}: {describe(src)} includes "{name}" from '
                              f"{describe(dst)}, and these folders include each other ({ring})")
    return faults, seen


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1].startswith("-")):
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1] if len(argv) == 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(root):
        print(f"check-layers: {root}: not a folder", file=sys.stderr)
        return 2
    faults, seen = check(root)
    for fault in faults:
        print(fault)
    if faults:
        sys.stdout.flush()
        print(f"check-layers: {len(faults)} include(s) against the layering", file=sys.stderr)
        return 1
    print(f"check-layers: {seen} includes, all pointing down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
