#!/usr/bin/env python3
"""Message-codec generator.

Reads one record-description file (*.idl, format in sys/idl/README.md) and
writes a C++ header and source with, for every record, its plain struct
(layout pinned with static_assert), its three size constants, its six
codec functions written out field by field and the bound of its IDR
encoding.

usage: idlgen.py OUT_DIR DESC.idl [IMPORT_DIR]
"""
import os
import re
import sys

SCALARS = {  # name: (C type, width, IDR/plain alignment)
    "u8": ("uint8_t", 1, 1),
    "u16": ("uint16_t", 2, 2),
    "u32": ("uint32_t", 4, 4),
    "s32": ("int32_t", 4, 4),
    "u64": ("uint64_t", 8, 4),
}


class DescError(Exception):
    pass


class Field:
    def __init__(self, name, kind, off, line):
        self.name = name
        self.kind = kind      # scalar farray carray rec rfarray rarray parray
        self.off = off
        self.line = line
        self.scalar = None    # scalar type name
        self.rec = None       # Record (resolved)
        self.recname = None
        self.n = None         # fixed array length
        self.count = None     # count field name of counted arrays
        self.ordinal = None


class Record:
    def __init__(self, name, kind, size, mapsize, module):
        self.name = name
        self.kind = kind      # record union envelope
        self.size = size
        self.mapsize = mapsize
        self.module = module
        self.fields = []
        self.release = None
        self.members = []     # union: (disc, recname, member name); envelope: (type, recname, version)
        self.opts = {}

    # ---- derived facts ---------------------------------------------------
    def owns(self):
        """Whether the release has anything to give back."""
        if self.kind == "union":
            return any(m.owns() for _, m, _ in self.rmembers)
        if self.kind == "envelope":
            return True
        for f in self.fields:
            if f.kind in ("carray", "rarray", "parray"):
                return True
            if f.kind in ("rec", "rfarray") and f.rec.owns():
                return True
        return False

    def allocates(self):
        return self.owns()

    def align(self):
        if self.kind != "record":
            return 4
        a = 1
        for f in self.fields:
            a = max(a, field_plain_align(f))
        return a

    def min_idr(self):
        """Smallest IDR encoding (every counted array empty)."""
        if self.kind == "union":
            return 12
        p = 0
        for f in self.fields:
            a = field_idr_align(f)
            p = (p + a - 1) & ~(a - 1)
            if f.kind == "scalar":
                p += SCALARS[f.scalar][1]
            elif f.kind == "farray":
                p += SCALARS[f.scalar][1] * f.n
            elif f.kind in ("carray", "rarray", "parray"):
                p += 4
            elif f.kind == "rec":
                p += f.rec.min_idr()
            elif f.kind == "rfarray":
                p += f.rec.min_idr() * f.n
        return (p + 3) & ~3


def field_plain_align(f):
    if f.kind in ("scalar", "farray"):
        return SCALARS[f.scalar][2]
    if f.kind in ("carray", "rarray", "parray"):
        return 4
    return f.rec.align()


def field_plain_size(f):
    if f.kind == "scalar":
        return SCALARS[f.scalar][1]
    if f.kind == "farray":
        return SCALARS[f.scalar][1] * f.n
    if f.kind in ("carray", "rarray", "parray"):
        return 8
    if f.kind == "rec":
        return f.rec.size
    return f.rec.size * f.n


def field_idr_align(f):
    if f.kind in ("scalar", "farray"):
        return SCALARS[f.scalar][2]
    return 4


class Module:
    def __init__(self, name):
        self.name = name
        self.flat = False
        self.imports = []   # modules whose records this one nests
        self.uses = []      # modules whose codecs only the source calls
        self.records = []
        self.comment = []


# ---- parsing ------------------------------------------------------------------

def parse(path):
    mod = None
    cur = None
    for lineno, raw in enumerate(open(path, encoding="utf-8"), 1):
        where = "%s:%d" % (path, lineno)
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        tok = line.split()
        head = tok[0]
        if head == "module":
            mod = Module(tok[1])
            mod.flat = "flat-big-endian" in tok[2:]
            continue
        if mod is None:
            raise DescError(where + ": description must start with 'module'")
        if head == "import":
            mod.imports.extend(tok[1:])
            continue
        if head == "uses":
            mod.uses.extend(tok[1:])
            continue
        if head in ("record", "union", "envelope"):
            opts = dict(zip(tok[2::2], tok[3::2]))
            try:
                size = int(opts.pop("size"), 0)
                mapsize = int(opts.pop("map"), 0)
            except KeyError:
                raise DescError(where + ": record needs size and map")
            cur = Record(tok[1], head, size, mapsize, mod)
            cur.opts = opts
            mod.records.append(cur)
            continue
        if cur is None:
            raise DescError(where + ": field outside a record")
        if head == "release":
            cur.release = tok[1:]
            continue
        if cur.kind == "union":
            cur.members.append((int(tok[0], 0), tok[1], tok[2]))
            continue
        if cur.kind == "envelope":
            if len(tok) != 4 or tok[2] != "version":
                raise DescError(where + ": envelope row is TYPE RECORD version N")
            cur.members.append((int(tok[0], 0), tok[1], int(tok[3])))
            continue
        cur.fields.append(parse_field(tok, where))
    if mod is None:
        raise DescError(path + ": empty description")
    return mod


FIELD_RE = re.compile(r'^([A-Za-z_]\w*)(\[(\d+)\]|\*\*|\*)?$')


def parse_field(tok, where):
    if len(tok) < 3 or not tok[2].startswith("@"):
        raise DescError(where + ": field is NAME TYPE @OFFSET [count NAME]")
    name, typ, off = tok[0], tok[1], int(tok[2][1:], 0)
    rest = tok[3:]
    if typ == "bytes":
        typ = "u8*"
    m = FIELD_RE.match(typ)
    if not m:
        raise DescError(where + ": bad type " + typ)
    base, suffix, n = m.group(1), m.group(2), m.group(3)
    is_scalar = base in SCALARS
    if suffix is None:
        kind = "scalar" if is_scalar else "rec"
    elif n is not None:
        kind = "farray" if is_scalar else "rfarray"
    elif suffix == "*":
        kind = "carray" if is_scalar else "rarray"
    else:
        if is_scalar:
            raise DescError(where + ": pointer arrays hold records")
        kind = "parray"
    f = Field(name, kind, off, where)
    if is_scalar:
        f.scalar = base
    else:
        f.recname = base
    if n is not None:
        f.n = int(n)
    if kind in ("carray", "rarray", "parray"):
        if len(rest) != 2 or rest[0] != "count":
            raise DescError(where + ": counted array needs 'count NAME'")
        f.count = rest[1]
    elif rest:
        raise DescError(where + ": unexpected " + " ".join(rest))
    return f


def resolve(mods):
    table = {}
    for m in mods:
        for r in m.records:
            table[r.name] = r
    for m in mods:
        for r in m.records:
            for i, f in enumerate(r.fields):
                f.ordinal = i
                if f.recname:
                    if f.recname not in table:
                        raise DescError(f.line + ": unknown record " + f.recname)
                    f.rec = table[f.recname]
            if r.kind == "union":
                r.rmembers = [(d, table[n], mn) for d, n, mn in r.members]
            if r.kind == "envelope":
                r.rmembers = [(t, table[n], v) for t, n, v in r.members]
    return table


# ---- layouts ------------------------------------------------------------------

def plain_layout(r):
    """Struct members in order with explicit gaps; checks the given offsets."""
    if r.kind == "union":
        big = max(m.size for _, m, _ in r.rmembers)
        if 4 + big != r.size:
            raise DescError("%s: union size %d, members need %d" % (r.name, r.size, 4 + big))
        return
    if r.kind == "envelope":
        return
    p = 0
    r.gaps = {}
    for f in r.fields:
        a = field_plain_align(f)
        nat = (p + a - 1) & ~(a - 1)
        if f.off < nat:
            raise DescError("%s: %s at %d overlaps (natural %d)" % (f.line, f.name, f.off, nat))
        if f.off > p and f.off != nat:
            r.gaps[f.name] = (p, f.off - p)   # explicit gap before the field
        p = f.off + field_plain_size(f)
    a = r.align()
    end = (p + a - 1) & ~(a - 1)
    if r.size < end:
        raise DescError("%s: size %d below its fields' end %d" % (r.name, r.size, end))
    r.tail = (p, r.size - p) if r.size != end else None


def map_layout(r):
    """Presence map: groups of a bit word, closed by a nested record (its map
    follows in place), a fixed array of records (element maps in place) or a
    counted array of records (a pointer to element maps)."""
    if r.kind == "union":
        r.mapcalc = max(m.mapsize for _, m, _ in r.rmembers)
        return
    if r.kind == "envelope":
        r.mapcalc = 4
        return
    p = 0
    k = 0
    open_group = False
    for f in r.fields:
        if not open_group:
            g = p
            p += 4
            k = 0
            open_group = True
        f.g, f.k = g, k
        k += 1
        if f.kind == "rec":
            f.sub = p
            p += f.rec.mapsize
            open_group = False
        elif f.kind == "rfarray":
            f.sub = p
            p += f.rec.mapsize * f.n
            open_group = False
        elif f.kind in ("rarray", "parray"):
            f.sub = p
            p += 4
            open_group = False
    r.mapcalc = p


# ---- emission helpers -------------------------------------------------------------

def ctype(f):
    if f.kind in ("scalar", "farray", "carray"):
        return SCALARS[f.scalar][0]
    return f.rec.name


def width(f):
    return SCALARS[f.scalar][1]


def fn(form, op, rec):
    return "%s_%s_%s_0" % (form, op, rec.name)


def release_order(r):
    if r.release is None:
        return list(r.fields)
    by = {f.name: f for f in r.fields}
    order = []
    for n in r.release:
        if n not in by:
            raise DescError("%s: release names unknown field %s" % (r.name, n))
        order.append(by[n])
    for f in r.fields:
        if f not in order:
            order.append(f)
    return order


