#!/usr/bin/env python3
"""Search for the bitsliced Serpent S-box circuits in serpent_sboxes.h.

Not part of the build: it regenerates that header. Needs the CaDiCaL SAT
solver on PATH (Debian package `cadical`).

Circuits use AND, OR, XOR and AND-NOT only, so they map 0 to 0 and compute
S(x) ^ S(0). Outputs are added one at a time: for each, the SAT solver finds
the fewest new gates (then the least depth) that compute it from the inputs
and the gates so far; all output orders and a few solver seeds are tried and
the best circuit is kept (fewest gates, long critical paths penalised).

  sbox_search.py OUTPUT_HEADER [SEEDS]
"""
import itertools
import os
import random
import subprocess
import sys

SB = [
    [3, 8, 15, 1, 10, 6, 5, 11, 14, 13, 4, 2, 7, 0, 9, 12],
    [15, 12, 2, 7, 9, 0, 5, 10, 1, 11, 14, 8, 6, 13, 3, 4],
    [8, 6, 7, 9, 3, 12, 10, 15, 13, 1, 14, 4, 0, 11, 5, 2],
    [0, 15, 11, 8, 12, 9, 6, 3, 13, 1, 2, 4, 10, 7, 5, 14],
    [1, 15, 8, 3, 12, 0, 11, 6, 2, 5, 4, 10, 9, 14, 7, 13],
    [15, 5, 2, 11, 4, 10, 9, 12, 0, 3, 14, 8, 13, 6, 7, 1],
    [7, 2, 12, 5, 8, 4, 6, 11, 14, 9, 1, 15, 13, 3, 10, 0],
    [1, 13, 15, 0, 14, 8, 2, 11, 7, 4, 12, 10, 9, 3, 5, 6]]

OPS = {(0,0,1):'&',(1,1,1):'|',(1,1,0):'^',(0,1,0):'&~',(1,0,0):'~&'}  # (f01,f10,f11) p=j value, q=l value
# f01: p=0,q=1 ; f10: p=1,q=0
def evalop(op, a, b):
    M=0xFFFF
    return {'&':a&b,'|':a|b,'^':a^b,'&~':a&~b&M,'~&':~a&b&M}[op]
def complete(existing, targets, k, seed, timeout=60, depths=None, D=None):
    """existing: list of 16-bit tables (value 0 at row 0). find k new gates producing all targets."""
    E = len(existing); N = E + k
    nv=[0]
    def new():
        nv[0]+=1; return nv[0]
    cl=[]
    val={}
    for i in range(N):
        for r in range(1,16):
            val[(i,r)] = ('c',(existing[i]>>r)&1) if i<E else ('v',new())
    sel={}; f={}
    for i in range(E,N):
        for j in range(i):
            for l in range(j+1,i): sel[(i,j,l)]=new()
        for t in range(3): f[(i,t)]=new()
        lits=[sel[(i,j,l)] for j in range(i) for l in range(j+1,i)]
        cl.append(lits)
        # at-most-one via sequential counter
        prev=None
        for idx,x in enumerate(lits):
            if idx==len(lits)-1:
                if prev: cl.append([-x,-prev])
                break
            sv=new()
            cl.append([-x,sv])
            if prev:
                cl.append([-prev,sv]); cl.append([-x,-prev])
            prev=sv
        # forbid degenerate (f01,f10,f11) = 000, 011 (=l... check), 101
        # p=j,q=l: table over (p,q)=(0,1),(1,0),(1,1). value l -> (1,0,1); value j -> (0,1,1); const0 -> (0,0,0)
        for t in [(0,0,0),(1,0,1),(0,1,1)]:
            cl.append([(-f[(i,x)] if t[x] else f[(i,x)]) for x in range(3)])
    def neq(node,r,p):
        kind,x=val[(node,r)]
        if kind=='c': return True if x!=p else None
        return -x if p==1 else x
    for (i,j,l),s in sel.items():
        for r in range(1,16):
            vi=val[(i,r)][1]
            for p in (0,1):
                a=neq(j,r,p)
                if a is True: continue
                for q in (0,1):
                    b=neq(l,r,q)
                    if b is True: continue
                    base=[-s]+[x for x in (a,b) if x is not None]
                    if p==0 and q==0:
                        cl.append(base+[-vi]); continue
                    fv=f[(i,{(0,1):0,(1,0):1,(1,1):2}[(p,q)])]
                    cl.append(base+[-vi,fv]); cl.append(base+[vi,-fv])
    outs={}
    for m,T in enumerate(targets):
        lits=[]
        for i in range(E,N):
            o=new(); outs[(m,i)]=o; lits.append(o)
            for r in range(1,16):
                cl.append([-o, val[(i,r)][1] if (T>>r)&1 else -val[(i,r)][1]])
        cl.append(lits)
    for i in range(E,N):
        use=[s for (ii,j,l),s in sel.items() if j==i or l==i]+[outs[(m,i)] for m in range(len(targets))]
        cl.append(use)
    for i in range(E,N-1):
        pi=[(j,l) for j in range(i) for l in range(j+1,i)]
        pn=[(j,l) for j in range(i+1) for l in range(j+1,i+1) if j!=i and l!=i]
        for a in pi:
            for b in pn:
                if b<=a: cl.append([-sel[(i,)+a],-sel[(i+1,)+b]])
    if D is not None:
        L={}
        for i in range(E,N):
            for t in range(1,D+1): L[(i,t)]=new()
            cl.append([L[(i,D)]])
        for (i,j,l),s in sel.items():
            for t in range(1,D+1):
                for c in (j,l):
                    if c<E:
                        if depths[c] > t-1: cl.append([-s,-L[(i,t)]])
                    else:
                        cl.append([-s,-L[(i,t)]] + ([L[(c,t-1)]] if t>1 else []))
    path=f'/tmp/h3seq_{os.getpid()}.cnf'
    with open(path,'w') as fh:
        fh.write(f'p cnf {nv[0]} {len(cl)}\n')
        for c in cl: fh.write(' '.join(map(str,c))+' 0\n')
    out=subprocess.run(['cadical','-q',f'--seed={seed}','-t',str(timeout),path],capture_output=True,text=True).stdout
    os.unlink(path)
    if 's SATISFIABLE' not in out: return None
    true=set()
    for line in out.splitlines():
        if line.startswith('v '):
            for x in line[2:].split():
                if int(x)>0: true.add(int(x))
    gates=[]
    for i in range(E,N):
        (j,l)=[(j,l) for (ii,j,l),s in sel.items() if ii==i and s in true][0]
        t=tuple(1 if f[(i,x)] in true else 0 for x in range(3))
        gates.append((OPS[t],j,l))
    return gates
