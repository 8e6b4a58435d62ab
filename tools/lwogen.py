#!/usr/bin/env python3
# Generates modes/pipeobjs.cc, the nine stored pipe-fitting models, from the shapes described here.
#
# Usage: lwogen.py [OUTPUT]   (default: modes/pipeobjs.cc beside this tools/ directory)
#
# Units: cells are 4/3 apart and the pipe's radius is 1/3.  Every polygon is stored with
# its points clockwise as seen from the side its normal points to; the normal is the
# polygon's unit normal, pointing out of the solid.  Values are rounded to single
# precision and written with six significant digits, so the output is reproducible.
#
# Only the Python standard library is used.

import math
import os
import struct
import sys


def rad(deg):
    return math.radians(deg)


def add(a, b):
    return tuple(x + y for x, y in zip(a, b))


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def scale(a, s):
    return tuple(x * s for x in a)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    length = math.sqrt(dot(a, a))
    return scale(a, 1.0 / length)


def lerp(a, b, t):
    return add(a, scale(sub(b, a), t))


class Model:
    """Points, and polygons each with its normal, in stream order."""

    def __init__(self, name):
        self.name = name
        self.pnts = []
        self.polys = []  # (indices, normal)

    def point(self, p):
        self.pnts.append(tuple(p))
        return len(self.pnts) - 1

    def points(self, ps):
        return [self.point(p) for p in ps]

    def face(self, idx, outward):
        """Adds polygon idx; its normal points along outward (turned round if needed,
        keeping the first point first, so that the points run clockwise about it)."""
        normal = polygon_normal([self.pnts[i] for i in idx])
        if dot(normal, outward) < 0:
            idx = [idx[0]] + idx[:0:-1]
            normal = scale(normal, -1.0)
        assert dot(normal, unit(outward)) > 0.1, (self.name, idx)
        self.polys.append((list(idx), normal))


def polygon_normal(ps):
    """Unit normal about which ps run clockwise (the negated Newell normal)."""
    n = (0.0, 0.0, 0.0)
    for a, b in zip(ps, ps[1:] + ps[:1]):
        n = add(n, cross(a, b))
    return unit(scale(n, -1.0))


def ring(n, at):
    """n points at(angle in degrees) for angles 0, 360/n, ..."""
    return [at(k * 360.0 / n) for k in range(n)]


def band(m, lo, hi, outward):
    """Side quadrilaterals between two rings of equal size: lo[k], lo[k+1], hi[k+1], hi[k]."""
    n = len(lo)
    for k in range(n):
        quad = [lo[k], lo[(k + 1) % n], hi[(k + 1) % n], hi[k]]
        m.face(quad, outward(k))


def mid_angle(n, k):
    return (k + 0.5) * 360.0 / n


# --- The collar between the flanges of a valve or gauge ------------------------------------
# A closed 24-sided cylinder of radius 0.5 along z, z from -0.5 to 0.5.  Its rings start at
# +y and run clockwise about +z; the end at z = 0.5 comes first.
COLLAR_SIDES, COLLAR_RADIUS, COLLAR_HALF = 24, 0.5, 0.5


def pipe_between_bolts():
    m = Model("PipeBetweenBolts")
    r = COLLAR_RADIUS

    def at(z):
        return lambda a: (r * math.sin(rad(a)), r * math.cos(rad(a)), z)

    front = m.points(ring(COLLAR_SIDES, at(COLLAR_HALF)))
    back = m.points(ring(COLLAR_SIDES, at(-COLLAR_HALF)))
    m.face(front, (0, 0, 1))
    band(m, back, front, lambda k: at(0)(mid_angle(COLLAR_SIDES, k)))
    m.face([back[0]] + back[:0:-1], (0, 0, -1))
    return m