def emit_struct(r, out):
    if r.kind == "union":
        disc, val = r.opts["disc"], r.opts["value"]
        out.append("struct %s {" % r.name)
        out.append("\tuint32_t %s;" % disc)
        out.append("\tunion {")
        for d, m, mn in r.rmembers:
            out.append("\t\t%s %s;\t// %d" % (m.name, mn, d))
        out.append("\t} %s;" % val)
        out.append("};")
        out.append("static_assert(sizeof(%s) == %d);" % (r.name, r.size))
        out.append("static_assert(offsetof(%s, %s) == 4);" % (r.name, val))
        return
    if r.kind == "envelope":
        out.append("struct %s {" % r.name)
        out.append("\tuint32_t %s;" % r.opts["type"])
        out.append("\tvoid *%s;" % r.opts["body"])
        out.append("};")
        out.append("static_assert(sizeof(%s) == %d);" % (r.name, r.size))
        return
    if "native" in r.opts:
        # The kernel defines the record itself; pin that it matches.
        out.append("static_assert(sizeof(%s) == %d);" % (r.name, r.size))
        for f in r.fields:
            out.append("static_assert(offsetof(%s, %s) == %d);" % (r.name, f.name, f.off))
        return
    out.append("struct %s {" % r.name)
    for f in r.fields:
        if f.name in r.gaps:
            o, n = r.gaps[f.name]
            out.append("\tuint8_t _gap%d[%d];" % (o, n))
        t = ctype(f)
        if f.kind in ("scalar", "rec"):
            out.append("\t%s %s;" % (t, f.name))
        elif f.kind in ("farray", "rfarray"):
            out.append("\t%s %s[%d];" % (t, f.name, f.n))
        elif f.kind in ("carray", "rarray"):
            out.append("\t%s *%s;" % (t, f.name))
            out.append("\tuint32_t %s;" % f.count)
        else:
            out.append("\t%s **%s;" % (t, f.name))
            out.append("\tuint32_t %s;" % f.count)
    if r.tail:
        out.append("\tuint8_t _tail[%d];" % r.tail[1])
    out.append("};")
    out.append("static_assert(sizeof(%s) == %d);" % (r.name, r.size))
    for f in r.fields:
        out.append("static_assert(offsetof(%s, %s) == %d);" % (r.name, f.name, f.off))
        if f.count:
            out.append("static_assert(offsetof(%s, %s) == %d);" % (r.name, f.count, f.off + 4))


def protos(r, flat):
    n = r.name
    if flat:
        alloc = ", idl_alloc_t alloc, void *cookie" if r.allocates() else ""
        return [
            "int32_t %s(const %s *rec, const void *map, void *buf, uint32_t limit)" % (fn("tlv", "encode", r), n),
            "int32_t %s(%s *rec, void *map, const void *buf, uint32_t len%s)" % (fn("tlv", "decode", r), n, alloc),
            "void %s(%s *rec, void *map, idl_free_t free_cb, void *cookie)" % (fn("tlv", "release", r), n),
            "int32_t %s(const %s *rec, void *buf, uint32_t limit)" % (fn("idr", "encode", r), n),
            "int32_t %s(%s *rec, const void *buf, uint32_t len%s)" % (fn("idr", "decode", r), n, alloc),
            "void %s(%s *rec, idl_free_t free_cb, void *cookie)" % (fn("idr", "release", r), n),
        ]
    return [
        "int32_t %s(const %s *rec, const void *map, mbuf *m, uint32_t off, int32_t limit)" % (fn("tlv", "encode", r), n),
        "int32_t %s(%s *rec, void *map, mbuf *m, uint32_t off, int32_t len, idl_alloc_t alloc, void *cookie)" % (fn("tlv", "decode", r), n),
        "void %s(%s *rec, void *map, idl_free_t free_cb, void *cookie)" % (fn("tlv", "release", r), n),
        "int32_t %s(const %s *rec, void *buf, uint32_t blen)" % (fn("idr", "encode", r), n),
        "int32_t %s(%s *rec, mbuf *m, uint32_t off, int32_t len, idl_alloc_t alloc, void *cookie)" % (fn("idr", "decode", r), n),
        "void %s(%s *rec, idl_free_t free_cb, void *cookie)" % (fn("idr", "release", r), n),
        # The IDR decoder of a record lying whole in one mbuf, into a
        # record already cleared: what the decoders of enclosing records call.
        "int32_t %s(%s *rec, idl::fcur c, uint32_t len, idl_alloc_t alloc, void *cookie)" % (fn("idr", "decode_within", r), n),
    ]


# ---- mbuf-chain codecs ----------------------------------------------------------------

def sel(f):
    return "(map == nullptr || idl::bit(map, %d, %d))" % (f.g, f.k)


def taken(f):
    return "(map != nullptr && idl::bit(map, %d, %d))" % (f.g, f.k)


def elem_expr(f, i="i"):
    if f.kind == "parray":
        return "rec->%s[%s]" % (f.name, i)
    return "&rec->%s[%s]" % (f.name, i)


def emaps_expr(f, constness="const "):
    return "static_cast<%suint8_t *>(idl::map_ptr(map, %d))" % (constness, f.sub)


def gen_tlv_encode(r, o):
    o.append("\tconst uint8_t *map = static_cast<const uint8_t *>(map_);")
    o.append("\tidl::wcur c{m, off};")
    o.append("\tconst bool out = m != nullptr;")
    o.append("\tuint32_t t = 0;")
    for f in r.fields:
        enc = fn("tlv", "encode", f.rec) if f.rec else None
        if f.kind == "scalar":
            o.append("\tif %s" % sel(f))
            o.append("\t\tidl::tlv_value(c, out, limit, t, %d, &rec->%s, %d);" % (f.ordinal, f.name, width(f)))
        elif f.kind == "farray":
            o.append("\tif %s" % sel(f))
            o.append("\t\tidl::tlv_value(c, out, limit, t, %d, rec->%s, %d);" % (f.ordinal, f.name, width(f) * f.n))
        elif f.kind == "carray":
            o.append("\tif %s" % sel(f))
            o.append("\t\tidl::tlv_value(c, out, limit, t, %d, rec->%s, rec->%s * %d);" % (f.ordinal, f.name, f.count, width(f)))
        elif f.kind == "rec":
            o.append("\tif %s" % sel(f))
            o.append("\t\tidl::tlv_nest<%s>(c, out, limit, t, %d, &rec->%s, map ? map + %d : nullptr);" % (enc, f.ordinal, f.name, f.sub))
        elif f.kind == "rfarray":
            o.append("\tif %s {" % sel(f))
            o.append("\t\tfor (uint32_t i = 0; i < %d; i++)" % f.n)
            o.append("\t\t\tidl::tlv_nest<%s>(c, out, limit, t, %d, &rec->%s[i], map ? map + %d + i * %d : nullptr);" % (enc, f.ordinal, f.name, f.sub, f.rec.mapsize))
            o.append("\t}")
        else:
            o.append("\tif %s {" % sel(f))
            o.append("\t\tconst uint8_t *em = map ? %s : nullptr;" % emaps_expr(f))
            o.append("\t\tfor (uint32_t i = 0; i < rec->%s; i++) {" % f.count)
            if f.kind == "parray":
                o.append("\t\t\tif (rec->%s[i] == nullptr)" % f.name)
                o.append("\t\t\t\tcontinue;")
            o.append("\t\t\tidl::tlv_nest<%s>(c, out, limit, t, %d, %s, em ? em + i * %d : nullptr);" % (enc, f.ordinal, elem_expr(f), f.rec.mapsize))
            o.append("\t\t}")
            o.append("\t}")
    o.append("\treturn static_cast<int32_t>(t);")


def mark_test(o, rec, target, ind):
    if not rec.owns():
        return
    o.append(ind + "if (idl_holds_blocks<%s>(%s))" % (fn("tlv", "release", rec), target))
    o.append(ind + "\treturn -1;")


def union_value_check(o, rec, vlen, ind):
    # A union value too short for its head would decode to "no member" and
    # re-encode to a head no decoder accepts: refuse it as malformed.
    if rec.kind != "union":
        return
    o.append(ind + "if (%s < 12)" % vlen)
    o.append(ind + "\treturn -1;")


def element_loop_end(o, f):
    """Closes a decoder's loop over an array field's elements: the field
    is marked present and the walk goes on past its last element."""
    o.append("\t\t\t\t}")
    o.append("\t\t\t\tidl::set_bit(map, %d, %d);" % (f.g, f.k))
    o.append("\t\t\t\tp = q;")
    o.append("\t\t\t\tcontinue;")
    o.append("\t\t\t}")


def switch_close(o):
    """Closes a decoder's switch on the field type: unknown types are
    passed over."""
    o.append("\t\tdefault:")
    o.append("\t\t\tbreak;")
    o.append("\t\t}")


def case_switch(o, ind, on, arms):
    """A switch on `on` with one line a case, each arm (value, statement),
    and other values passed over."""
    o.append(ind + "switch (%s) {" % on)
    for value, stmt in arms:
        o.append(ind + "case %d: %s; break;" % (value, stmt))
    o.append(ind + "default: break;")
    o.append(ind + "}")


def array_ptr_type(f):
    """The C type of an array of records' member: pointers to its elements
    for a pointer array, else its elements."""
    return ("%s **" if f.kind == "parray" else "%s *") % f.rec.name


def element_decl(o, f, ind):
    """Declares e, a decoder's element i of an array of records: a pointer
    array's allocated, cleared and stored, an inline array's in place."""
    e = f.rec
    if f.kind == "parray":
        o.append(ind + "auto *e = static_cast<%s *>(alloc(sizeof(%s), cookie));" % (e.name, e.name))
        o.append(ind + "if (e == nullptr)")
        o.append(ind + "\treturn -2;")
        o.append(ind + "idl::zero(e, sizeof *e);")
        o.append(ind + "rec->%s[i] = e;" % f.name)
    else:
        o.append(ind + "%s *e = &rec->%s[i];" % (e.name, f.name))


def map_clear(o, r):
    """A decoder's start: the record and its presence map cleared."""
    o.append("\tidl::zero(rec, sizeof *rec);")
    o.append("\tif (map != nullptr)")
    o.append("\t\tidl::zero(map, %d);" % r.mapsize)


def case_open(o, f):
    """A decoder's case for a field: a field met twice keeps the first."""
    o.append("\t\tcase %d:\t// %s" % (f.ordinal, f.name))
    o.append("\t\t\tif %s" % taken(f))
    o.append("\t\t\t\tbreak;")


def case_close(o, f):
    """Ends a decoder's case for a field: the field is marked present."""
    o.append("\t\t\tidl::set_bit(map, %d, %d);" % (f.g, f.k))
    o.append("\t\t\tbreak;")


def run_open(o, f):
    """Opens a decoder's block for an array field's run: a second run of
    the field is refused."""
    o.append("\t\t\tif (rec->%s != nullptr)" % f.name)
    o.append("\t\t\t\treturn -1;")
    o.append("\t\t\t{")


