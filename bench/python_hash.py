#!/usr/bin/python3
"""Late-bound HashString from Python against hashlib, in the same run.

    PYTHONPATH=<build>/python ORVANE_REGISTRY=<registry file> \\
        /usr/bin/python3 bench/python_hash.py <build>/libOrvaneLib.so [--calls N] [--target R]

Registers the module into the registry ORVANE_REGISTRY names (use a private
file), then times h.HashString(1, "abc") through orvane and
hashlib.sha1("abc".encode("utf-16-le")).hexdigest().upper(), which compute
the same digest. Prints both per-call times and their ratio; the exit
status is 1 when the ratio exceeds the target (3 by default).
"""

import argparse
import hashlib
import os
import sys
import timeit


def per_call(statement, calls, repeats):
    """Best per-call time in seconds over repeats runs of calls calls."""
    timer = timeit.Timer(statement)
    return min(timer.repeat(repeat=repeats, number=calls)) / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("module", help="the built libOrvaneLib.so")
    parser.add_argument("--calls", type=int, default=200000, help="calls per timing run")
    parser.add_argument("--repeats", type=int, default=7, help="timing runs; the best counts")
    parser.add_argument("--target", type=float, default=3.0, help="largest acceptable ratio")
    args = parser.parse_args()
    if not os.environ.get("ORVANE_REGISTRY"):
        parser.error("set ORVANE_REGISTRY to a private registry file")

    import orvane

    orvane.register(os.path.abspath(args.module))
    h = orvane.Dispatch("Orvane.ov_c_Hash")
    text = "abc"
    expected = hashlib.sha1(text.encode("utf-16-le")).hexdigest().upper()
    if h.HashString(1, text) != expected:
        print("orvane and hashlib disagree", file=sys.stderr)
        return 2

    def through_orvane():
        return h.HashString(1, text)

    def through_hashlib():
        return hashlib.sha1(text.encode("utf-16-le")).hexdigest().upper()

    # Interleave the runs so that both see the same machine state.
    orvane_times, hashlib_times = [], []
    for _ in range(args.repeats):
        orvane_times.append(per_call(through_orvane, args.calls, 1))
        hashlib_times.append(per_call(through_hashlib, args.calls, 1))
    t_orvane, t_hashlib = min(orvane_times), min(hashlib_times)
    ratio = t_orvane / t_hashlib
    print("orvane  h.HashString(1, %r): %8.0f ns per call" % (text, t_orvane * 1e9))
    print("hashlib sha1(utf-16-le).hexdigest().upper(): %8.0f ns per call" % (t_hashlib * 1e9))
    print("ratio: %.2f (target at most %.1f) %s" % (ratio, args.target, "PASS" if ratio <= args.target else "FAIL"))
    return 0 if ratio <= args.target else 1


if __name__ == "__main__":
    sys.exit(main())