# --- The two octagonal flange plates against the collar's ends ------------------------------
# Each 0.1 thick (z from 0.5 to 0.6 and from -0.6 to -0.5), corners at (+-0.4, +-0.16) and
# (+-0.16, +-0.4), closed on the outer face only (the inner face lies on the collar's end).
PLATE_CORNERS = [(0.16, 0.4), (0.4, 0.16), (0.4, -0.16), (0.16, -0.4),
                 (-0.16, -0.4), (-0.4, -0.16), (-0.4, 0.16), (-0.16, 0.4)]
PLATE_FACES = [(0.5, 0.6), (-0.5, -0.6)]  # (inner z, outer z)


def bolts3d():
    m = Model("Bolts3D")
    for inner_z, outer_z in PLATE_FACES:
        inner = m.points([(x, y, inner_z) for x, y in PLATE_CORNERS])
        outer = m.points([(x, y, outer_z) for x, y in PLATE_CORNERS])
        n = len(PLATE_CORNERS)

        def side(k):
            a, b = PLATE_CORNERS[k], PLATE_CORNERS[(k + 1) % n]
            return ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 0.0)

        band(m, inner, outer, side)
        m.face(outer, (0, 0, outer_z))
    return m


# --- The valve: bonnet disc, stem and hand-wheel, standing out along +x ----------------------
# Rings about the x axis; radial direction e(a) = (0, cos a, sin a).
def about_x(x, r, a):
    return (x, r * math.cos(rad(a)), r * math.sin(rad(a)))


# The hand-wheel's rim: a torus of section radius 0.07 about a circle of radius 0.55 in the
# plane x = 0.73; 24 sections, 16 points each, starting at +y with the section's point at
# 67.5 degrees from +x towards the outside, going round the section towards +x.
RIM_X, RIM_RADIUS, RIM_SECTION = 0.73, 0.55, 0.07
RIM_SWEEPS, RIM_SIDES, RIM_FIRST = 24, 16, 67.5
# Four spokes half-way between the y and z axes; each a 12-sided tapered tube
# at x = 0.73, four rings from inside the hub to inside the rim: (distance from axis, radius).
SPOKE_ANGLES = [45, 135, 225, 315]
SPOKE_SIDES = 12
SPOKE_RINGS = [(0.13, 0.034), (0.25, 0.030), (0.37, 0.027), (0.49, 0.025)]
# The hub: a 12-sided boss on the stem, open at both ends, which end inside the stem: (x, r).
HUB_SIDES = 12
HUB_RINGS = [(0.67, 0.095), (0.69, 0.13), (0.73, 0.145), (0.77, 0.13), (0.79, 0.095)]
# The bonnet: a closed 24-sided disc of radius 0.2 from x = 0.42 to 0.54.
DISC_SIDES, DISC_RADIUS, DISC_X = 24, 0.2, (0.42, 0.54)
# The stem: a closed 16-sided cylinder of radius 0.1 from x = 0.54 to 0.8; its rings start at
# -z and run towards +y.
STEM_SIDES, STEM_RADIUS, STEM_X = 16, 0.1, (0.54, 0.8)


