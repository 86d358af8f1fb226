#!/usr/bin/env python3
"""Vnode-operation generator.

Reads the operation list (kern/vfs/vnode_if.ops, format in its head comment)
and writes sys/vnode_if.h (argument records, their sizes pinned, and the
entry-point declarations) and kern/vnode_if.cc (descriptors, entry points
and the table of descriptors) under OUT_DIR.

usage: vnodeif.py OUT_DIR OPS
"""
import os
import sys

WORD = 4
DIRECTIONS = ("in", "out", "inout")
HOOK_FLAGS = ("pre", "post")


class DescError(Exception):
    pass


class Arg:
    def __init__(self, direction, typ, name, release, where):
        self.direction = direction
        self.typ = typ          # as written: "vnode *", "int", "struct knote *"
        self.name = name
        self.release = release
        self.where = where
        self.offset = None

    def base(self):
        """The type without an elaborating struct, for matching roles."""
        t = self.typ
        return t[len("struct "):] if t.startswith("struct ") else t

    def field(self):
        return "%s a_%s" % (self.typ, self.name)

    def param(self):
        sep = "" if self.typ.endswith("*") else " "
        return self.typ + sep + self.name


class Op:
    def __init__(self, name, where):
        self.name = name
        self.where = where
        self.pre = False
        self.post = False
        self.note = None
        self.args = []

    def up(self):
        return "VOP_" + self.name.upper()


class Desc:
    def __init__(self):
        self.includes = []
        self.structs = []
        self.scalars = {}
        self.ops = []