def array_block(o, f, esz, blk_decl, blk_value):
    """The decoders' allocation of an array field's n elements, zeroed,
    and of their maps where the caller keeps a map; leaves em set."""
    ind = "\t\t\t\t"
    o.append(ind + "if (alloc == nullptr)")
    o.append(ind + "\treturn -2;")
    o.append(ind + blk_decl)
    o.append(ind + "if (blk == nullptr)")
    o.append(ind + "\treturn -2;")
    o.append(ind + "idl::zero(blk, n * %s);" % esz)
    o.append(ind + "rec->%s = %s;" % (f.name, blk_value))
    o.append(ind + "rec->%s = n;" % f.count)
    o.append(ind + "uint8_t *em = nullptr;")
    o.append(ind + "if (map != nullptr) {")
    o.append(ind + "\tem = %s;" % emaps_expr(f, ""))
    o.append(ind + "\tif (em == nullptr) {")
    o.append(ind + "\t\tem = static_cast<uint8_t *>(alloc(n * %d, cookie));" % f.rec.mapsize)
    o.append(ind + "\t\tif (em == nullptr)")
    o.append(ind + "\t\t\treturn -2;")
    o.append(ind + "\t\tidl::zero(em, n * %d);" % f.rec.mapsize)
    o.append(ind + "\t\tidl::set_map_ptr(map, %d, em);" % f.sub)
    o.append(ind + "\t}")
    o.append(ind + "}")


def gen_tlv_decode(r, o):
    o.append("\tuint8_t *map = static_cast<uint8_t *>(map_);")
    map_clear(o, r)
    o.append("\tidl::rcur c;")
    o.append("\tconst uint32_t len = idl::start(c, m, off, len_);")
    o.append("\tuint32_t p = 0;")
    o.append("\tfor (;;) {")
    o.append("\t\tuint32_t h[2];")
    o.append("\t\tif (!idl::tlv_next(c, len, p, h))")
    o.append("\t\t\treturn static_cast<int32_t>(p);")
    o.append("\t\tconst uint32_t vlen = h[1];")
    o.append("\t\tuint32_t used = 0;")
    o.append("\t\tswitch (h[0]) {")
    for f in r.fields:
        case_open(o, f)
        if f.kind == "scalar":
            w = width(f)
            o.append("\t\t\tif (vlen < %d || !idl::get(c, &rec->%s, %d))" % (w, f.name, w))
            o.append("\t\t\t\treturn -1;")
            o.append("\t\t\tused = %d;" % w)
        elif f.kind == "farray":
            w = width(f)
            o.append("\t\t\tused = (vlen / %d < %d ? vlen / %d : %d) * %d;" % (w, f.n, w, f.n, w))
            o.append("\t\t\tif (!idl::get(c, rec->%s, used))" % f.name)
            o.append("\t\t\t\treturn -1;")
        elif f.kind == "carray":
            w = width(f)
            o.append("\t\t\tif (rec->%s != nullptr)" % f.name)
            o.append("\t\t\t\treturn -1;")
            o.append("\t\t\tif (vlen >= %d) {" % w)
            o.append("\t\t\t\tused = vlen / %d * %d;" % (w, w))
            o.append("\t\t\t\tif (alloc == nullptr)")
            o.append("\t\t\t\t\treturn -2;")
            o.append("\t\t\t\tauto *b = static_cast<%s *>(alloc(used, cookie));" % ctype(f))
            o.append("\t\t\t\tif (b == nullptr)")
            o.append("\t\t\t\t\treturn -2;")
            o.append("\t\t\t\trec->%s = b;" % f.name)
            o.append("\t\t\t\trec->%s = vlen / %d;" % (f.count, w))
            o.append("\t\t\t\tif (!idl::get(c, b, used))")
            o.append("\t\t\t\t\treturn -1;")
            o.append("\t\t\t}")
        elif f.kind == "rec":
            union_value_check(o, f.rec, "vlen", "\t\t\t")
            mark_test(o, f.rec, "&rec->%s" % f.name, "\t\t\t")
            o.append("\t\t\tif (%s(&rec->%s, map ? map + %d : nullptr, c.m, c.off," % (fn("tlv", "decode", f.rec), f.name, f.sub))
            o.append("\t\t\t    static_cast<int32_t>(vlen), alloc, cookie) != static_cast<int32_t>(vlen))")
            o.append("\t\t\t\treturn -1;")
        elif f.kind == "rfarray":
            o.append("\t\t\t{")
            o.append("\t\t\t\tuint32_t q = p + 8, vl = vlen;")
            o.append("\t\t\t\tfor (uint32_t i = 0; i < %d; i++) {" % f.n)
            o.append("\t\t\t\t\tif (i != 0 && !idl::tlv_run_head(c, len, q, %d, vl))" % f.ordinal)
            o.append("\t\t\t\t\t\treturn -1;")
            mark_test(o, f.rec, "&rec->%s[i]" % f.name, "\t\t\t\t\t")
            o.append("\t\t\t\t\tif (%s(&rec->%s[i], map ? map + %d + i * %d : nullptr," % (fn("tlv", "decode", f.rec), f.name, f.sub, f.rec.mapsize))
            o.append("\t\t\t\t\t    c.m, c.off, static_cast<int32_t>(vl), alloc, cookie) != static_cast<int32_t>(vl) ||")
            o.append("\t\t\t\t\t    !idl::skip(c, vl))")
            o.append("\t\t\t\t\t\treturn -1;")
            o.append("\t\t\t\t\tq += vl;")
            element_loop_end(o, f)
            continue
        else:
            e = f.rec
            esz = "sizeof(%s *)" % e.name if f.kind == "parray" else "sizeof(%s)" % e.name
            run_open(o, f)
            o.append("\t\t\t\tconst uint32_t n = idl::tlv_run(c, len, p, %d, vlen);" % f.ordinal)
            o.append("\t\t\t\tif (n == 0 || !idl::count_ok(n, %s, 0, 0))" % esz)
            o.append("\t\t\t\t\treturn -1;")
            array_block(o, f, esz, "void *blk = alloc(n * %s, cookie);" % esz,
                        "static_cast<%s>(blk)" % array_ptr_type(f))
            o.append("\t\t\t\tuint32_t q = p + 8, vl = vlen;")
            o.append("\t\t\t\tfor (uint32_t i = 0; i < n; i++) {")
            o.append("\t\t\t\t\tif (i != 0 && !idl::tlv_run_head(c, len, q, %d, vl))" % f.ordinal)
            o.append("\t\t\t\t\t\treturn -1;")
            element_decl(o, f, "\t\t\t\t\t")
            union_value_check(o, e, "vl", "\t\t\t\t\t")
            o.append("\t\t\t\t\tif (%s(e, em ? em + i * %d : nullptr, c.m, c.off," % (fn("tlv", "decode", e), e.mapsize))
            o.append("\t\t\t\t\t    static_cast<int32_t>(vl), alloc, cookie) != static_cast<int32_t>(vl) ||")
            o.append("\t\t\t\t\t    !idl::skip(c, vl))")
            o.append("\t\t\t\t\t\treturn -1;")
            o.append("\t\t\t\t\tq += vl;")
            element_loop_end(o, f)
            continue
        case_close(o, f)
    switch_close(o)
    o.append("\t\t// Whatever the field did not use of its value is passed over.")
    o.append("\t\tif (!idl::skip(c, vlen - used))")
    o.append("\t\t\treturn static_cast<int32_t>(p);")
    o.append("\t\tp += 8 + vlen;")
    o.append("\t}")


def idr_encode_field(f, o):
    a = field_idr_align(f)
    if a > 1:
        o.append("\tp = idl::idr_pad(b, blen, p, %d);" % a)
    if f.kind == "scalar":
        o.append("\tidl::idr_put(b, blen, p, &rec->%s, %d);" % (f.name, width(f)))
        o.append("\tp += %d;" % width(f))
    elif f.kind == "farray":
        o.append("\tidl::idr_put_elems(b, blen, p, rec->%s, %d, %d);" % (f.name, f.n, width(f)))
        o.append("\tp += %d;" % (f.n * width(f)))
    elif f.kind == "carray":
        o.append("\tidl::idr_put(b, blen, p, &rec->%s, 4);" % f.count)
        o.append("\tp += 4;")
        o.append("\tidl::idr_put_elems(b, blen, p, rec->%s, rec->%s, %d);" % (f.name, f.count, width(f)))
        o.append("\tp += rec->%s * %d;" % (f.count, width(f)))
    elif f.kind == "rec":
        o.append("\tp += %s(&rec->%s, idl::sub_buf(b, blen, p), idl::sub_len(b, blen, p));" % (fn("idr", "encode", f.rec), f.name))
    elif f.kind == "rfarray":
        o.append("\tfor (uint32_t i = 0; i < %d; i++)" % f.n)
        o.append("\t\tp += %s(&rec->%s[i], idl::sub_buf(b, blen, p), idl::sub_len(b, blen, p));" % (fn("idr", "encode", f.rec), f.name))
    else:
        # Pointer arrays must hold no null entry here: the count is
        # already written (builders never leave one).
        o.append("\tidl::idr_put(b, blen, p, &rec->%s, 4);" % f.count)
        o.append("\tp += 4;")
        o.append("\tfor (uint32_t i = 0; i < rec->%s; i++) {" % f.count)
        o.append("\t\tp = idl::idr_pad(b, blen, p, 4);")
        if f.kind == "parray":
            o.append("\t\tif (rec->%s[i] == nullptr)" % f.name)
            o.append("\t\t\tcontinue;")
        o.append("\t\tp += %s(%s, idl::sub_buf(b, blen, p), idl::sub_len(b, blen, p));" % (fn("idr", "encode", f.rec), elem_expr(f)))
        o.append("\t}")


def idr_fixed(rec):
    """Whether a record's IDR encoding has one size and layout: scalars,
    fixed scalar arrays and such records only."""
    if rec.kind != "record":
        return False
    return all(f.kind in ("scalar", "farray") or
               (f.kind == "rec" and idr_fixed(f.rec)) for f in rec.fields)


def idr_pieces(f, lv, k, pieces, at):
    """Lays field f (lvalue lv, at plain offset at) out from static offset
    k, appending its (lvalue, offset, bytes, plain offset) pieces; returns
    the offset past it."""
    k = (k + field_idr_align(f) - 1) & ~(field_idr_align(f) - 1)
    if f.kind == "scalar":
        pieces.append((lv, k, width(f), at))
        return k + width(f)
    if f.kind == "farray":
        pieces.append((lv, k, width(f) * f.n, at))
        return k + width(f) * f.n
    for g in f.rec.fields:
        k = idr_pieces(g, "%s.%s" % (lv, g.name), k, pieces, at + g.off)
    return (k + 3) & ~3