def big_valve():
    m = Model("BigValve")
    # Points: rim, spokes, hub, disc, stem.
    rim = []
    for i in range(RIM_SWEEPS):
        a = i * 360.0 / RIM_SWEEPS
        section = []
        for j in range(RIM_SIDES):
            phi = rad(RIM_FIRST - j * 360.0 / RIM_SIDES)
            section.append(m.point(about_x(RIM_X + RIM_SECTION * math.cos(phi),
                                           RIM_RADIUS + RIM_SECTION * math.sin(phi), a)))
        rim.append(section)
    spokes = []
    for a in SPOKE_ANGLES:
        e = about_x(0, 1, a)
        f = about_x(0, 1, a + 90)
        rings = []
        for dist, r in SPOKE_RINGS:
            centre = (RIM_X, dist * e[1], dist * e[2])
            rings.append(m.points(ring(SPOKE_SIDES, lambda b: add(
                centre, add(scale((1, 0, 0), r * math.cos(rad(b))),
                            scale(f, r * math.sin(rad(b))))))))
        spokes.append((e, f, rings))
    hub = [m.points(ring(HUB_SIDES, lambda a: about_x(x, r, a))) for x, r in HUB_RINGS]
    disc = [m.points(ring(DISC_SIDES, lambda a: about_x(x, DISC_RADIUS, a))) for x in DISC_X]
    stem = [m.points(ring(STEM_SIDES, lambda a: about_x(x, STEM_RADIUS, a - 90)))
            for x in STEM_X]

    # Polygons: stem, disc, rim, hub, spokes.
    m.face(stem[0], (-1, 0, 0))
    band(m, stem[0], stem[1], lambda k: about_x(0, 1, mid_angle(STEM_SIDES, k) - 90))
    m.face(stem[1], (1, 0, 0))
    m.face(disc[0], (-1, 0, 0))
    band(m, disc[0], disc[1], lambda k: about_x(0, 1, mid_angle(DISC_SIDES, k)))
    m.face(disc[1], (1, 0, 0))
    for i in range(RIM_SWEEPS):
        a, b = rim[i], rim[(i + 1) % RIM_SWEEPS]
        centre = about_x(RIM_X, RIM_RADIUS, mid_angle(RIM_SWEEPS, i))
        for j in range(RIM_SIDES):
            quad = [a[j], a[(j + 1) % RIM_SIDES], b[(j + 1) % RIM_SIDES], b[j]]
            mid = scale(add(m.pnts[quad[0]], m.pnts[quad[2]]), 0.5)
            m.face(quad, sub(mid, centre))
    for lo, hi in zip(hub, hub[1:]):
        band(m, lo, hi, lambda k: about_x(0, 1, mid_angle(HUB_SIDES, k)))
    for e, f, rings in spokes:
        for lo, hi in zip(rings, rings[1:]):
            band(m, lo, hi, lambda k: add(scale((1, 0, 0), math.cos(rad(mid_angle(
                SPOKE_SIDES, k)))), scale(f, math.sin(rad(mid_angle(SPOKE_SIDES, k))))))
    return m


# --- The gauge: housing, face, needle and stem ---------------------------------------------
# The housing is a 32-sided drum of radius 0.5 about the line x = 0, y = 1.3333 along z, its
# rings starting at the top and running towards -x (anticlockwise as seen from +z), so that a
# corner lies at the bottom.  The stem's collar meets the drum's underside exactly.
GAUGE_Y, GAUGE_SIDES = 1.3333, 32
DRUM_RADIUS, DRUM_Z = 0.5, (-1.0 / 3.0, 1.0 / 3.0)
# The front: a flat lip at z = 1/3 from the drum's radius in to 0.475, then a bezel of
# triangles leading in to the opening of radius 0.45 at z = 0.2, where the face sits.  The
# lip's inner ring lies half a step round from the others.
LIP_RADIUS, FACE_RADIUS, FACE_Z = 0.475, 0.45, 0.2


def about_gauge(r, z, a):
    return (-r * math.sin(rad(a)), GAUGE_Y + r * math.cos(rad(a)), z)


def drum_underside(x):
    """Height of the drum's lowest edges above x, for |x| below the drum's radius."""
    corners = [about_gauge(DRUM_RADIUS, 0, a) for a in ring(GAUGE_SIDES, lambda a: a)]
    lower = sorted((p for p in corners if p[1] < GAUGE_Y), key=lambda p: p[0])
    for a, b in zip(lower, lower[1:]):
        if a[0] <= x <= b[0]:
            return lerp(a, b, (x - a[0]) / (b[0] - a[0]))[1]
    raise ValueError(x)


def drum_corners_below(limit):
    """x of the drum's lower corners strictly within -limit..limit."""
    xs = [about_gauge(DRUM_RADIUS, 0, a)[0] for a in ring(GAUGE_SIDES, lambda a: a)]
    ys = [about_gauge(DRUM_RADIUS, 0, a)[1] for a in ring(GAUGE_SIDES, lambda a: a)]
    return sorted(x for x, y in zip(xs, ys) if y < GAUGE_Y and abs(x) < limit - 1e-9)