def parse(path):
    d = Desc()
    op = None
    for lineno, raw in enumerate(open(path, encoding="utf-8"), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        where = "%s:%d" % (path, lineno)
        words = line.split()
        indented = raw[0] in " \t"
        if indented:
            if op is None:
                raise DescError(where + ": argument outside an op")
            op.args.append(parse_arg(words, where))
            continue
        key, rest = words[0], words[1:]
        if key == "include":
            if len(rest) != 1:
                raise DescError(where + ": include takes one header")
            d.includes.append(rest[0])
        elif key == "struct":
            if not rest:
                raise DescError(where + ": struct needs names")
            d.structs.extend(rest)
        elif key == "scalar":
            if len(rest) != 2 or not rest[1].isdigit() or int(rest[1]) == 0:
                raise DescError(where + ": scalar is TYPE WORDS")
            d.scalars[rest[0]] = int(rest[1])
        elif key == "op":
            if not rest:
                raise DescError(where + ": op needs a name")
            op = parse_op(rest, where)
            if any(o.name == op.name for o in d.ops):
                raise DescError(where + ": op %s given twice" % op.name)
            d.ops.append(op)
        else:
            raise DescError(where + ": unknown keyword " + key)
    if not d.ops:
        raise DescError(path + ": no operations")
    return d


def parse_op(words, where):
    op = Op(words[0], where)
    rest = words[1:]
    while rest:
        w = rest.pop(0)
        if w in HOOK_FLAGS:
            setattr(op, w, True)
        elif w == "note" and rest:
            op.note = rest.pop(0)
        else:
            raise DescError(where + ": op flag is pre, post or note TYPE, not " + w)
    if op.note and not (op.pre and op.post):
        raise DescError(where + ": a note passes from the pre hook to the post hook")
    return op


def parse_arg(words, where):
    if words[0] not in DIRECTIONS:
        raise DescError(where + ": argument is DIR TYPE NAME [release], DIR one of "
                        + ", ".join(DIRECTIONS))
    release = words[-1] == "release"
    body = words[1:-1] if release else words[1:]
    if len(body) < 2:
        raise DescError(where + ": argument is DIR TYPE NAME [release]")
    typ = " ".join(body[:-1]).replace("* *", "**")
    return Arg(words[0], typ, body[-1], release, where)


def check(d):
    """Lays out every record and refuses what the entry points cannot serve."""
    for op in d.ops:
        if not op.args or op.args[0].base() != "vnode *":
            raise DescError(op.where + ": %s must take a vnode first" % op.name)
        names = set()
        words = 1  # the descriptor
        for a in op.args:
            if a.name in names:
                raise DescError(a.where + ": argument %s given twice" % a.name)
            names.add(a.name)
            if a.release and a.base() != "vnode *":
                raise DescError(a.where + ": only a vnode is released")
            if a.direction != "in" and not a.typ.endswith("*"):
                raise DescError(a.where + ": an %s argument is a pointer" % a.direction)
            a.offset = words * WORD
            if a.typ.endswith("*"):
                words += 1
            elif a.typ in d.scalars:
                words += d.scalars[a.typ]
            else:
                raise DescError(a.where + ": unknown scalar %s (declare it with scalar)" % a.typ)
        op.size = words * WORD
        vnodes = [a for a in op.args if a.base() == "vnode *"]
        if len(vnodes) > 4:
            raise DescError(op.where + ": flags hold four vnodes, %s has %d" % (op.name, len(vnodes)))
        op.vp_offsets = [a.offset for a in vnodes]
        op.flags = sum(1 << i for i, a in enumerate(vnodes) if a.release)

        def first(base):
            return next((a.offset for a in op.args if a.base() == base), -1)
        op.vpp = first("vnode **")
        op.cred = first("ucred *")
        op.thread = first("thread *")
        op.cnp = first("componentname *")


def header(d, src):
    out = ["#pragma once",
           "// The vnode operations: one argument record, descriptor and pair of entry",
           "// points (APV: through a given vector; AP: through the first vnode's) per",
           "// operation, and the call that builds the record in the caller's frame.",
           "// Written by tools/vnodeif from %s; not edited by hand." % src,
           ""]
    out += ['#include "%s"' % h for h in d.includes]
    out += ["", "namespace kernel {", ""]
    out += wrap(["struct %s;" % s for s in ["vnodeops", "vnodeop_desc"] + d.structs])
    out.append("")
    for op in d.ops:
        n, up = op.name, op.up()
        out.append("struct vop_%s_args {" % n)
        out.append("\tvnodeop_desc *a_desc;")
        out += ["\t%s;" % a.field() for a in op.args]
        out.append("};")
        out.append("static_assert(sizeof(vop_%s_args) == %d);" % (n, op.size))
        out.append("extern vnodeop_desc vop_%s_desc;" % n)
        out.append("int %s_APV(vnodeops *vop, vop_%s_args *a);" % (up, n))
        out.append("int %s_AP(vop_%s_args *a);" % (up, n))
        out.append("int %s(%s);" % (up, ", ".join(a.param() for a in op.args)))
        out.append("")
    out += ["// Every descriptor, in slot order, ended by null.",
            "extern vnodeop_desc *vfs_op_descs[];",
            "",
            "} // namespace kernel"]
    return "\n".join(out) + "\n"


def wrap(items, width=79):
    lines, cur = [], ""
    for it in items:
        if cur and len(cur) + 1 + len(it) > width:
            lines.append(cur)
            cur = it
        else:
            cur = cur + " " + it if cur else it
    return lines + [cur] if cur else lines


def source(d, src):
    out = ["// The vnode operations' descriptors and entry points. Written by",
           "// tools/vnodeif from %s; not edited by hand." % src,
           "",
           '#include "sys/vnode.h"',
           '#include "sys/vnode_hooks.h"',
           "",
           "namespace kernel {",
           "",
           "static const int vop_default_vp_offsets[] = {-1};",
           'vnodeop_desc vop_default_desc = {"default", 0, reinterpret_cast<vop_t *>(vop_panic),',
           "\tvop_default_vp_offsets, -1, -1, -1, -1, nullptr};",
           ""]
    for op in d.ops:
        n, up = op.name, op.up()
        first = op.args[0].name
        offs = ", ".join(str(o) for o in op.vp_offsets + [-1])
        flags = "0x%x" % op.flags if op.flags else "0"
        out.append("static const int vop_%s_vp_offsets[] = {%s};" % (n, offs))
        out.append('vnodeop_desc vop_%s_desc = {"vop_%s", %s, reinterpret_cast<vop_t *>(%s_AP),'
                   % (n, n, flags, up))
        out.append("\tvop_%s_vp_offsets, %d, %d, %d, %d, nullptr};"
                   % (n, op.vpp, op.cred, op.thread, op.cnp))
        out.append("int")
        out.append("%s_APV(vnodeops *vop, vop_%s_args *a)" % (up, n))
        out.append("{")
        out.append("\twhile (vop != nullptr && vop->vop_%s == nullptr && vop->vop_bypass == nullptr)" % n)
        out.append("\t\tvop = vop->vop_default;")
        if op.note:
            out.append("\t%s wn;" % op.note)
            out.append("\tint perr = vop_%s_pre(a, &wn);" % n)
            out.append("\tif (perr != 0)")
            out.append("\t\treturn perr;")
        elif op.pre:
            out.append("\tvop_%s_pre(a);" % n)
        out.append("\tint rc = vop->vop_%s != nullptr ? vop->vop_%s(a) : vop->vop_bypass(a);" % (n, n))
        if op.post:
            out.append("\tvop_%s_post(a, %src);" % (n, "&wn, " if op.note else ""))
        out.append("\treturn rc;")
        out.append("}")
        out.append("")
        out.append("int")
        out.append("%s_AP(vop_%s_args *a)" % (up, n))
        out.append("{")
        out.append("\treturn %s_APV(a->a_%s->v_op, a);" % (up, first))
        out.append("}")
        out.append("")
        out.append("int")
        out.append("%s(%s)" % (up, ", ".join(a.param() for a in op.args)))
        out.append("{")
        out.append("\tvop_%s_args a{&vop_%s_desc, %s};"
                   % (n, n, ", ".join(a.name for a in op.args)))
        out.append("\treturn %s_APV(%s->v_op, &a);" % (up, first))
        out.append("}")
        out.append("")
    out.append("vnodeop_desc *vfs_op_descs[] = {")
    out.append("\t&vop_default_desc,")
    out += ["\t&vop_%s_desc," % op.name for op in d.ops]
    out.append("\tnullptr,")
    out.append("};")
    out.append("")
    out.append("} // namespace kernel")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    # Unchanged output keeps its time stamp, so its includers stay built.
    old = open(path).read() if os.path.exists(path) else None
    if old != text:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as fp:
            fp.write(text)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    outdir, path = argv[1], argv[2]
    src = "kern/" + os.path.basename(path)
    try:
        d = parse(path)
        check(d)
    except DescError as e:
        print("vnodeif: " + str(e), file=sys.stderr)
        return 1
    write_if_changed(os.path.join(outdir, "sys", "vnode_if.h"), header(d, src))
    write_if_changed(os.path.join(outdir, "kern", "vnode_if.cc"), source(d, src))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
