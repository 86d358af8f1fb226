#pragma once
// What the shared client asks of the version 4 client, which sits above
// it: the request and interrupt-check entries for version 4 mounts and the
// vnode operations of their nodes. The version 4 client fills the record
// at its start; until then version 4 mounts get EOPNOTSUPP.

#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct nfsmount;
struct nfsreq;
struct thread;
struct ucred;
struct uio;
struct vnode;
struct vnodeops;

struct nfs_v4hooks {
	int (*request)(vnode *vp, mbuf *mrest, int procnum, thread *td, ucred *cred,
	    mbuf **mrp, mbuf **mdp, caddr_t *dposp);
	int (*sigintr)(nfsmount *nmp, nfsreq *rep, thread *td);
	struct vnodeops *vnode_ops;
	// Fills directory blocks: version 4 servers send no "." or "..".
	int (*readdirrpc)(vnode *vp, struct uio *uiop, ucred *cred);
	struct buf_ops *buf_ops;	// of their nodes' buffers
};
extern nfs_v4hooks nfs_v4hooks;

} // namespace kernel