def guage_head():
    m = Model("GuageHead")
    n = GAUGE_SIDES
    back = m.points(ring(n, lambda a: about_gauge(DRUM_RADIUS, DRUM_Z[0], a)))
    front = m.points(ring(n, lambda a: about_gauge(DRUM_RADIUS, DRUM_Z[1], a)))
    lip = m.points(ring(n, lambda a: about_gauge(LIP_RADIUS, DRUM_Z[1], a + 180.0 / n)))
    opening = m.points(ring(n, lambda a: about_gauge(FACE_RADIUS, FACE_Z, a)))
    m.face(back, (0, 0, -1))
    band(m, back, front,
         lambda k: sub(about_gauge(1, 0, mid_angle(n, k)), (0, GAUGE_Y, 0)))
    for k in range(n):  # lip[k] lies between front[k] and front[k+1]
        m.face([front[k], front[(k + 1) % n], lip[k], lip[k - 1]], (0, 0, 1))
    for k in range(n):
        inward = lambda a: add(scale(sub(about_gauge(1, 0, a), (0, GAUGE_Y, 0)), -1), (0, 0, 1))
        m.face([lip[k - 1], lip[k], opening[k]], inward(k * 360.0 / n))
        m.face([lip[k], opening[(k + 1) % n], opening[k]], inward(mid_angle(n, k)))
    return m


def guage_face():
    m = Model("GuageFace")
    disc = m.points(ring(GAUGE_SIDES, lambda a: about_gauge(FACE_RADIUS, FACE_Z, a)))
    m.face([disc[0]] + disc[:0:-1], (0, 0, 1))
    return m


# The needle, about its own pivot: a 16-sided hub of radius 0.05 from z = 0.2 to 0.3, closed
# at the front, and a flat triangular pointer at z = 0.275 from the hub's sides (x = +-0.05)
# straight down to y = -0.3733.  The front ring starts at +y and runs clockwise as seen from
# +z; the pointer's two base points sit in it at places 6 (right) and 11 (left).
NEEDLE_SIDES, NEEDLE_RADIUS, NEEDLE_Z = 16, 0.05, (0.2, 0.3)
POINTER_Z, POINTER_TIP, POINTER_BASE = 0.275, -0.3733, (6, 11)


def guage_dial():
    m = Model("GuageDial")
    n = NEEDLE_SIDES

    def at(z):
        return lambda a: (NEEDLE_RADIUS * math.sin(rad(a)), NEEDLE_RADIUS * math.cos(rad(a)), z)

    front = []
    for p in ring(n, at(NEEDLE_Z[1])):
        while len(m.pnts) in POINTER_BASE:
            m.point((NEEDLE_RADIUS * (1 if len(m.pnts) == POINTER_BASE[0] else -1), 0,
                     POINTER_Z))
        front.append(m.point(p))
    back = m.points(ring(n, at(NEEDLE_Z[0])))
    tip = m.point((0, POINTER_TIP, POINTER_Z))
    m.face([POINTER_BASE[1], POINTER_BASE[0], tip], (0, 0, 1))
    m.face(front, (0, 0, 1))
    band(m, back, front, lambda k: at(0)(mid_angle(n, k)))
    return m


# The stem under the housing, 24-sided about the y axis (rings start at +z): a base of
# radius 0.2 (y 0.4 to 0.55, closed on top), a neck of radius 0.15 (y 0.55 to 0.8) and a
# collar of radius 0.2 (closed underneath) from y = 0.8 up to the drum's underside.  Where a
# corner of the drum falls within a side of the collar, that side gets a fifth point there.
STEM_Y_SIDES = 24
BASE, NECK, COLLAR = (0.2, 0.4, 0.55), (0.15, 0.55, 0.8), (0.2, 0.8)  # radius, y from, y to


def about_y(r, y, a):
    return (r * math.sin(rad(a)), y, r * math.cos(rad(a)))