def idr_spans(pieces):
    """The pieces of a run merged where they follow each other both in the
    record and on the wire: (first lvalue, last lvalue, offset, bytes,
    plain offset), each moved by one copy."""
    out = []
    for lv, off, n, at in pieces:
        if out and out[-1][2] + out[-1][3] == off and out[-1][4] + out[-1][3] == at:
            first, _, o, m, a = out[-1]
            out[-1] = (first, lv, o, m + n, a)
        else:
            out.append((lv, lv, off, n, at))
    return out


def idr_span_copy(dst, src, span, const):
    """One copy of a merged span; a span of several fields is named by its
    first and last and moved through the record's bytes."""
    first, last, off, n, at = span
    if first == last:
        rec = "&" + first
    else:
        rec = "reinterpret_cast<%suint8_t *>(rec) + %d" % (const, at)
    d, s_ = (dst % off, rec) if dst else (rec, src % off)
    line = "\t\tidl::copy(%s, %s, %d);" % (d, s_, n)
    if first != last:
        line += "\t// %s .. %s" % (first, last)
    return line


def idr_inline(f):
    return f.kind in ("scalar", "farray") or (f.kind == "rec" and idr_fixed(f.rec))


def idr_after_align(f):
    """What p is known to be aligned to after a field laid out at run time."""
    if f.kind == "carray":
        return min(4, width(f))
    if f.kind in ("rarray", "parray") or (f.kind in ("rec", "rfarray") and f.rec.kind == "record"):
        return 4
    return 1


def field_lines(field_gen, f, indent=""):
    """The per-field form field_gen(f, out) writes for field f, indented."""
    x = []
    field_gen(f, x)
    return [indent + line for line in x]


def run_rest(x, run, field_gen):
    """Ends a run's straight-line form: a run that does not lie whole
    takes the per-field form."""
    x.append("\t} else {")
    for f in run:
        x.extend(field_lines(field_gen, f, "\t"))
    x.append("\t}")
    return x


def idr_runs(r, field_gen, lead, run_code):
    """Splits a record's fields into runs of fixed fields whose offsets from
    the run's start are known here, so a run that lies whole in the buffer
    is moved in straight-line copies; field_gen(f, out) writes the
    per-field form used for the rest and for a run that does not lie
    whole. lead(a) aligns p at run time; run_code(pieces, size, run) emits
    the run."""
    o = []
    run, pieces, k = [], [], 0
    known = 4   # p is 0 at the start: aligned to everything IDR asks for

    def flush():
        nonlocal run, pieces, k
        if len(pieces) > 1:
            o.extend(run_code(pieces, k, run))
        else:
            for g in run:
                o.extend(field_lines(field_gen, g))
        run, pieces, k = [], [], 0

    for f in r.fields:
        a = field_idr_align(f)
        if idr_inline(f):
            if not run and a > known:
                o.extend(lead(a))
                known = a
            if run and a > known:
                flush()
                o.extend(lead(a))
                known = a
            k = idr_pieces(f, "rec->" + f.name, k, pieces, f.off)
            run.append(f)
            continue
        flush()
        o.extend(field_lines(field_gen, f))
        known = idr_after_align(f)
    flush()
    return o


def idr_gaps(pieces, size):
    gaps, at = [], 0
    for _, off, n, _ in sorted(pieces, key=lambda x: x[1]):
        if off > at:
            gaps.append((at, off - at))
        at = max(at, off + n)
    if size > at:
        gaps.append((at, size - at))
    return gaps


def gen_idr_encode(r, o):
    """The IDR encoder's body, into b (null: sizing only)."""
    o.append("\tuint32_t p = 0;")

    def run_code(pieces, size, run):
        x = ["\tif (uint8_t *d = idl::idr_room(b, blen, p, %d)) {" % size]
        for span in idr_spans(pieces):
            x.append(idr_span_copy("d + %d", None, span, "const "))
        for off, n in idr_gaps(pieces, size):
            x.append("\t\tidl::zero(d + %d, %d);" % (off, n))
        x.append("\t\tp += %d;" % size)
        x.append("\t} else if (b == nullptr) {")
        x.append("\t\tp += %d;" % size)
        return run_rest(x, run, idr_encode_field)

    o.extend(idr_runs(r, idr_encode_field,
                      lambda a: ["\tp = idl::idr_pad(b, blen, p, %d);" % a], run_code))
    o.append("\treturn static_cast<int32_t>(idl::idr_pad(b, blen, p, 4));")


def idr_bound_call(rec, arg):
    """The bound of nested record rec at arg (a pointer): its size where
    it has one, else its bound function."""
    if idr_fixed(rec):
        return "%d" % rec.min_idr()
    return "%s(%s)" % (fn("idr", "bound", rec), arg)


def gen_idr_bound(r, o):
    """An upper bound of the IDR encoding of a record or union, from its
    counts and members alone, without a walk of its layout: the encoder's
    layout with each counted array of bytes or halfwords rounded up to a
    word, taken at its length plus the three bytes the round-up can add.
    It is the size itself where the record has no such array. The counts
    are summed by element size in 64 bits: no count can wrap the bound."""
    n = r.name
    o.append("inline uint64_t\n%s(const %s *rec)\n{" % (fn("idr", "bound", r), n))
    if r.kind == "union":
        d, v = r.opts["disc"], r.opts["value"]
        o.append("\tswitch (rec->%s) {" % d)
        for dv, mrec, mn in r.rmembers:
            o.append("\tcase %d: return 12 + %s;" % (dv, idr_bound_call(mrec, "&rec->%s.%s" % (v, mn))))
        o.append("\tdefault: return 12;")
        o.append("\t}")
        o.append("}\n")
        return
    # Every length known only at run time is laid out as a whole number of
    # words, so the offset within a word is known here throughout and each
    # pad is the encoder's own; a later start only moves what follows on.
    # The round-ups are added after the layout, not within it, where a pad
    # could swallow them.
    c = 0           # the bytes known here
    up = 0          # the round-ups of the arrays of bytes and halfwords
    counts = {}     # element size: the counts of its arrays
    calls = []      # the bounds of nested records
    loops = []
    for f in r.fields:
        a = field_idr_align(f)
        c = (c + a - 1) & ~(a - 1)
        if f.kind == "scalar":
            c += width(f)
        elif f.kind == "farray":
            c += width(f) * f.n
        elif f.kind == "carray":
            c += 4
            if width(f) < 4:
                up += 3
            counts.setdefault(width(f), []).append("rec->" + f.count)
        elif f.kind == "rec":
            if idr_fixed(f.rec):
                c += f.rec.min_idr()
            else:
                calls.append(idr_bound_call(f.rec, "&rec->%s" % f.name))
        elif f.kind == "rfarray":
            if idr_fixed(f.rec):
                c += f.rec.min_idr() * f.n
            else:
                loops.append("\tfor (uint32_t i = 0; i < %d; i++)\n\t\tn += %s;" % (f.n, idr_bound_call(f.rec, "&rec->%s[i]" % f.name)))
        else:
            c += 4
            if f.kind == "rarray" and idr_fixed(f.rec):
                counts.setdefault(f.rec.min_idr(), []).append("rec->" + f.count)
            else:
                body = "\t\tn += %s;" % idr_bound_call(f.rec, elem_expr(f))
                if f.kind == "parray":
                    body = "\t\tif (rec->%s[i] != nullptr)\n\t%s" % (f.name, body)
                loops.append("\tfor (uint32_t i = 0; i < rec->%s; i++)\n%s" % (f.count, body))
    c = (c + 3) & ~3
    terms = ["%du" % (c + up)] + calls
    for size in sorted(counts):
        sum_ = " + ".join(["uint64_t(%s)" % counts[size][0]] + counts[size][1:])
        if size == 1:
            terms.append(sum_)
        else:
            terms.append("%d * (%s)" % (size, sum_))
    if not loops:
        o.append("\treturn %s;" % " + ".join(terms))
    else:
        o.append("\tuint64_t n = %s;" % " + ".join(terms))
        o.extend(loops)
        o.append("\treturn n;")
    o.append("}\n")


def gen_idr_encode_entry(r, P, o):
    """The IDR encoder. Sizing (a length probe, or the first pass of a
    member whose bound does not fit its room) is the same walk with every
    write folded away: the body is laid out once for each."""
    body = []
    gen_idr_encode(r, body)
    o.append("[[gnu::always_inline]] static inline int32_t\n%s_body(const %s *rec, uint8_t *b, uint32_t blen)\n{\n%s\n}\n"
             % (fn("idr", "encode", r), r.name, "\n".join(body)))
    o.append(P[3] + "\n{")
    o.append("\tif (buf == nullptr)")
    o.append("\t\treturn %s_body(rec, nullptr, 0);" % fn("idr", "encode", r))
    o.append("\treturn %s_body(rec, static_cast<uint8_t *>(buf), blen);" % fn("idr", "encode", r))
    o.append("}\n")


def idr_union_incomplete(o, rec, ind):
    # A union that found too little data for its head or member reports 0;
    # inside a record that is a field cut short.
    if rec.kind != "union":
        return
    o.append(ind + "if (rv == 0)")
    o.append(ind + "\treturn -1;")


def idr_nest_call(rec, tgt):
    return "idl::idr_nest<%s, %s>(%s, c, p, len - p, alloc, cookie)" % (
        fn("idr", "decode", rec), fn("idr", "decode_within", rec), tgt)


