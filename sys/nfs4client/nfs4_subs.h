#pragma once
// Building NFS version 4 COMPOUND requests and decoding their results in
// mbuf chains. A request is framed by nfsm_v4build_compound_xx, grows one
// operation per builder and is closed by nfsm_v4build_finalize_xx; a reply,
// after its COMPOUND status (consumed by nfs4_request_mnt), is read with
// nfsm_v4dissect_compound_xx and then one decoder per operation, in order.
// Every decoder refuses a result of another operation, a non-zero status
// and a short or inconsistent body with EBADRPC.

#include "nfs4client/nfs4_prot.h"

namespace kernel {

struct uio;
struct vattr;

extern nfs4_bitmap nfsv4_fsinfobm, nfsv4_fsattrbm, nfsv4_getattrbm, nfsv4_readdirbm;
extern nfs4_lowner nfs4_masterlowner;

// Fills the four request bitmaps.
void nfsm_v4init();

// The format language: u word, h hyper, o bytes padded without a length
// word, O and s opaque/string with one, k room or skip.
[[nodiscard]] int nfsm_buildf_xx(mbuf **mb, caddr_t *bpos, const char *fmt, ...);
[[nodiscard]] int nfsm_dissectf_xx(mbuf **md, caddr_t *dpos, const char *fmt, ...);

void nfs_v4initcompound(nfs4_compound *cp);
[[nodiscard]] int nfsm_v4build_compound_xx(nfs4_compound *cp, const char *tag, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_finalize_xx(nfs4_compound *cp, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4dissect_compound_xx(nfs4_compound *cp, mbuf **md, caddr_t *dpos);

// Builders. vnode arguments name a node of a version 4 mount.
[[nodiscard]] int nfsm_v4build_simple_xx(nfs4_compound *cp, uint32_t op, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_access_xx(nfs4_compound *cp, uint32_t bits, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_close_xx(nfs4_compound *cp, nfs4_open_ctx *oc, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_commit_xx(nfs4_compound *cp, uint64_t offset, uint32_t cnt,
    mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_create_xx(nfs4_compound *cp, uint32_t type,
    const char *linktext, const char *name, int namelen, const vattr *vap, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_getattr_xx(nfs4_compound *cp, const nfs4_bitmap *bm,
    mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_getfh_xx(nfs4_compound *cp, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_link_xx(nfs4_compound *cp, const char *name, int namelen,
    mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_lookup_xx(nfs4_compound *cp, const char *name, int namelen,
    vnode *vp, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_open_xx(nfs4_compound *cp, nfs4_open_args *oa, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_open_confirm_xx(nfs4_compound *cp, nfs4_open_ctx *oc,
    mbuf **mb, caddr_t *bpos);
// OPEN_DOWNGRADE of oc's open to access (read 1, write 2), denying nothing.
[[nodiscard]] int nfsm_v4build_open_downgrade_xx(nfs4_compound *cp, nfs4_open_ctx *oc,
    uint32_t access, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_putfh_xx(nfs4_compound *cp, vnode *vp, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_putfh_nv_xx(nfs4_compound *cp, const nfs4_fhandle *fh,
    mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_read_xx(nfs4_compound *cp, uint64_t offset, uint32_t len,
    const nfs4_open_ctx *oc, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_readdir_xx(nfs4_compound *cp, uint64_t cookie,
    const uint8_t *verf, uint32_t size, const nfs4_bitmap *bm, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_remove_xx(nfs4_compound *cp, const char *name, int namelen,
    mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_rename_xx(nfs4_compound *cp, const char *oname, int onamelen,
    const char *nname, int nnamelen, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_renew_xx(nfs4_compound *cp, uint64_t clientid, mbuf **mb,
    caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_setattr_xx(nfs4_compound *cp, const vattr *vap,
    const nfs4_open_ctx *oc, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_setclientid_xx(nfs4_compound *cp, const nfs4_setclientid *sc,
    mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_setclientid_confirm_xx(nfs4_compound *cp,
    const nfs4_setclientid *sc, mbuf **mb, caddr_t *bpos);
[[nodiscard]] int nfsm_v4build_write_xx(nfs4_compound *cp, uint64_t offset,
    uint32_t stable, uint32_t cnt, uio *uiop, const nfs4_open_ctx *oc, mbuf **mb,
    caddr_t *bpos);
// The settable attributes of vap: bitmap, value-list length, values.
[[nodiscard]] int nfsm_v4build_attrs_xx(const vattr *vap, mbuf **mb, caddr_t *bpos);

// Decoders.
[[nodiscard]] int nfsm_v4dissect_simple_xx(nfs4_compound *cp, uint32_t op, int skip,
    mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_access_xx(nfs4_compound *cp, uint32_t *supported,
    uint32_t *granted, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_close_xx(nfs4_compound *cp, nfs4_open_ctx *oc, mbuf **md,
    caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_commit_xx(nfs4_compound *cp, uint8_t *verf, mbuf **md,
    caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_create_xx(nfs4_compound *cp, nfs4_changeinfo *ci,
    mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_getattr_xx(nfs4_compound *cp, nfsv4_fattr *fa, mbuf **md,
    caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_getfh_xx(nfs4_compound *cp, nfs4_fhandle *fh, mbuf **md,
    caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_open_xx(nfs4_compound *cp, nfs4_open_args *oa,
    nfs4_changeinfo *ci, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_open_confirm_xx(nfs4_compound *cp, nfs4_open_ctx *oc,
    mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_open_downgrade_xx(nfs4_compound *cp, nfs4_open_ctx *oc,
    mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_read_xx(nfs4_compound *cp, uio *uiop, uint32_t *eof,
    uint32_t *len, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_readlink_xx(nfs4_compound *cp, uio *uiop, mbuf **md,
    caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_setattr_xx(nfs4_compound *cp, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_setclientid_xx(nfs4_compound *cp, nfs4_setclientid *sc,
    mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfsm_v4dissect_write_xx(nfs4_compound *cp, uint32_t *count,
    uint32_t *committed, uint8_t *verf, mbuf **md, caddr_t *dpos);
// An attribute list: bitmap, value-list length and the values.
[[nodiscard]] int nfsm_v4dissect_attrs_xx(nfsv4_fattr *fa, mbuf **md, caddr_t *dpos);

// Applies the open owner's sequence-id rule; returns error.
int nfs_v4postop(nfs4_compound *cp, int error);
inline int nfs_v4handlestatus(int status) { return status; }
inline uint32_t nfs_v4fileid4_to_fileid(uint64_t fid) { return uint32_t(fid >> 32) | uint32_t(fid); }

// Whether s[0..len) is well-formed UTF-8.
bool nfs4_utf8_ok(const uint8_t *s, int len);

} // namespace kernel
