#!/usr/bin/python3
"""Writes src/core/pipeline/MorphTriangles.cpp, the reshaping stage's triangle table over the 468
face-mesh points.

Usage: make_morph_triangles.py [--face-mesh-js PATH] [--out PATH]

The source is the edge list FACEMESH_TESSELATION in face_mesh.js of the npm package
@mediapipe/face_mesh@0.4.1657299874 (fetched with `npm pack` into a temporary folder unless
--face-mesh-js names an unpacked copy). Its consecutive edge triplets are 852 triangles with holes at the
two eyes and the mouth. The script
  1. fills each hole with a strip zipped from both corners towards the middle (ear at each corner, then
     alternately one step along the upper and the lower rim),
  2. flips the diagonals 127-139 and 356-368, so that the rows the stage expects appear,
  3. orders the table with the fixed first and last rows and
  4. checks the finished table (898 triangles, every point used, no repeated point, 1,365 edges of which
     1,329 are shared by two oppositely running triangles, the 36-edge outline) before writing it.
The table is committed; the build never runs this script.
"""
import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile

PACKAGE = "@mediapipe/face_mesh@0.4.1657299874"
POINTS = 468

FIRST = [(173, 155, 133), (246, 33, 7), (382, 398, 362), (263, 466, 249), (308, 415, 324), (78, 95, 191),
         (356, 389, 264), (127, 34, 162), (368, 264, 389), (139, 162, 34)]
LAST = [(415, 310, 324), (191, 95, 80)]
OUTLINE = [10, 109, 67, 103, 54, 21, 162, 127, 234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152, 377, 400,
           378, 379, 365, 397, 288, 361, 323, 454, 356, 389, 251, 284, 332, 297, 338]
# Each hole: its two corners and a point of the rim that is zipped first from each corner.
HOLES = [(133, 33, 159), (362, 263, 386), (308, 78, 13)]
# Diagonals flipped so that the expected rows appear.
FLIPS = [(127, 139), (356, 368)]


def fetch_face_mesh_js(tmp):
    subprocess.run(["npm", "pack", PACKAGE, "--silent"], cwd=tmp, check=True, stdout=subprocess.DEVNULL)
    tgz = [f for f in os.listdir(tmp) if f.endswith(".tgz")][0]
    with tarfile.open(os.path.join(tmp, tgz)) as t:
        return t.extractfile("package/face_mesh.js").read().decode("utf-8")


def read_tesselation(text):
    m = re.search(r'"FACEMESH_TESSELATION",(\[\[[0-9,\[\]\s]*\]\])', text)
    if not m:
        sys.exit("FACEMESH_TESSELATION not found")
    edges = json.loads(m.group(1))
    tris = []
    for i in range(0, len(edges), 3):
        a, b, c = edges[i:i + 3]
        if not (a[1] == b[0] and b[1] == c[0] and c[1] == a[0]):
            sys.exit(f"edges {a} {b} {c} do not close a triangle")
        tris.append((a[0], b[0], c[0]))
    return tris


def directed_edges(tris):
    d = {}
    for t in tris:
        for k in range(3):
            e = (t[k], t[(k + 1) % 3])
            if e in d:
                sys.exit(f"directed edge {e} twice")
            d[e] = t
    return d


def boundary_loops(tris):
    d = directed_edges(tris)
    nxt = {}
    for (a, b) in d:
        if (b, a) not in d:
            nxt[b] = a  # the hole runs against the surface's edges
    loops, seen = [], set()
    for s in nxt:
        if s in seen:
            continue
        loop, p = [], s
        while p not in seen:
            seen.add(p)
            loop.append(p)
            p = nxt[p]
        loops.append(loop)
    return loops


def fill_hole(loop, a, b, upper_mark):
    """Strip triangles of a hole loop (running against the surface) between corners a and b."""
    i = loop.index(a)
    loop = loop[i:] + loop[:i]
    j = loop.index(b)
    side1, side2 = loop[1:j], loop[j + 1:][::-1]
    upper, lower = (side1, side2) if upper_mark in side1 else (side2, side1)
    if len(upper) != len(lower):
        sys.exit("hole sides differ in length")
    n = len(upper)
    tris = []
    # Positions along the sides, zipped from a (indices 0..) and from b (indices n-1..) to the middle.
    U = [a] + upper + [b]
    L = [a] + lower + [b]

    total = 2 * (n - 1)  # steps from (1, 1) to (n, n)
    steps_a = total // 2
    steps_b = total - steps_a
    out = [frozenset((a, U[1], L[1])), frozenset((b, U[n], L[n]))]
    iu = il = 1
    for s in range(steps_a):
        if s % 2 == 0:
            out.append(frozenset((U[iu], U[iu + 1], L[il])))
            iu += 1
        else:
            out.append(frozenset((U[iu], L[il], L[il + 1])))
            il += 1
    ju = jl = n
    for s in range(steps_b):
        if s % 2 == 0:
            out.append(frozenset((U[ju], U[ju - 1], L[jl])))
            ju -= 1
        else:
            out.append(frozenset((U[ju], L[jl], L[jl - 1])))
            jl -= 1
    if (iu, il) != (ju, jl):
        sys.exit("hole strips do not meet")
    # Orient each triangle along the hole's loop direction (a boundary edge of the hole runs p -> loop next).
    nxt = {loop[k]: loop[(k + 1) % len(loop)] for k in range(len(loop))}
    for t in out:
        p, q, r = sorted(t)
        for (x, y, z) in [(p, q, r), (q, r, p), (r, p, q), (p, r, q), (r, q, p), (q, p, r)]:
            if nxt.get(x) == y or nxt.get(y) == z or nxt.get(z) == x:
                tris.append((x, y, z))
                break
        else:
            sys.exit(f"hole triangle {t} has no rim edge")
    return tris


