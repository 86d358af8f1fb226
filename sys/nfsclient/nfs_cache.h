#pragma once
// The client's caches: node handles and their hash, attributes with a
// lifetime that grows with the file's age, the version 3 access answer
// and the directory cookies.

#include "nfsclient/nfsnode.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct nfsmount;

// The vnode-hash key of a handle (FNV-1 from 0x2000023).
uint32_t nfs_hash(const uint8_t *fh, int len);
// Whether vp's node has exactly the handle of key (0 when it has).
struct nfs_fhkey {
	int len;
	const uint8_t *fh;
};
int nfs_vncmpf(vnode *vp, void *key);
// Stores a handle in a node: inline up to 128 bytes, else out of line.
void nfs_node_setfh(nfsnode *np, const uint8_t *fh, int len);
// Frees what the node holds besides itself: an out-of-line handle and a
// directory's cookie blocks.
void nfs_node_release(nfsnode *np, vtype type);

extern int nfs_access_cache_timeout;

// Seconds the attributes of np stay good at now.
int nfs_attr_lifetime(const nfsmount *nmp, const nfsnode *np, vtype type, time_t now);
// Applies decoded attributes to a node (vp its vnode); dontshrink keeps a
// regular file's size from going down (post-operation attributes).
void nfs_attr_apply(vnode *vp, const vattr *decoded, vattr *vaper, bool dontshrink);
// Decodes attributes from a reply and applies them.
[[nodiscard]] int nfs_loadattrcache(vnode *vp, mbuf **md, caddr_t *dpos, vattr *vaper,
    bool dontshrink);
// 0 and the cached attributes, or ENOENT when they are too old.
[[nodiscard]] int nfs_getattrcache(vnode *vp, vattr *vaper);

// The version 3 ACCESS bits of an access request.
enum : uint32_t {
	NFSV3ACCESS_READ = 0x01, NFSV3ACCESS_LOOKUP = 0x02, NFSV3ACCESS_MODIFY = 0x04,
	NFSV3ACCESS_EXTEND = 0x08, NFSV3ACCESS_DELETE = 0x10, NFSV3ACCESS_EXECUTE = 0x20,
	NFSV3ACCESS_ALL = 0x3f,
};
uint32_t nfs_access_bits(int mode, vtype type);
// Whether the node's access cache answers mode bits for uid at now.
bool nfs_access_cached(const nfsnode *np, uint32_t wanted, uid_t uid, time_t now);

// The cookie slot of a directory offset; null when unknown (or, adding,
// never: blocks are made as needed).
extern const uint8_t nfs_nullcookie[NFSX_V3COOKIEVERF];
uint8_t *nfs_getcookie(nfsnode *np, int64_t off, bool add);
// Forgets the end-of-directory offset, the verifier and every cookie.
void nfs_invaldir_node(nfsnode *np);
void nfs_invaldir(vnode *vp);

} // namespace kernel