def run(tab, seed, order, firstpair=False, timeout=60, D=None):
    rnd=random.Random(seed)
    c=tab[0]
    T=[0]*4
    for r in range(16):
        for m in range(4):
            if ((tab[r]^c)>>m)&1: T[m]|=1<<r
    tables=[0xAAAA,0xCCCC,0xF0F0,0xFF00]; depth=[0,0,0,0]; gates=[]
    for m in order:
        if T[m] in tables: continue
        for k in range(1,10):
            g=complete(tables,[T[m]],k,rnd.randrange(1<<30),timeout,depth,None)
            if g: break
        if g is None: return None
        # lowest depth at this gate count
        cur=max(depth[j2] if j2 < len(depth) else 0 for j2 in range(len(depth)))
        tt=list(tables); dd=list(depth)
        for (op,j,l) in g:
            tt.append(evalop(op,tt[j],tt[l])); dd.append(max(dd[j],dd[l])+1)
        gd=dd[-1]
        for D in range(2, gd):
            g2=complete(tables,[T[m]],k,rnd.randrange(1<<30),timeout,depth,D)
            if g2: g=g2; break
        for (op,j,l) in g:
            tables.append(evalop(op,tables[j],tables[l])); depth.append(max(depth[j],depth[l])+1); gates.append((op,j,l))
    outidx=[tables.index(T[m]) for m in range(4)]
    return len(gates), max(depth[i] for i in outidx), gates, outidx, c


def table(w):
    tab = SB[w & 7]
    if w >= 8:
        inv = [0] * 16
        for i, v in enumerate(tab):
            inv[v] = i
        tab = inv
    return tab


def search(w, seeds):
    """All circuits found for S-box w (w >= 8: inverse of S-box w - 8)."""
    found = []
    for s in range(seeds):
        for order in itertools.permutations(range(4)):
            r = run(table(w), s * 100 + w, order)
            if r:
                found.append(r)
    return found


def fewest_gates(found):
    return min(found, key=lambda r: (r[0] + 0.5 * max(0, r[1] - 5), r[0], r[1]))


# Latency model of one whole encryption on 32-bit words: one cycle per
# operation, two for AND-NOT (NOT, then AND, without BMI).
def sbox_times(r, tin):
    _, _, gl, outidx, _ = r
    t = list(tin)
    for op, j, l in gl:
        if op == '&~':
            t.append(max(t[j], t[l] + 1) + 1)
        elif op == '~&':
            t.append(max(t[j] + 1, t[l]) + 1)
        else:
            t.append(max(t[j], t[l]) + 1)
    return [t[i] for i in outidx]