def idr_decode_field(f, o):
    a = field_idr_align(f)
    if f.kind == "scalar":
        o.append("\tif (!idl::idr_take(c, len, p, %d, &rec->%s, %d))" % (a, f.name, width(f)))
        o.append("\t\treturn -1;")
    elif f.kind == "farray":
        o.append("\tif (!idl::idr_take(c, len, p, %d, rec->%s, %d))" % (a, f.name, width(f) * f.n))
        o.append("\t\treturn -1;")
    elif f.kind == "carray":
        w = width(f)
        o.append("\t{")
        o.append("\t\tuint32_t n;")
        o.append("\t\tif (!idl::idr_take(c, len, p, 4, &n, 4) || !idl::count_ok(n, %d, %d, len - p))" % (w, w))
        o.append("\t\t\treturn -1;")
        o.append("\t\tif (n != 0) {")
        o.append("\t\t\tif (alloc == nullptr)")
        o.append("\t\t\t\treturn -2;")
        o.append("\t\t\tauto *e = static_cast<%s *>(alloc(n * %d, cookie));" % (ctype(f), w))
        o.append("\t\t\tif (e == nullptr)")
        o.append("\t\t\t\treturn -2;")
        o.append("\t\t\trec->%s = e;" % f.name)
        o.append("\t\t\trec->%s = n;" % f.count)
        o.append("\t\t\tif (!idl::idr_take(c, len, p, 1, e, n * %d))" % w)
        o.append("\t\t\t\treturn -1;")
        o.append("\t\t}")
        o.append("\t}")
    elif f.kind in ("rec", "rfarray"):
        loop = f.kind == "rfarray"
        ind = "\t\t" if loop else "\t"
        if loop:
            o.append("\tfor (uint32_t i = 0; i < %d; i++) {" % f.n)
        tgt = "&rec->%s[i]" % f.name if loop else "&rec->%s" % f.name
        o.append(ind + "if (!idl::idr_skip_to(c, len, p, 4))")
        o.append(ind + "\treturn -1;")
        o.append(ind + "rv = %s;" % idr_nest_call(f.rec, tgt))
        o.append(ind + "if (rv < 0)")
        o.append(ind + "\treturn rv;")
        idr_union_incomplete(o, f.rec, ind)
        o.append(ind + "if (!idl::skip(c, rv))")
        o.append(ind + "\treturn -1;")
        o.append(ind + "p += rv;")
        if loop:
            o.append("\t}")
    else:
        e = f.rec
        esz = "sizeof(%s *)" % e.name if f.kind == "parray" else "sizeof(%s)" % e.name
        o.append("\t{")
        o.append("\t\tuint32_t n;")
        o.append("\t\tif (!idl::idr_take(c, len, p, 4, &n, 4) || !idl::count_ok(n, %s, %d, len - p))" % (esz, e.min_idr()))
        o.append("\t\t\treturn -1;")
        o.append("\t\tif (n != 0) {")
        o.append("\t\t\tif (alloc == nullptr)")
        o.append("\t\t\t\treturn -2;")
        o.append("\t\t\tvoid *blk = alloc(n * %s, cookie);" % esz)
        o.append("\t\t\tif (blk == nullptr)")
        o.append("\t\t\t\treturn -2;")
        o.append("\t\t\tidl::zero(blk, n * %s);" % esz)
        o.append("\t\t\trec->%s = static_cast<%s>(blk);" % (f.name, array_ptr_type(f)))
        o.append("\t\t\trec->%s = n;" % f.count)
        o.append("\t\t}")
        o.append("\t\tfor (uint32_t i = 0; i < n; i++) {")
        element_decl(o, f, "\t\t\t")
        o.append("\t\t\tif (!idl::idr_skip_to(c, len, p, 4))")
        o.append("\t\t\t\treturn -1;")
        o.append("\t\t\trv = %s;" % idr_nest_call(e, "e"))
        o.append("\t\t\tif (rv < 0)")
        o.append("\t\t\t\treturn rv;")
        idr_union_incomplete(o, e, "\t\t\t")
        o.append("\t\t\tif (!idl::skip(c, rv))")
        o.append("\t\t\t\treturn -1;")
        o.append("\t\t\tp += rv;")
        o.append("\t\t}")
        o.append("\t}")


def gen_idr_decode(r, o):
    """The IDR decoder's body, for a cursor c of either kind over len bytes,
    into a cleared record."""
    o.append("\tuint32_t p = 0;")
    o.append("\t[[maybe_unused]] int32_t rv;")

    def run_code(pieces, size, run):
        x = ["\tif (const uint8_t *s = idl::idr_span(c, len, p, %d)) {" % size]
        for span in idr_spans(pieces):
            x.append(idr_span_copy(None, "s + %d", span, ""))
        return run_rest(x, run, idr_decode_field)

    o.extend(idr_runs(r, idr_decode_field,
                      lambda a: ["\tif (!idl::idr_skip_to(c, len, p, %d))" % a, "\t\treturn -1;"],
                      run_code))
    o.append("\tif (!idl::idr_skip_to(c, len, p, 4))")
    o.append("\t\treturn -1;")
    o.append("\treturn static_cast<int32_t>(p);")


def gen_idr_decode_entries(r, P, o):
    """The two IDR decoder entries. A record held whole by one mbuf, the
    common case, is decoded from its bytes; only one that spans mbufs
    walks the chain."""
    within = P[6]
    if r.kind != "record":
        # Unions and envelopes read their heads from the chain.
        o.append(within + "\n{\n\treturn %s(rec, c.m, c.off, static_cast<int32_t>(len), alloc, cookie);\n}\n" % fn("idr", "decode", r))
        return
    body = []
    gen_idr_decode(r, body)
    o.append("template <typename C>\nstatic int32_t\n%s_body(%s *rec, C &c, const uint32_t len, idl_alloc_t alloc, void *cookie)\n{\n%s\n}\n"
             % (fn("idr", "decode", r), r.name, "\n".join(body)))
    o.append(within + "\n{\n\treturn %s_body(rec, c, len, alloc, cookie);\n}\n" % fn("idr", "decode", r))
    o.append(P[4].replace("int32_t len,", "int32_t len_,") + "\n{")
    o.append("\tidl::zero(rec, sizeof *rec);")
    o.append("\tidl::rcur c;")
    o.append("\tconst uint32_t len = idl::start(c, m, off, len_);")
    o.append("\tif (const uint8_t *b = idl::whole(c, len))")
    o.append("\t\treturn %s(rec, idl::fcur{b, c.m, c.off}, len, alloc, cookie);" % fn("idr", "decode_within", r))
    o.append("\treturn %s_body(rec, c, len, alloc, cookie);" % fn("idr", "decode", r))
    o.append("}\n")


def gen_release(r, o, form):
    tlv = form == "tlv"
    if tlv:
        o.append("\tauto *map = static_cast<uint8_t *>(map_);")
        o.append("\t(void)map;")
    for f in release_order(r):
        rel = fn(form, "release", f.rec) if f.rec else None
        margs = lambda m: (m + ", ") if tlv else ""
        if f.kind == "carray":
            o.append("\tif (rec->%s != nullptr)" % f.name)
            o.append("\t\tfree_cb(rec->%s, cookie);" % f.name)
        elif f.kind == "rec":
            if f.rec.owns():
                o.append("\t%s(&rec->%s, %sfree_cb, cookie);" % (rel, f.name, margs("map ? map + %d : nullptr" % f.sub)))
        elif f.kind == "rfarray":
            if f.rec.owns():
                o.append("\tfor (uint32_t i = 0; i < %d; i++)" % f.n)
                o.append("\t\t%s(&rec->%s[i], %sfree_cb, cookie);" % (rel, f.name, margs("map ? map + %d + i * %d : nullptr" % (f.sub, f.rec.mapsize))))
        elif f.kind in ("rarray", "parray"):
            o.append("\t{")
            if tlv:
                o.append("\t\tuint8_t *em = map ? %s : nullptr;" % emaps_expr(f, ""))
            o.append("\t\tif (rec->%s != nullptr) {" % f.name)
            emap = margs("em ? em + i * %d : nullptr" % f.rec.mapsize)
            if f.kind == "parray":
                o.append("\t\t\tfor (uint32_t i = 0; i < rec->%s; i++) {" % f.count)
                o.append("\t\t\t\tif (rec->%s[i] == nullptr)" % f.name)
                o.append("\t\t\t\t\tcontinue;")
                if f.rec.owns():
                    o.append("\t\t\t\t%s(rec->%s[i], %sfree_cb, cookie);" % (rel, f.name, emap))
                o.append("\t\t\t\tfree_cb(rec->%s[i], cookie);" % f.name)
                o.append("\t\t\t}")
            elif f.rec.owns():
                o.append("\t\t\tfor (uint32_t i = 0; i < rec->%s; i++)" % f.count)
                o.append("\t\t\t\t%s(&rec->%s[i], %sfree_cb, cookie);" % (rel, f.name, emap))
            o.append("\t\t\tfree_cb(rec->%s, cookie);" % f.name)
            o.append("\t\t}")
            if tlv:
                o.append("\t\tif (em != nullptr)")
                o.append("\t\t\tfree_cb(em, cookie);")
            o.append("\t}")


# ---- unions and the envelope ----------------------------------------------------------

def gen_union(r, o):
    d, v = r.opts["disc"], r.opts["value"]
    cases = r.rmembers
    # TLV encode
    o.append(protos(r, False)[0].replace("const void *map", "const void *map_") + "\n{")
    o.append("\tuint32_t s = 0;")
    case_switch(o, "\t", "rec->" + d, [(dv, "s = %s(&rec->%s.%s, map_, nullptr, 0, 0)" % (fn("tlv", "encode", mrec), v, mn))
                                     for dv, mrec, mn in cases])
    o.append("\tif (m != nullptr && idl::fits(limit, 12)) {")
    o.append("\t\tidl::wcur c{m, off};")
    o.append("\t\tuint32_t h[3] = {0, s, rec->%s};" % d)
    o.append("\t\tidl::put(c, h, 12);")
    o.append("\t\tif (s != 0 && idl::fits(limit, 12 + s)) {")
    o.append("\t\t\tconst int32_t sub = limit < 0 ? -1 : limit - 12;")
    case_switch(o, "\t\t\t", "rec->" + d, [(dv, "%s(&rec->%s.%s, map_, c.m, c.off, sub)" % (fn("tlv", "encode", mrec), v, mn))
                                           for dv, mrec, mn in cases])
    o.append("\t\t}")
    o.append("\t}")
    o.append("\treturn static_cast<int32_t>(12 + s);")
    o.append("}\n")
    for form in ("tlv", "idr"):
        p = protos(r, False)[1 if form == "tlv" else 4]
        o.append(p.replace("int32_t len,", "int32_t len_,") + "\n{")
        o.append("\trec->%s = 0xffffffff;" % d)
        o.append("\tif (m == nullptr)")
        o.append("\t\treturn 0;")
        o.append("\tidl::rcur c;")
        o.append("\tconst uint32_t len = idl::start(c, m, off, len_);")
        o.append("\tuint32_t h[3];")
        o.append("\tif (len < 12 || !idl::get(c, h, 12))")
        o.append("\t\treturn 0;")
        o.append("\tif (h[1] >= 0xfffffff4u)")
        o.append("\t\treturn -1;")
        o.append("\tif (12 + h[1] > len)")
        o.append("\t\treturn 0;")
        o.append("\trec->%s = h[2];" % d)
        o.append("\t[[maybe_unused]] int32_t rv;")
        o.append("\tswitch (h[2]) {")
        for dv, mrec, mn in cases:
            mp = "map, " if form == "tlv" else ""
            o.append("\tcase %d:" % dv)
            o.append("\t\trv = %s(&rec->%s.%s, %sc.m, c.off, static_cast<int32_t>(h[1]), alloc, cookie);" % (fn(form, "decode", mrec), v, mn, mp))
            o.append("\t\tbreak;")
        o.append("\tdefault:")
        o.append("\t\treturn -4;")
        o.append("\t}")
        o.append("\tif (rv < 0)")
        o.append("\t\treturn rv;")
        o.append("\treturn rv == static_cast<int32_t>(h[1]) ? static_cast<int32_t>(12 + h[1]) : -1;")
        o.append("}\n")
    # IDR encode: the member whole or not at all.
    o.append(protos(r, False)[3] + "\n{")
    o.append("\tauto *b = static_cast<uint8_t *>(buf);")
    o.append("\tconst bool head = b != nullptr && blen >= 12;")
    o.append("\tuint8_t *const bb = head ? b + 12 : nullptr;")
    o.append("\tconst uint32_t room = head ? blen - 12 : 0;")
    o.append("\tuint32_t s = 0;")
    case_switch(o, "\t", "rec->" + d, [(dv, "s = idl::idr_member<%s, %s>(&rec->%s.%s, bb, room)" % (fn("idr", "bound", mrec), fn("idr", "encode", mrec), v, mn))
                                     for dv, mrec, mn in cases])
    o.append("\tif (head) {")
    o.append("\t\tuint32_t h[3] = {0, s, rec->%s};" % d)
    o.append("\t\tidl::copy(b, h, 12);")
    o.append("\t}")
    o.append("\treturn static_cast<int32_t>(12 + s);")
    o.append("}\n")
    for form in ("tlv", "idr"):
        p = protos(r, False)[2 if form == "tlv" else 5]
        o.append(p + "\n{")
        mp = "map, " if form == "tlv" else ""
        case_switch(o, "\t", "rec->" + d, [(dv, "%s(&rec->%s.%s, %sfree_cb, cookie)" % (fn(form, "release", mrec), v, mn, mp))
                                         for dv, mrec, mn in cases if mrec.owns()])
        if form == "tlv":
            o.append("\t(void)map;")
        o.append("}\n")