def flip(tris, a, b):
    found = [t for t in tris if a in t and b in t]
    if len(found) != 2:
        sys.exit(f"edge {a}-{b} is not shared by two triangles")
    t1, t2 = found
    c = [v for v in t1 if v not in (a, b)][0]
    d = [v for v in t2 if v not in (a, b)][0]
    # t1 runs a -> b or b -> a; the new pair keeps the orientation.
    k = t1.index(a)
    if t1[(k + 1) % 3] == b:  # t1 = (a, b, c), t2 = (b, a, d)
        new = [(a, d, c), (b, c, d)]
    else:  # t1 = (b, a, c), t2 = (a, b, d)
        new = [(a, c, d), (b, d, c)]
    return [t for t in tris if t not in found] + new


def canonical(t):
    k = t.index(min(t))
    return t[k:] + t[:k]


def check(tris):
    assert len(tris) == 898, len(tris)
    assert set(v for t in tris for v in t) == set(range(POINTS))
    assert all(len(set(t)) == 3 for t in tris)
    d = directed_edges(tris)
    und = collections.Counter(frozenset(e) for e in d)
    assert len(und) == 1365, len(und)
    shared = [e for e, n in und.items() if n == 2]
    assert len(shared) == 1329 and all(n in (1, 2) for n in und.values())
    for e in shared:
        a, b = tuple(e)
        assert (a, b) in d and (b, a) in d
    boundary = {e for e, n in und.items() if n == 1}
    outline = {frozenset((OUTLINE[i], OUTLINE[(i + 1) % len(OUTLINE)])) for i in range(len(OUTLINE))}
    assert boundary == outline
    assert [tuple(t) for t in tris[:len(FIRST)]] == FIRST and [tuple(t) for t in tris[-len(LAST):]] == LAST


def write(tris, path):
    flat = [v for t in tris for v in t]
    lines = []
    for i in range(0, len(tris), 6):
        lines.append("    " + " ".join(f"{a}, {b}, {c}," for (a, b, c) in tris[i:i + 6]))
    body = "\n".join(lines)
    text = f"""// Generated by scripts/tables/make_morph_triangles.py; do not edit by hand.
#include "core/pipeline/MorphTriangles.h"

namespace Quorvel::Core::Pipeline {{

// clang-format off
const std::array<uint16_t, {len(flat)}> Triangles = {{
{body}
}};
// clang-format on

}}  // namespace Quorvel::Core::Pipeline
"""
    with open(path, "w") as f:
        f.write(text)


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser()
    ap.add_argument("--face-mesh-js")
    ap.add_argument("--out", default=os.path.join(root, "src/core/pipeline/MorphTriangles.cpp"))
    args = ap.parse_args()
    if args.face_mesh_js:
        with open(args.face_mesh_js, encoding="utf-8") as f:
            text = f.read()
    else:
        with tempfile.TemporaryDirectory() as tmp:
            text = fetch_face_mesh_js(tmp)

    tris = read_tesselation(text)
    loops = boundary_loops(tris)
    holes = [l for l in loops if len(l) != len(OUTLINE)]
    if sorted(len(l) for l in holes) != [16, 16, 20]:
        sys.exit(f"unexpected holes {[len(l) for l in holes]}")
    for (a, b, mark) in HOLES:
        loop = [l for l in holes if a in l][0]
        tris += fill_hole(loop, a, b, mark)
    for (a, b) in FLIPS:
        tris = flip(tris, a, b)

    fixed = FIRST + LAST
    by_key = {canonical(t): t for t in tris}
    for t in fixed:
        if canonical(t) not in by_key:
            sys.exit(f"expected row {t} is missing")
    rest = [t for t in tris if canonical(t) not in {canonical(f) for f in fixed}]
    table = FIRST + rest + LAST
    check(table)
    write(table, args.out)
    print(f"wrote {len(table)} triangles to {args.out}")


if __name__ == "__main__":
    main()