def xor3(x, y, z):
    return min(max(max(p, q) + 1, r) + 1 for p, q, r in itertools.permutations([x, y, z]))


def lt_times(a, b, c, d):
    a1, c1 = a + 1, c + 1
    b2 = xor3(b, a1, c1) + 1
    d2 = xor3(d, c1, a1 + 1) + 1
    return xor3(a1, b2, d2) + 1, b2, xor3(c1, d2, b2 + 1) + 1, d2


def encryption_latency(choice):
    t = [0, 0, 0, 0]
    for rnd in range(32):
        t = sbox_times(choice[rnd & 7], [x + 1 for x in t])
        if rnd < 31:
            t = list(lt_times(*t))
    return max(t) + 1


def shortest_chain(found_fwd, start):
    """Per S-box circuits for the one-block path: least modelled latency of a
    whole encryption, one cycle traded for a gate."""
    choice = dict(start)
    for _ in range(4):
        for w in range(8):
            choice[w] = min(found_fwd[w], key=lambda r: (encryption_latency({**choice, w: r}) + r[0], r[0], r[1]))
    return choice

HEADER = """// Bitsliced circuits of the Serpent S-boxes (sbox0..sbox7) and their
// inverses (invSbox0..invSbox7). Word 0 carries the least significant bit of
// every nibble, in and out. The circuits use only AND, OR, XOR and AND-NOT,
// so each maps 0 to 0: it computes S(x) ^ S(0), and callers fold S(0) into
// the round keys (kSboxZero, kInvSboxZero). Generated by sbox_search.py, a
// SAT-based circuit search (gate count first, then depth); the unit tests
// check every circuit against the S-box tables.
//
// Internal header of the Serpent translation units; internal linkage, so
// each unit compiles the circuits for its own instruction set.

#pragma once

#ifndef OV_SERPENT_INLINE
#define OV_SERPENT_INLINE inline __attribute__((always_inline))
#endif

namespace ov::aescand::serpent {
namespace {
"""


def emit(w, r):
    gates, depth, gl, outidx, _ = r
    name = ('invSbox%d' if w >= 8 else 'sbox%d') % (w & 7)
    lines = [f'// {gates} gates, depth {depth}', 'template <typename T>',
             f'OV_SERPENT_INLINE void {name}(T& x0, T& x1, T& x2, T& x3) {{']

    def nm(i):
        return f'x{i}' if i < 4 else f'n{i}'
    for i, (op, j, l) in enumerate(gl, start=4):
        e = {'&': f'{nm(j)} & {nm(l)}', '|': f'{nm(j)} | {nm(l)}', '^': f'{nm(j)} ^ {nm(l)}',
             '&~': f'{nm(j)} & ~{nm(l)}', '~&': f'~{nm(j)} & {nm(l)}'}[op]
        lines.append(f'  const T {nm(i)} = {e};')
    assert all(i >= 4 for i in outidx)
    for m in range(4):
        lines.append(f'  x{m} = {nm(outidx[m])};')
    lines.append('}')
    return '\n'.join(lines) + '\n'


if __name__ == '__main__':
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    found = {w: search(w, seeds) for w in range(16)}
    gates = {w: fewest_gates(found[w]) for w in range(16)}
    chain = shortest_chain(found, gates)
    parts = [HEADER]
    for w in range(16):
        parts.append(emit(w, gates[w]))
    parts.append('// The same S-boxes with circuits chosen for a short critical path through\n'
                 '// a whole encryption, for the one-block-at-a-time path. They compute the\n'
                 '// same S(x) ^ S(0).\n')
    for w in range(8):
        parts.append(emit(w, chain[w]).replace('void sbox%d(' % w, 'void sboxLat%d(' % w))
    zero = [table(w)[0] for w in range(16)]
    parts.append('// S(0) and InvS(0): the constant each circuit leaves out, bit m for word m.')
    parts.append('inline constexpr unsigned kSboxZero[8] = {' + ', '.join(map(str, zero[:8])) + '};')
    parts.append('inline constexpr unsigned kInvSboxZero[8] = {' + ', '.join(map(str, zero[8:])) + '};')
    parts.append('')
    parts.append('}  // namespace')
    parts.append('}  // namespace ov::aescand::serpent')
    with open(sys.argv[1], 'w') as f:
        f.write('\n'.join(parts) + '\n')