def gen_envelope(r, o):
    t, body = r.opts["type"], r.opts["body"]
    mtlv, midr = r.opts["tlv"], r.opts["idr"]
    rows = r.rmembers
    # encoders
    for form in ("tlv", "idr"):
        p = protos(r, False)[0 if form == "tlv" else 3]
        if form == "tlv":
            p = p.replace("const void *map", "const void *slot")
        o.append(p + "\n{")
        if form == "idr":
            # The member whole or not at all, in one pass where its bound
            # fits the room: a member cut short would leave a torn one in
            # a buffer the caller reuses.
            o.append("\tauto *b = static_cast<uint8_t *>(buf);")
            o.append("\tconst bool head = b != nullptr && blen >= 12;")
            o.append("\tuint8_t *const bb = head ? b + 12 : nullptr;")
            o.append("\tconst uint32_t room = head ? blen - 12 : 0;")
            o.append("\tuint32_t s = 0;")
            o.append("\tif (rec->%s != nullptr) {" % body)
            case_switch(o, "\t\t", "rec->" + t, [(tv, "s = idl::idr_member<%s, %s>(static_cast<const %s *>(rec->%s), bb, room)"
                                                 % (fn("idr", "bound", mrec), fn("idr", "encode", mrec), mrec.name, body))
                                                for tv, mrec, _ in rows])
            o.append("\t}")
            o.append("\tif (head) {")
            o.append("\t\tuint32_t h[3] = {%s, s, rec->%s};" % (midr, t))
            o.append("\t\tidl::copy(b, h, 12);")
            o.append("\t}")
            o.append("\treturn static_cast<int32_t>(12 + s);")
            o.append("}\n")
            o.append("uint64_t\n%s(const %s *rec)\n{" % (fn("idr", "bound", r), r.name))
            o.append("\tif (rec->%s != nullptr) {" % body)
            o.append("\t\tswitch (rec->%s) {" % t)
            for tv, mrec, _ in rows:
                o.append("\t\tcase %d: return 12 + %s;" % (tv, idr_bound_call(mrec, "static_cast<const %s *>(rec->%s)" % (mrec.name, body))))
            o.append("\t\tdefault: break;")
            o.append("\t\t}")
            o.append("\t}")
            o.append("\treturn 12;")
            o.append("}\n")
            continue
        o.append("\tconst void *mm = slot ? idl::map_ptr(static_cast<const uint8_t *>(slot), 0) : nullptr;")
        o.append("\t(void)mm;")
        o.append("\tuint32_t s = 0;")
        o.append("\tif (rec->%s != nullptr) {" % body)
        case_switch(o, "\t\t", "rec->" + t, [(tv, "s = %s(static_cast<const %s *>(rec->%s), static_cast<const void *>(mm), nullptr, 0, 0)"
                                             % (fn("tlv", "encode", mrec), mrec.name, body))
                                            for tv, mrec, _ in rows])
        o.append("\t}")
        o.append("\tuint32_t h[3] = {%s, s, rec->%s};" % (mtlv, t))
        o.append("\tif (m == nullptr || !idl::fits(limit, 12))")
        o.append("\t\treturn static_cast<int32_t>(12 + s);")
        o.append("\tidl::wcur c{m, off};")
        o.append("\tidl::put(c, h, 12);")
        o.append("\tif (s == 0 || !idl::fits(limit, 12 + s))")
        o.append("\t\treturn static_cast<int32_t>(12 + s);")
        o.append("\tconst int32_t sub = limit < 0 ? -1 : limit - 12;")
        case_switch(o, "\t", "rec->" + t, [(tv, "%s(static_cast<const %s *>(rec->%s), mm, c.m, c.off, sub)"
                                         % (fn("tlv", "encode", mrec), mrec.name, body))
                                        for tv, mrec, _ in rows])
        o.append("\treturn static_cast<int32_t>(12 + s);")
        o.append("}\n")
    # decoders
    for form in ("tlv", "idr"):
        p = protos(r, False)[1 if form == "tlv" else 4].replace("int32_t len,", "int32_t len_,")
        if form == "tlv":
            p = p.replace("void *map", "void *slot")
        o.append(p + "\n{")
        o.append("\trec->%s = 0xffffffff;" % t)
        o.append("\tif (m == nullptr || (len_ >= 0 && len_ < 12))")
        o.append("\t\treturn 0;")
        o.append("\tidl::rcur c;")
        o.append("\tconst uint32_t len = idl::start(c, m, off, len_);")
        o.append("\tuint32_t h[3];")
        o.append("\tif (len < 12 || !idl::get(c, h, 12))")
        o.append("\t\treturn 0;")
        o.append("\tif (h[0] != %s)" % (mtlv if form == "tlv" else midr))
        o.append("\t\treturn -3;")
        o.append("\tif (h[1] >= 0xfffffff4u)")
        o.append("\t\treturn -1;")
        o.append("\tif (12 + h[1] > len)")
        o.append("\t\treturn 0;")
        o.append("\trec->%s = h[2];" % t)
        o.append("\tuint32_t size, mapsize;")
        o.append("\tswitch (h[2]) {")
        for tv, mrec, _ in rows:
            o.append("\tcase %d: size = %s; mapsize = %s; break;" % (tv, "idr_rtti_sizeof_%s_0" % mrec.name, "tlv_rtti_sizeof_map_%s_0" % mrec.name))
        o.append("\tdefault:")
        o.append("\t\treturn -4;")
        o.append("\t}")
        o.append("\t(void)mapsize;")
        o.append("\trec->%s = nullptr;" % body)
        if form == "tlv":
            o.append("\tauto *sl = static_cast<uint8_t *>(slot);")
            o.append("\tif (sl != nullptr)")
            o.append("\t\tidl::set_map_ptr(sl, 0, nullptr);")
        o.append("\tif (alloc == nullptr)")
        o.append("\t\treturn -2;")
        o.append("\tvoid *b = alloc(size, cookie);")
        o.append("\tif (b == nullptr)")
        o.append("\t\treturn -2;")
        if form == "tlv":
            # The IDR member decoders clear their record themselves.
            o.append("\tidl::zero(b, size);")
        o.append("\trec->%s = b;" % body)
        if form == "tlv":
            o.append("\tvoid *mm = nullptr;")
            o.append("\tif (sl != nullptr && mapsize != 0) {")
            o.append("\t\tmm = alloc(mapsize, cookie);")
            o.append("\t\tif (mm == nullptr)")
            o.append("\t\t\treturn -2;")
            o.append("\t\tidl::set_map_ptr(sl, 0, mm);")
            o.append("\t\tidl::zero(mm, mapsize);")
            o.append("\t}")
        o.append("\tint32_t rv = -4;")
        o.append("\tswitch (h[2]) {")
        for tv, mrec, _ in rows:
            mp = "mm, " if form == "tlv" else ""
            o.append("\tcase %d:" % tv)
            o.append("\t\trv = %s(static_cast<%s *>(b), %sc.m, c.off, static_cast<int32_t>(h[1]), alloc, cookie);" % (fn(form, "decode", mrec), mrec.name, mp))
            o.append("\t\tbreak;")
        o.append("\t}")
        o.append("\tif (rv < 0)")
        o.append("\t\treturn rv;")
        o.append("\treturn rv == static_cast<int32_t>(h[1]) ? static_cast<int32_t>(12 + h[1]) : -1;")
        o.append("}\n")
    # releases
    for form in ("tlv", "idr"):
        p = protos(r, False)[2 if form == "tlv" else 5]
        if form == "tlv":
            p = p.replace("void *map", "void *slot")
        o.append(p + "\n{")
        o.append("\tvoid *b = rec->%s;" % body)
        if form == "tlv":
            o.append("\tvoid *mm = slot ? idl::map_ptr(static_cast<uint8_t *>(slot), 0) : nullptr;")
        o.append("\tswitch (rec->%s) {" % t)
        for tv, mrec, _ in rows:
            o.append("\tcase %d:" % tv)
            o.append("\t\tif (b == nullptr)")
            o.append("\t\t\treturn;")
            if mrec.owns():
                mp = "mm, " if form == "tlv" else ""
                o.append("\t\t%s(static_cast<%s *>(b), %sfree_cb, cookie);" % (fn(form, "release", mrec), mrec.name, mp))
            o.append("\t\tbreak;")
        o.append("\tdefault:")
        o.append("\t\treturn;")
        o.append("\t}")
        o.append("\tfree_cb(b, cookie);")
        if form == "tlv":
            o.append("\tif (mm != nullptr)")
            o.append("\t\tfree_cb(mm, cookie);")
        o.append("}\n")
    o.append("uint8_t\n%s_version(uint32_t type)\n{" % r.name)
    o.append("\tswitch (type) {")
    for tv, mrec, ver in rows:
        o.append("\tcase %d: return %d;" % (tv, ver))
    o.append("\tdefault: return 0;")
    o.append("\t}")
    o.append("}\n")


