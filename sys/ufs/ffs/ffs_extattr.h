#pragma once
// The UFS2 extended-attribute area and the attribute operations on it.
//
// A record of the area, 8-byte aligned, its length a multiple of 8:
//   0  4  record length (read byte-wise: it need not be aligned)
//   4  1  name space (1 user, 2 system)
//   5  1  padding after the value (0-7)
//   6  1  name length n (1-255)
//   7  n  name, no terminator; zero bytes up to the next multiple of 8
//         the value; zero bytes up to the next multiple of 8

#include "ufs/ffs/ffs_extern.h"

namespace kernel {

// One record as read from an area.
struct ea_record {
	uint32_t len;
	u_int nspace;
	u_int namelen;
	const u_char *name;
	const u_char *value;
	u_int valuelen;
};

// Whether the record at p, with room bytes of the area left, is whole:
// a length of at least 8, a multiple of 8, within the room, holding its
// header, name, padding and value. A damaged area ends at the first
// record that is not.
[[nodiscard]] bool ffs_ea_record(const u_char *p, size_t room, ea_record *r);
// The length of the record for a name and value of these lengths.
u_int ffs_ea_record_length(u_int namelen, u_int valuelen);
// The value length of the attribute, with its record and value starts,
// or -1 when the area has none of that name in that name space.
int ffs_findextattr(u_char *ptr, u_int length, int nspace, const char *name, u_char **eap,
    u_char **eac);

int ffs_extread(vnode *vp, uio *uio, int ioflag);
// A block of a file's area read (with its read-ahead): its lbn and size,
// the area's size, the bytes the read asks for from the block's start,
// and the read's sequential count.
using ffs_area_bread = int (*)(vnode *vp, int64_t lbn, int size, uint64_t areasize,
    int64_t wanted, int seqcount, buf **bpp);
// Copies out of an area of areasize bytes (the file's data, or its
// extended attributes') from the uio's offset, block by block through
// get; the access is marked once anything was read or nothing failed.
int ffs_read_area(vnode *vp, uio *uio, int ioflag, uint64_t areasize, ffs_area_bread get);
int ffs_extwrite(vnode *vp, uio *uio, int ioflag, ucred *cred);
// The next piece of a write into an area (flags say which, and whether
// synchronously) at the uio's offset: its block allocated, and cleared
// when new and not covered by the piece whole.
struct ffs_write_piece {
	int64_t lbn;
	int blkoffset;
	int xfersize;
	buf *bp;
};
int ffs_write_next(vnode *vp, uio *uio, ucred *cred, int flags, ffs_write_piece *p);
// The end of a write into an area that asked for resid bytes, with its
// error: anything written by a caller without privilege takes the set-id
// bits off; on an error an all-or-nothing write cuts the area back (to
// length, truncation flags trflags, when cut) and puts the request back;
// else a synchronous write that wrote anything updates the inode.
int ffs_write_finish(vnode *vp, uio *uio, int ioflag, int resid, int error, ucred *cred,
    bool cut, off_t length, int trflags);
// Reads the whole area into a new M_TEMP allocation, extra bytes longer.
[[nodiscard]] int ffs_rdextattr(u_char **p, vnode *vp, thread *td, int extra);
// The in-memory transaction: EBUSY when one is open; close without an
// open one is EINVAL.
[[nodiscard]] int ffs_open_ea(vnode *vp, ucred *cred, thread *td);
int ffs_close_ea(vnode *vp, int commit, ucred *cred, thread *td);
// Forgets an open copy (the inode is going away).
void ffs_ea_drop(inode *ip);

// The vnode operations of UFS2 files and fifos.
int ffs_openextattr(void *ap);
int ffs_closeextattr(void *ap);
int ffs_getextattr(void *ap);
int ffs_setextattr(void *ap);
int ffs_listextattr(void *ap);
int ffs_deleteextattr(void *ap);
int ffsext_strategy(void *ap);

} // namespace kernel