def guage_connector():
    m = Model("GuageConnector")
    n = STEM_Y_SIDES
    rings = [(BASE[0], BASE[1]), (BASE[0], BASE[2]), (NECK[0], NECK[1]), (NECK[0], NECK[2]),
             (COLLAR[0], COLLAR[1])]
    base_lo, base_hi, neck_lo, neck_hi, collar_lo = [
        m.points(ring(n, lambda a: about_y(r, y, a))) for r, y in rings]
    collar_hi = m.points(ring(n, lambda a: (lambda p: (p[0], drum_underside(p[0]), p[2]))(
        about_y(COLLAR[0], 0, a))))
    corners = drum_corners_below(COLLAR[0])
    extra = {}
    for k in range(n):
        a, b = m.pnts[collar_hi[k]], m.pnts[collar_hi[(k + 1) % n]]
        for x in corners:
            if min(a[0], b[0]) < x - 1e-9 and x + 1e-9 < max(a[0], b[0]):
                p = lerp(a, b, (x - a[0]) / (b[0] - a[0]))
                assert k not in extra
                extra[k] = m.point((p[0], drum_underside(x), p[2]))
    outward = lambda k: about_y(1, 0, mid_angle(n, k))
    band(m, base_lo, base_hi, outward)
    m.face(base_hi, (0, 1, 0))
    band(m, neck_lo, neck_hi, outward)
    m.face(collar_lo, (0, -1, 0))
    for k in range(n):
        lo0, lo1 = collar_lo[k], collar_lo[(k + 1) % n]
        hi0, hi1 = collar_hi[k], collar_hi[(k + 1) % n]
        if k in extra:  # start at the fifth point, the one corner that turns inwards
            m.face([extra[k], hi0, lo0, lo1, hi1], outward(k))
        else:
            m.face([lo0, lo1, hi1, hi0], outward(k))
    return m


# --- The flanges and bolts of a bolted bend -------------------------------------------------
# Two closed 32-sided discs of radius 0.5 and thickness 0.08: one across y centred on the y
# axis (y from -0.6 to -0.52), one across z centred on the z axis (z from -0.6 to -0.52).
# Each disc: (centre of its inner face, axis, first and second direction in its plane).
FLANGE_SIDES, FLANGE_RADIUS, FLANGE_NEAR, FLANGE_FAR = 32, 0.5, -0.52, -0.6
FLANGES = [((0, 1, 0), (1, 0, 0), (0, 0, 1)), ((0, 0, 1), (1, 0, 0), (0, 1, 0))]
# Six bolts on a circle of radius 0.425 about each disc's centre, from the first direction in
# its plane; each shows a hexagonal head 0.06 high on both faces, corner radius 0.07, with a
# corner towards the second direction.
BOLTS, BOLT_CIRCLE, HEAD_SIDES, HEAD_RADIUS, HEAD_HEIGHT = 6, 0.425, 6, 0.07, 0.06


def in_plane(u, v, r, a):
    return add(scale(u, r * math.cos(rad(a))), scale(v, r * math.sin(rad(a))))


def elbow_coins():
    m = Model("ElbowCoins")
    for w, u, v in FLANGES:
        near = m.points(ring(FLANGE_SIDES, lambda a: add(scale(w, FLANGE_NEAR),
                                                         in_plane(u, v, FLANGE_RADIUS, a))))
        far = m.points(ring(FLANGE_SIDES, lambda a: add(scale(w, FLANGE_FAR),
                                                        in_plane(u, v, FLANGE_RADIUS, a))))
        m.face(near, w)
        band(m, near, far, lambda k: in_plane(u, v, 1, mid_angle(FLANGE_SIDES, k)))
        m.face(far, scale(w, -1))
    return m