# ---- flat big-endian codecs ------------------------------------------------------------

def gen_flat(r, o):
    P = protos(r, True)
    alloc = r.allocates()
    # TLV encode
    o.append(P[0].replace("const void *map", "const void *map_") + "\n{")
    o.append("\tconst uint8_t *map = static_cast<const uint8_t *>(map_);")
    o.append("\tauto *b = static_cast<uint8_t *>(buf);")
    o.append("\tuint32_t t = 0;")
    for f in r.fields:
        if f.kind in ("scalar", "farray"):
            w = width(f)
            n = f.n or 1
            ct = ctype(f)
            o.append("\tif %s {" % sel(f))
            o.append("\t\tif (b != nullptr && t + %d <= limit) {" % (8 + w * n))
            o.append("\t\t\tidl::flat_put_be<uint32_t>(b, limit, t, %d);" % f.ordinal)
            o.append("\t\t\tidl::flat_put_be<uint32_t>(b, limit, t + 4, %d);" % (w * n))
            if f.kind == "scalar":
                o.append("\t\t\tidl::flat_put_be<%s>(b, limit, t + 8, rec->%s);" % (ct, f.name))
            else:
                o.append("\t\t\tfor (uint32_t i = 0; i < %d; i++)" % n)
                o.append("\t\t\t\tidl::flat_put_be<%s>(b, limit, t + 8 + i * %d, rec->%s[i]);" % (ct, w, f.name))
            o.append("\t\t}")
            o.append("\t\tt += %d;" % (8 + w * n))
            if (8 + w * n) % 4:
                pad = 4 - (8 + w * n) % 4
                o.append("\t\tidl::flat_zeros(b, limit, t, %d);" % pad)
                o.append("\t\tt += %d;" % pad)
            o.append("\t}")
        elif f.kind == "rarray":
            e = f.rec
            o.append("\tif %s {" % sel(f))
            o.append("\t\tconst uint8_t *em = map ? %s : nullptr;" % emaps_expr(f))
            o.append("\t\tfor (uint32_t i = 0; i < rec->%s; i++) {" % f.count)
            o.append("\t\t\tconst uint8_t *m = em ? em + i * %d : nullptr;" % e.mapsize)
            o.append("\t\t\tuint32_t s;")
            o.append("\t\t\tif (b != nullptr && t + 8 <= limit) {")
            o.append("\t\t\t\ts = %s(&rec->%s[i], m, b + t + 8, limit - t - 8);" % (fn("tlv", "encode", e), f.name))
            o.append("\t\t\t\tidl::flat_put_be<uint32_t>(b, limit, t, %d);" % f.ordinal)
            o.append("\t\t\t\tidl::flat_put_be<uint32_t>(b, limit, t + 4, s);")
            o.append("\t\t\t} else")
            o.append("\t\t\t\ts = %s(&rec->%s[i], m, nullptr, 0);" % (fn("tlv", "encode", e), f.name))
            o.append("\t\t\tt += 8 + s;")
            o.append("\t\t}")
            o.append("\t}")
        else:
            raise DescError("%s: flat records take scalars, fixed arrays and counted arrays of records" % r.name)
    o.append("\treturn static_cast<int32_t>(t);")
    o.append("}\n")
    # TLV decode
    o.append(P[1].replace("void *map", "void *map_") + "\n{")
    o.append("\tuint8_t *map = static_cast<uint8_t *>(map_);")
    o.append("\tconst auto *b = static_cast<const uint8_t *>(buf);")
    map_clear(o, r)
    o.append("\tuint32_t p = 0;")
    o.append("\tfor (;;) {")
    o.append("\t\tconst uint32_t rp = idl::align(p, 4);")
    o.append("\t\tif (rp >= len || len - rp < 8)")
    o.append("\t\t\treturn static_cast<int32_t>(rp > len ? p : rp);")
    o.append("\t\tp = rp;")
    o.append("\t\tconst uint32_t type = idl::flat_get_be<uint32_t>(b, p);")
    o.append("\t\tconst uint32_t vlen = idl::flat_get_be<uint32_t>(b, p + 4);")
    o.append("\t\tif (vlen > len - p - 8)")
    o.append("\t\t\treturn static_cast<int32_t>(p);")
    o.append("\t\tconst uint8_t *v = b + p + 8;")
    o.append("\t\t(void)v;")
    o.append("\t\tswitch (type) {")
    for f in r.fields:
        case_open(o, f)
        if f.kind == "scalar":
            w = width(f)
            o.append("\t\t\tif (vlen < %d)" % w)
            o.append("\t\t\t\treturn -1;")
            o.append("\t\t\trec->%s = idl::flat_get_be<%s>(v, 0);" % (f.name, ctype(f)))
        elif f.kind == "farray":
            w = width(f)
            o.append("\t\t\tfor (uint32_t i = 0; i < %d && (i + 1) * %d <= vlen; i++)" % (f.n, w))
            o.append("\t\t\t\trec->%s[i] = idl::flat_get_be<%s>(v, i * %d);" % (f.name, ctype(f), w))
        else:
            e = f.rec
            earg = ", alloc, cookie" if e.allocates() else ""
            run_open(o, f)
            o.append("\t\t\t\t// Count the run of heads of this type that lie within the length.")
            o.append("\t\t\t\tuint32_t n = 1;")
            o.append("\t\t\t\tfor (uint64_t q = uint64_t(p) + 8 + vlen; q + 8 <= len &&")
            o.append("\t\t\t\t    idl::flat_get_be<uint32_t>(b, uint32_t(q)) == %d; n++)" % f.ordinal)
            o.append("\t\t\t\t\tq += 8 + uint64_t(idl::flat_get_be<uint32_t>(b, uint32_t(q) + 4));")
            o.append("\t\t\t\tif (!idl::count_ok(n, sizeof(%s), 0, 0))" % e.name)
            o.append("\t\t\t\t\treturn -1;")
            array_block(o, f, "sizeof(%s)" % e.name,
                        "auto *blk = static_cast<%s *>(alloc(n * sizeof(%s), cookie));" % (e.name, e.name), "blk")
            o.append("\t\t\t\tuint32_t q = p, vl = vlen;")
            o.append("\t\t\t\tfor (uint32_t i = 0; i < n; i++) {")
            o.append("\t\t\t\t\tif (i != 0) {")
            o.append("\t\t\t\t\t\tif (q > len || len - q < 8 || idl::flat_get_be<uint32_t>(b, q) != %d)" % f.ordinal)
            o.append("\t\t\t\t\t\t\treturn -1;")
            o.append("\t\t\t\t\t\tvl = idl::flat_get_be<uint32_t>(b, q + 4);")
            o.append("\t\t\t\t\t\tif (vl > len - q - 8)")
            o.append("\t\t\t\t\t\t\treturn -1;")
            o.append("\t\t\t\t\t}")
            o.append("\t\t\t\t\tif (%s(&blk[i], em ? em + i * %d : nullptr, b + q + 8, vl%s) !=" % (fn("tlv", "decode", e), e.mapsize, earg))
            o.append("\t\t\t\t\t    static_cast<int32_t>(vl))")
            o.append("\t\t\t\t\t\treturn -1;")
            o.append("\t\t\t\t\tq += 8 + vl;")
            element_loop_end(o, f)
            continue
        case_close(o, f)
    switch_close(o)
    o.append("\t\tp += 8 + vlen;")
    o.append("\t}")
    o.append("}\n")
    # releases
    for form, idx in (("tlv", 2), ("idr", 5)):
        o.append(P[idx].replace("void *map", "void *map_") + "\n{")
        gen_release(r, o, form)
        o.append("}\n")
    # IDR encode
    o.append(P[3] + "\n{")
    o.append("\tauto *b = static_cast<uint8_t *>(buf);")
    o.append("\tuint32_t p = 0;")
    for f in r.fields:
        if f.kind in ("scalar", "farray"):
            w = width(f)
            a = SCALARS[f.scalar][2]
            if a > 1:
                o.append("\tif (p %% %d) {" % a)
                o.append("\t\tidl::flat_zeros(b, limit, p, %d - p %% %d);" % (a, a))
                o.append("\t\tp += %d - p %% %d;" % (a, a))
                o.append("\t}")
            if f.kind == "scalar":
                o.append("\tidl::flat_put_be<%s>(b, limit, p, rec->%s);" % (ctype(f), f.name))
                o.append("\tp += %d;" % w)
            else:
                o.append("\tfor (uint32_t i = 0; i < %d; i++, p += %d)" % (f.n, w))
                o.append("\t\tidl::flat_put_be<%s>(b, limit, p, rec->%s[i]);" % (ctype(f), f.name))
        else:
            o.append("\tp = idl::align(p, 4);")
            o.append("\tidl::flat_put_be<uint32_t>(b, limit, p, rec->%s);" % f.count)
            o.append("\tp += 4;")
            o.append("\tfor (uint32_t i = 0; i < rec->%s; i++)" % f.count)
            o.append("\t\tp += %s(&rec->%s[i], b != nullptr && p <= limit ? b + p : nullptr, b != nullptr && p <= limit ? limit - p : 0);" % (fn("idr", "encode", f.rec), f.name))
    o.append("\tif (p % 4) {")
    o.append("\t\tidl::flat_zeros(b, limit, p, 4 - p % 4);")
    o.append("\t\tp += 4 - p % 4;")
    o.append("\t}")
    o.append("\treturn static_cast<int32_t>(p);")
    o.append("}\n")
    # IDR decode
    o.append(P[4] + "\n{")
    o.append("\tconst auto *b = static_cast<const uint8_t *>(buf);")
    o.append("\tidl::zero(rec, sizeof *rec);")
    o.append("\tuint32_t p = 0;")
    for f in r.fields:
        if f.kind in ("scalar", "farray"):
            w = width(f)
            a = SCALARS[f.scalar][2]
            n = f.n or 1
            o.append("\tp = idl::align(p, %d);" % a)
            o.append("\tif (p > len || len - p < %d)" % (w * n))
            o.append("\t\treturn -1;")
            if f.kind == "scalar":
                o.append("\trec->%s = idl::flat_get_be<%s>(b, p);" % (f.name, ctype(f)))
            else:
                o.append("\tfor (uint32_t i = 0; i < %d; i++)" % n)
                o.append("\t\trec->%s[i] = idl::flat_get_be<%s>(b, p + i * %d);" % (f.name, ctype(f), w))
            o.append("\tp += %d;" % (w * n))
        else:
            e = f.rec
            earg = ", alloc, cookie" if e.allocates() else ""
            o.append("\tp = idl::align(p, 4);")
            o.append("\tif (p > len || len - p < 4)")
            o.append("\t\treturn -1;")
            o.append("\t{")
            o.append("\t\tconst uint32_t n = idl::flat_get_be<uint32_t>(b, p);")
            o.append("\t\tp += 4;")
            o.append("\t\tif (!idl::count_ok(n, sizeof(%s), %d, len - p))" % (e.name, e.min_idr()))
            o.append("\t\t\treturn -1;")
            o.append("\t\tif (n != 0) {")
            o.append("\t\t\tif (alloc == nullptr)")
            o.append("\t\t\t\treturn -2;")
            o.append("\t\t\tauto *blk = static_cast<%s *>(alloc(n * sizeof(%s), cookie));" % (e.name, e.name))
            o.append("\t\t\tif (blk == nullptr)")
            o.append("\t\t\t\treturn -2;")
            o.append("\t\t\tidl::zero(blk, n * sizeof(%s));" % e.name)
            o.append("\t\t\trec->%s = blk;" % f.name)
            o.append("\t\t\trec->%s = n;" % f.count)
            o.append("\t\t\tfor (uint32_t i = 0; i < n; i++) {")
            o.append("\t\t\t\tint32_t rv = %s(&blk[i], b + p, len - p%s);" % (fn("idr", "decode", e), earg))
            o.append("\t\t\t\tif (rv < 0)")
            o.append("\t\t\t\t\treturn rv;")
            o.append("\t\t\t\tp += rv;")
            o.append("\t\t\t}")
            o.append("\t\t}")
            o.append("\t}")
    o.append("\treturn static_cast<int32_t>(p);")
    o.append("}\n")


