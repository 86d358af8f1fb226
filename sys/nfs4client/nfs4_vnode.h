#pragma once
// What the version 4 vnode operations share across their files: the open
// state exchanges, attributes, internal lookups and the data RPCs.

#include "nfs4client/nfs4_prot.h"

namespace kernel {

struct buf;
struct buf_ops;
struct nfs_dirfill;
struct nfs_rpcops_table;
struct uio;
struct vattr;

extern const nfs_rpcops_table nfs4_rpcops;
extern buf_ops buf_ops_nfs4;

// The node's open context for open flags: the write one when they carry
// the write flag, else the read one.
nfs4_open_ctx *nfs4_open_ctx_of(nfsnode *np, uint32_t flags);

// OPEN of name in dvp (then OPEN_CONFIRM when the server asks). With *vpp
// set, opens that file in the mode of flags; with *vpp null, a creation:
// the new vnode comes back in *vpp, its context of flags open.
[[nodiscard]] int nfs4_openrpc(vnode *dvp, vnode **vpp, const nfs4_name *name, uint32_t flags,
    const vattr *vap);
[[nodiscard]] int nfs4_closerpc(vnode *vp, ucred *cred, thread *td, uint32_t flags);

// Attributes.
void nfs4_vnop_loadattrcache(vnode *vp, const nfsv4_fattr *fap, vattr *vaper);
// The system's view of decoded attributes; what the reply left out keeps
// its value in *vap.
void nfs4_fattr_to_vattr(const nfsv4_fattr *fap, uint32_t fsid, vattr *vap);
[[nodiscard]] int nfs4_getattr_vp(vnode *vp, vattr *vap, ucred *cred, thread *td);
[[nodiscard]] int nfs4_setattrrpc(vnode *vp, vattr *vap, ucred *cred, thread *td);
int nfs4_getattr(void *ap);
int nfs4_setattr(void *ap);

// The node's directory and name, kept for opening it again by name.
void nfs4_set_parent(nfsnode *np, vnode *dvp, const char *name, int len);
// The directory a node was found in, or null when it is gone.
vnode *nfs4_parent(const nfsnode *np);
int nfs4_reclaim(void *ap);

// Name space.
[[nodiscard]] int nfs4_lookitup(vnode *dvp, const char *name, int len, ucred *cred, thread *td,
    nfsnode **npp);
int nfs4_lookup(void *ap);
int nfs4_mknod(void *ap);
int nfs4_mkdir(void *ap);
int nfs4_symlink(void *ap);
int nfs4_remove(void *ap);
int nfs4_rmdir(void *ap);
int nfs4_rename(void *ap);
int nfs4_link(void *ap);

// Data.
[[nodiscard]] int nfs4_readrpc(vnode *vp, uio *uiop, ucred *cred);
[[nodiscard]] int nfs4_writerpc(vnode *vp, uio *uiop, ucred *cred, int *iomode,
    int *must_commit);
[[nodiscard]] int nfs4_readlinkrpc(vnode *vp, uio *uiop, ucred *cred);
[[nodiscard]] int nfs4_writebp(buf *bp, int force, thread *td);
int nfs4_bwrite(buf *bp);
[[nodiscard]] int nfs4_commit(vnode *vp, uint64_t offset, int cnt, ucred *cred, thread *td);

// Directories.
// The directory-entry type of a version 4 file type.
uint8_t fty_to_dty(uint32_t type);
// A READDIR result at the cursor into f: the verifier into verf, *cookie
// the last entry's copied, *more while the directory goes on, *fits
// cleared when an entry found no room. EBADRPC for anything malformed.
[[nodiscard]] int nfs4_readdir_result(mbuf **md, caddr_t *dpos, nfs_dirfill *f, uint8_t *verf,
    uint64_t *cookie, bool *more, bool *fits);
[[nodiscard]] int nfs4_readdirrpc(vnode *vp, uio *uiop, ucred *cred);
void nfs4_invaldir(vnode *vp);
// The cookie slot of a directory offset (the shared cookie cache's).
uint8_t *nfs4_getcookie(nfsnode *np, int64_t off, bool add);
int nfs4_readdir(void *ap);

} // namespace kernel
