#pragma once
// Building and dissecting NFS messages in mbuf chains. A message is walked
// with a cursor of two words, the current mbuf and the byte position in
// it; every helper takes both by address and moves them on. Building
// appends at the end of the current mbuf; dissecting hands back a pointer
// to contiguous bytes and advances past them.

#include "nfs/nfsproto.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct uio;
struct ucred;
struct vattr;
enum vtype : int;

// Building. A reservation that does not fit the current mbuf takes a new
// one; asking more than one mbuf's data then is a caller fault.
void *nfsm_build_xx(int s, mbuf **mb, caddr_t *bpos);
// The first mbuf of a request's arguments, a cluster above one header
// mbuf's data; empty.
mbuf *nfsm_reqhead(int hsiz);
// A length word, the bytes and their padding; ENAMETOOLONG above the limit.
[[nodiscard]] int nfsm_strtom_xx(const char *a, int s, int m, mbuf **mb, caddr_t *bpos);
// The same for a string that does not fit the current mbuf.
[[nodiscard]] int nfsm_strtmbuf(mbuf **mb, caddr_t *bpos, const char *cp, int siz);
// n bytes from a kernel buffer, or zeros when from is null, across as many
// mbufs as they need.
void nfsm_append(mbuf **mb, caddr_t *bpos, const char *from, int n);
// siz bytes of the uio (copied in from user space when the uio is the
// user's) and their padding.
[[nodiscard]] int nfsm_uiotombuf(uio *uiop, mbuf **mq, int siz, caddr_t *bpos);
// A file handle: version 2 the 32 bytes as they are, version 3 with its
// length word and padding.
[[nodiscard]] int nfsm_fhbytes_tom(const uint8_t *fh, int fhlen, bool v3, mbuf **mb,
    caddr_t *bpos);

// Dissecting. Null when the chain is too short (or, non-blocking, when no
// mbuf can be had); the bytes are then lost to the caller, who frees the
// whole reply.
void *nfsm_disct(mbuf **mdp, caddr_t *dposp, int siz, int left, int how);
void *nfsm_dissect_xx(int s, mbuf **md, caddr_t *dpos);
void *nfsm_dissect_xx_nonblock(int s, mbuf **md, caddr_t *dpos);
[[nodiscard]] int nfs_adv(mbuf **mdp, caddr_t *dposp, int offs, int left);
[[nodiscard]] int nfsm_adv_xx(int s, mbuf **md, caddr_t *dpos);
// A length word no larger than m.
[[nodiscard]] int nfsm_strsiz_xx(int *s, int m, mbuf **md, caddr_t *dpos);
// siz bytes into a reading uio, then the padding skipped.
[[nodiscard]] int nfsm_mbuftouio(mbuf **mrep, uio *uiop, int siz, caddr_t *dpos);
// A file handle: a pointer to its (padded) bytes and its length.
[[nodiscard]] int nfsm_getfh_xx(uint8_t **f, int *s, bool v3, mbuf **md, caddr_t *dpos);

// Copies the chain from its first misaligned mbuf on into aligned storage
// (*copied says whether it had to); ENOMEM leaves the chain as it was.
[[nodiscard]] int nfsm_realign(mbuf **pm, bool *copied);

// Bytes left in the current mbuf after the position.
inline int
nfsm_left(mbuf *md, caddr_t dpos)
{
	return int(mtod<caddr_t>(md) + md->len - dpos);
}

// Attributes. A full record decoded into a vattr of the file system fsid;
// EBADRPC when the chain is short or the type is beyond the table.
[[nodiscard]] int nfsm_fattr_decode(mbuf **md, caddr_t *dpos, bool v3, uint32_t fsid,
    vattr *vap);
// The settable attributes of version 2 (vtype gives the mode's type bits).
void nfsm_v2sattr_build(const vattr *vap, vtype type, mbuf **mb, caddr_t *bpos);
// The settable attributes of version 3; full adds uid, gid and size.
void nfsm_v3attrbuild_xx(const vattr *vap, bool full, mbuf **mb, caddr_t *bpos);

// Microseconds of the coarse clock since the epoch.
uint64_t nfs_curusec();

} // namespace kernel