def elbow_bolts():
    m = Model("ElbowBolts")
    for w, u, v in FLANGES:
        for b in range(BOLTS):
            centre = in_plane(u, v, BOLT_CIRCLE, b * 360.0 / BOLTS)
            for face, up in ((FLANGE_NEAR, 1), (FLANGE_FAR, -1)):
                def hexagon(h):
                    return m.points(ring(HEAD_SIDES, lambda a: add(
                        add(centre, scale(w, face + up * h)),
                        in_plane(u, v, HEAD_RADIUS, a + 90))))
                seat, top = hexagon(0), hexagon(HEAD_HEIGHT)
                m.face(seat, scale(w, -up))
                band(m, seat, top, lambda k: in_plane(u, v, 1, mid_angle(HEAD_SIDES, k) + 90))
                m.face(top, scale(w, up))
    return m


# --- Output ---------------------------------------------------------------------------------
# (builder, points, polygons by size, stream words) of every model, in the order written.
MODELS = [
    (big_valve, 716, {4: 616, 16: 2, 24: 2}, 3785),
    (bolts3d, 32, {4: 16, 8: 2}, 117),
    (guage_connector, 152, {4: 64, 5: 8, 24: 2}, 493),
    (guage_dial, 35, {3: 1, 4: 16, 16: 1}, 120),
    (guage_face, 32, {32: 1}, 35),
    (guage_head, 128, {3: 64, 4: 64, 32: 1}, 739),
    (pipe_between_bolts, 48, {4: 24, 24: 2}, 197),
    (elbow_bolts, 288, {4: 144, 6: 48}, 1249),
    (elbow_coins, 128, {4: 64, 32: 4}, 521),
]


def single(x):
    """x rounded to single precision, tiny values made exact zeros."""
    if abs(x) < 1e-9:
        return 0.0
    return struct.unpack("f", struct.pack("f", x))[0]


def number(x):
    s = "%.6g" % single(x)
    return "0" if s in ("0", "-0") else s


def triple(p):
    return "{%s}" % ", ".join(number(c) for c in p)


def stream(m):
    words = []
    for idx, _ in m.polys:
        words.append([len(idx)] + idx + [1])
    return words


def check(m, num_pnts, sizes, num_words):
    got = {}
    for idx, _ in m.polys:
        got[len(idx)] = got.get(len(idx), 0) + 1
    words = sum(len(w) for w in stream(m)) + 1
    assert (len(m.pnts), got, words) == (num_pnts, sizes, num_words), (m.name, len(m.pnts),
                                                                         got, words)
    used = set(i for idx, _ in m.polys for i in idx)
    assert used == set(range(num_pnts)), m.name


def emit(m, per_line=3):
    out = []
    n = m.name
    out.append("const float %s_PNTS[%d][3] = {" % (n, len(m.pnts)))
    for i in range(0, len(m.pnts), per_line):
        out.append("    " + " ".join(triple(p) + "," for p in m.pnts[i:i + per_line]))
    out.append("};")
    out.append("const float %s_normals[%d][3] = {" % (n, len(m.polys)))
    for i in range(0, len(m.polys), per_line):
        out.append("    " + " ".join(triple(nm) + "," for _, nm in m.polys[i:i + per_line]))
    out.append("};")
    words = stream(m)
    out.append("const uint16_t %s_POLS[%d] = {" % (n, sum(len(w) for w in words) + 1))
    for w in words:
        out.append("    " + " ".join("%d," % x for x in w))
    out.append("    0,")
    out.append("};")
    out.append("const LwoObject LWO_%s = {%d, %s_PNTS, %s_normals, %s_POLS};"
               % (n, len(m.pnts), n, n, n))
    return out


def generate():
    lines = ["// The nine stored pipe-fitting models; generated by tools/lwogen.py, do not edit.",
             '#include "modes/pipeobjs.h"', "", "// clang-format off"]
    for build, num_pnts, sizes, num_words in MODELS:
        m = build()
        check(m, num_pnts, sizes, num_words)
        lines.append("")
        lines.append("// %s: %d points, %d polygons." % (m.name, len(m.pnts), len(m.polys)))
        lines.extend(emit(m))
    lines.append("")
    lines.append("// clang-format on")
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "modes",
                                                                 "pipeobjs.cc")
    text = generate()
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
