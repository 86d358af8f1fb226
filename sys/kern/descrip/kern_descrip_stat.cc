// The descriptor stat calls: the current record and its old and wide
// forms, from the object's own stat operation.

#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/stat.h"
#include "sys/stat_syscalls.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

// Serves the stat calls from one source: kern_fstat fills a current struct stat on the kernel
// stack, the call converts it if its caller expects another layout, and copyout hands the result
// over. An error from kern_fstat returns before anything is copied. The old form narrows fields,
// so device and owner numbers keep their low 16 bits: device 0x12345 reads as 0x2345.
void
cvtstat(const stat *st, ostat *ost)
{
	// Cleared first because ofstat passes an uninitialised struct and copies all of it out,
	// padding included.
	bzero(ost, sizeof(*ost));
	ost->st_dev = uint16_t(st->st_dev);
	ost->st_ino = st->st_ino;
	ost->st_mode = st->st_mode;
	ost->st_nlink = st->st_nlink;
	ost->st_uid = uint16_t(st->st_uid);
	ost->st_gid = uint16_t(st->st_gid);
	ost->st_rdev = uint16_t(st->st_rdev);
	// Sizes past what 32 bits hold read as -2 rather than wrapping.
	ost->st_size = st->st_size < (int64_t(1) << 32) ? int32_t(uint32_t(st->st_size)) : -2;
	// Only whole seconds are carried over; the rest of each time field stays zero from the bzero.
	ost->st_atimespec.tv_sec = st->st_atimespec.tv_sec;
	ost->st_mtimespec.tv_sec = st->st_mtimespec.tv_sec;
	ost->st_ctimespec.tv_sec = st->st_ctimespec.tv_sec;
	ost->st_blksize = int32_t(st->st_blksize);
	ost->st_blocks = int32_t(uint32_t(st->st_blocks));
	ost->st_flags = st->st_flags;
	ost->st_gen = st->st_gen;
}

void
cvtnstat(const stat *sb, nstat *nsb)
{
	// Cleared for the same reason: nfstat copies out the whole struct, with any bytes not assigned
	// below.
	bzero(nsb, sizeof(*nsb));
	nsb->st_dev = sb->st_dev;
	nsb->st_ino = sb->st_ino;
	nsb->st_mode = sb->st_mode;
	nsb->st_nlink = sb->st_nlink;
	nsb->st_uid = sb->st_uid;
	nsb->st_gid = sb->st_gid;
	nsb->st_rdev = sb->st_rdev;
	nsb->st_atimespec = sb->st_atimespec;
	nsb->st_mtimespec = sb->st_mtimespec;
	nsb->st_ctimespec = sb->st_ctimespec;
	nsb->st_size = sb->st_size;
	nsb->st_blocks = sb->st_blocks;
	nsb->st_blksize = sb->st_blksize;
	nsb->st_flags = sb->st_flags;
	nsb->st_gen = sb->st_gen;
	nsb->st_birthtimespec = sb->st_birthtimespec;
}

int
fstat(thread *td, fstat_args *uap)
{
	struct stat ub;
	if (int error = kern_fstat(td, uap->fd, &ub))
		return error;
	return copyout(&ub, uap->sb, sizeof(ub));
}

int
ofstat(thread *td, ofstat_args *uap)
{
	struct stat ub;
	if (int error = kern_fstat(td, uap->fd, &ub))
		return error;
	ostat oub;
	cvtstat(&ub, &oub);
	return copyout(&oub, uap->sb, sizeof(oub));
}

int
nfstat(thread *td, nfstat_args *uap)
{
	struct stat ub;
	if (int error = kern_fstat(td, uap->fd, &ub))
		return error;
	nstat nub;
	cvtnstat(&ub, &nub);
	return copyout(&nub, uap->sb, sizeof(nub));
}

} // namespace kernel