# ---- files --------------------------------------------------------------------------------

def dep_order(mod):
    done, order = set(), []

    def visit(r):
        if r.name in done or r.module is not mod:
            return
        done.add(r.name)
        deps = []
        for f in r.fields:
            if f.kind in ("rec", "rfarray", "rarray"):
                deps.append(f.rec)
        if r.kind == "union":
            deps += [m for _, m, _ in r.rmembers]
        for d in deps:
            visit(d)
        order.append(r)

    for r in mod.records:
        visit(r)
    return order


def emit_map_struct(r, out):
    """The presence map as a record of its own, map_X: a bit word per group
    of fields, each nested record's map in place after the word of its
    group, element maps in place for fixed arrays and a pointer to them for
    counted arrays. The codecs read and write it as bytes; the struct names
    its parts for callers and pins its size."""
    out.append("struct map_%s {" % r.name)
    if r.kind in ("union", "envelope") or not r.fields:
        out.append("\tuint8_t bytes[%d];" % r.mapsize)
    else:
        seen = set()
        for f in r.fields:
            if f.g not in seen:
                seen.add(f.g)
                out.append("\tuint32_t bits_%d;" % f.g)
            if f.kind == "rec":
                out.append("\tmap_%s %s;" % (f.rec.name, f.name))
            elif f.kind == "rfarray":
                out.append("\tmap_%s %s[%d];" % (f.rec.name, f.name, f.n))
            elif f.kind in ("rarray", "parray"):
                out.append("\tmap_%s *%s;" % (f.rec.name, f.name))
    out.append("};")
    out.append("static_assert(sizeof(map_%s) == %d);" % (r.name, r.mapsize))


def write_module(mod, outdir, src):
    guard_note = "// Generated by tools/idlgen from %s; do not edit.\n" % os.path.basename(src)
    h = [guard_note + "#pragma once", '#include "idl/idl.h"']
    for imp in mod.imports:
        h.append('#include "idl/%s_idl.h"' % imp)
    for r in mod.records:
        if "native" in getattr(r, "opts", {}):
            h.append('#include "%s"' % r.opts["native"])
    h.append("\nnamespace kernel {\n")
    for r in mod.records:
        h.append("struct %s;" % r.name)
    h.append("")
    for r in dep_order(mod):
        emit_struct(r, h)
        emit_map_struct(r, h)
        h.append("inline constexpr uint32_t tlv_rtti_sizeof_%s_0 = %d;" % (r.name, r.size))
        h.append("inline constexpr uint32_t tlv_rtti_sizeof_map_%s_0 = %d;" % (r.name, r.mapsize))
        h.append("inline constexpr uint32_t idr_rtti_sizeof_%s_0 = %d;\n" % (r.name, r.size))
        if not mod.flat and r.kind != "envelope":
            gen_idr_bound(r, h)
    for r in mod.records:
        for p in protos(r, mod.flat):
            h.append(p + ";")
        if r.kind == "envelope":
            h.append("// An upper bound of the IDR encoding: its size when it has one.")
            h.append("uint64_t %s(const %s *rec);" % (fn("idr", "bound", r), r.name))
            h.append("// Layout version the routing socket expects for a member type; 0 for none.")
            h.append("uint8_t %s_version(uint32_t type);" % r.name)
        h.append("")
    h.append("} // namespace kernel")

    c = [guard_note, '#include "idl/%s_idl.h"' % mod.name]
    for u in mod.uses:
        c.append('#include "idl/%s_idl.h"' % u)
    c.append("\nnamespace kernel {\n")
    c.append("// A free callback that releases nothing and only notes that it was")
    c.append("// called: the decoders' test for a nested record that already holds blocks.")
    c.append("[[maybe_unused]] static void\ntlv_mark_token(void *, void *cookie)\n{\n\t*static_cast<int32_t *>(cookie) = 1;\n}\n")
    c.append("template <auto Release, typename R>")
    c.append("[[maybe_unused]] static inline bool\nidl_holds_blocks(R *rec)\n{\n\tint32_t mark = 0;\n\tRelease(rec, nullptr, tlv_mark_token, &mark);\n\treturn mark != 0;\n}\n")
    c.append("// The empty codec trio: bound to no record.")
    if mod.flat:
        c.append("[[maybe_unused]] static int32_t\ntlv_empty_encoder(const void *, const void *, void *, uint32_t)\n{\n\treturn 0;\n}\n")
        c.append("[[maybe_unused]] static int32_t\nidr_empty_encoder(const void *, void *, uint32_t)\n{\n\treturn 0;\n}\n")
        c.append("[[maybe_unused]] static int32_t\ntlv_empty_decoder(void *, void *, const void *, uint32_t)\n{\n\treturn -4;\n}\n")
        c.append("[[maybe_unused]] static int32_t\nidr_empty_decoder(void *, const void *, uint32_t)\n{\n\treturn -4;\n}\n")
    else:
        c.append("[[maybe_unused]] static int32_t\ntlv_empty_encoder(const void *, const void *, mbuf *, uint32_t, int32_t)\n{\n\treturn 0;\n}\n")
        c.append("[[maybe_unused]] static int32_t\nidr_empty_encoder(const void *, void *, uint32_t)\n{\n\treturn 0;\n}\n")
        c.append("[[maybe_unused]] static int32_t\ntlv_empty_decoder(void *, void *, mbuf *, uint32_t, int32_t, idl_alloc_t, void *)\n{\n\treturn -4;\n}\n")
        c.append("[[maybe_unused]] static int32_t\nidr_empty_decoder(void *, mbuf *, uint32_t, int32_t, idl_alloc_t, void *)\n{\n\treturn -4;\n}\n")
    c.append("[[maybe_unused]] static void\ntlv_empty_releaser(void *, void *, idl_free_t, void *)\n{\n}\n")
    c.append("[[maybe_unused]] static void\nidr_empty_releaser(void *, idl_free_t, void *)\n{\n}\n")
    for r in mod.records:
        c.append("// ---- %s ----\n" % r.name)
        if mod.flat:
            gen_flat(r, c)
            continue
        P = protos(r, False)
        if r.kind == "union":
            gen_union(r, c)
            gen_idr_decode_entries(r, P, c)
            continue
        if r.kind == "envelope":
            gen_envelope(r, c)
            gen_idr_decode_entries(r, P, c)
            continue
        body = []
        gen_tlv_encode(r, body)
        c.append(P[0].replace("const void *map", "const void *map_") + "\n{\n" + "\n".join(body) + "\n}\n")
        body = []
        gen_tlv_decode(r, body)
        c.append(P[1].replace("void *map", "void *map_").replace("int32_t len,", "int32_t len_,") + "\n{\n" + "\n".join(body) + "\n}\n")
        body = []
        gen_release(r, body, "tlv")
        c.append(P[2].replace("void *map", "void *map_") + "\n{\n" + "\n".join(body) + "\n}\n")
        gen_idr_encode_entry(r, P, c)
        gen_idr_decode_entries(r, P, c)
        body = []
        gen_release(r, body, "idr")
        c.append(P[5] + "\n{\n" + "\n".join(body) + "\n}\n")
    c.append("} // namespace kernel")

    os.makedirs(outdir, exist_ok=True)
    for name, text in (("%s_idl.h" % mod.name, "\n".join(h) + "\n"),
                       ("%s_idl.cc" % mod.name, "\n".join(c) + "\n")):
        path = os.path.join(outdir, name)
        old = open(path).read() if os.path.exists(path) else None
        if old != text:
            with open(path, "w") as fp:
                fp.write(text)


def load_all(src, import_dir):
    mod = parse(src)
    mods = [mod]
    seen = {mod.name}
    queue = list(mod.imports) + list(mod.uses)
    while queue:
        name = queue.pop(0)
        if name in seen:
            continue
        seen.add(name)
        m = parse(os.path.join(import_dir, name + ".idl"))
        mods.append(m)
        queue.extend(m.imports)
        queue.extend(m.uses)
    return mod, mods


def check(mods):
    for m in mods:
        for r in m.records:
            plain_layout(r)
    # Maps need the nested records' map sizes: settle them in dependency order.
    done = set()

    def settle(r):
        if r.name in done:
            return
        done.add(r.name)
        for f in r.fields:
            if f.rec:
                settle(f.rec)
        if r.kind in ("union", "envelope"):
            for _, m2, _ in r.rmembers:
                settle(m2)
        map_layout(r)
        if r.mapcalc != r.mapsize:
            raise DescError("%s: presence map is %d bytes, description says %d" % (r.name, r.mapcalc, r.mapsize))

    for m in mods:
        for r in m.records:
            settle(r)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    outdir, src = argv[1], argv[2]
    import_dir = argv[3] if len(argv) > 3 else os.path.dirname(src)
    try:
        mod, mods = load_all(src, import_dir)
        resolve(mods)
        check(mods)
        write_module(mod, outdir, src)
    except DescError as e:
        print("idlgen: " + str(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
