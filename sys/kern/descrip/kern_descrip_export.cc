// The open-file export (kern.file), the owner search of a record, and the
// second half of opening a descriptor device: duplicating or moving an
// existing descriptor into the slot the open reserved.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// One exported descriptor (kern.file).
struct xfile {
	uint32_t xf_size;
	pid_t xf_pid;
	uid_t xf_uid;
	int xf_fd;
	uint32_t xf_file;	// kernel address of the record
	short xf_type;
	short xf_pad;
	int xf_count;
	int xf_msgcount;
	off_t xf_offset;
	uint32_t xf_data;
	uint32_t xf_vnode;
	u_int xf_flag;
};
// Five 4-byte fields take 20 bytes, the two shorts reach 24, the two counts 32, the offset 40 and
// the last three words 52. An off_t aligned to 8 bytes would pad the struct to 56 and fail here.
static_assert(sizeof(xfile) == 52 && offsetof(xfile, xf_offset) == 32 &&
    offsetof(xfile, xf_flag) == 48);

// Linear search of the tables in allproc order. Several processes may hold the same record and the
// first one met is returned; null means no table holds it.
proc *
file_to_first_proc(file *fp)
{
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		if (p->p_state == PRS_NEW || p->p_fd == nullptr)
			continue;
		filedesc *fdp = p->p_fd;
		for (int n = 0; n < fdp->fd_nfiles; n++)
			if (fdp->fd_ofiles[n] == fp)
				return p;
	}
	return nullptr;
}

static int
sysctl_kern_file(sysctl_oid *, void *, int, sysctl_req *req)
{
	// Without a buffer the caller gets an estimate: the reference counts plus 16 spare records.
	// Counts of 1, 2 and 1 give n = 20, or 1040 bytes.
	if (req->oldptr == nullptr) {
		int n = 16;
		sx_slock(&filelist_lock);
		for (file *fp = filehead.first(); fp != nullptr; fp = filehead.next(fp))
			n += fp->f_count;
		sx_sunlock(&filelist_lock);
		return SYSCTL_OUT(req, nullptr, n * sizeof(xfile));
	}
	int error = 0;
	sx_slock(&allproc_lock);
	for (proc *p = allproc.first(); p != nullptr && error == 0; p = allproc.next(p)) {
		if (p->p_state == PRS_NEW)
			continue;
		mtx_lock(&p->p_mtx);
		bool visible = req->td == nullptr || p_cansee(req->td, p) == 0;
		mtx_unlock(&p->p_mtx);
		if (!visible)
			continue;
		// The hold keeps the filedesc allocated while its process exits, but not its slots, so the
		// loop below also stops once fd_refcnt is 0.
		filedesc *fdp = fdhold(p);
		if (fdp == nullptr)
			continue;
		xfile xf = {};
		xf.xf_size = sizeof(xf);
		xf.xf_pid = p->p_pid;
		xf.xf_uid = p->p_ucred != nullptr ? p->p_ucred->cr_uid : 0;
		FILEDESC_LOCK_FAST(fdp);
		for (int n = 0; fdp->fd_refcnt > 0 && n < fdp->fd_nfiles && error == 0; n++) {
			file *fp = fdp->fd_ofiles[n];
			if (fp == nullptr)
				continue;
			xf.xf_fd = n;
			xf.xf_file = uint32_t(reinterpret_cast<uintptr_t>(fp));
			xf.xf_data = uint32_t(reinterpret_cast<uintptr_t>(fp->f_data));
			xf.xf_vnode = uint32_t(reinterpret_cast<uintptr_t>(fp->f_vnode));
			xf.xf_type = fp->f_type;
			xf.xf_count = fp->f_count;
			xf.xf_msgcount = fp->f_msgcount;
			xf.xf_offset = fp->f_offset;
			xf.xf_flag = fp->f_flag;
			error = SYSCTL_OUT(req, &xf, sizeof(xf));
		}
		FILEDESC_UNLOCK_FAST(fdp);
		fddrop(fdp);
	}
	sx_sunlock(&allproc_lock);
	return error;
}

SYSCTL_PROC(_kern, 15, file, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0, sysctl_kern_file,
    "S,xfile", "Entire file table");

// Once dfd has been checked, error picks the action: ENODEV makes indx a second reference to dfd's
// record, ENXIO moves the record from dfd to indx, and any other value is returned with both slots
// unchanged.
int
dupfdopen(thread *, filedesc *fdp, int indx, int dfd, int mode, int error)
{
	FILEDESC_LOCK(fdp);
	file *wfp;
	// The slot being opened, or a record another open is still building,
	// is not an open descriptor to copy: with the lowest-free rule,
	// opening fd/N while N is closed reserves N itself.
	if (dfd < 0 || dfd >= fdp->fd_nfiles || dfd == indx ||
	    (wfp = fdp->fd_ofiles[dfd]) == nullptr || wfp->f_ops == &badfileops) {
		FILEDESC_UNLOCK(fdp);
		return EBADF;
	}
	file *fp = fdp->fd_ofiles[indx];
	switch (error) {
	case ENODEV:
		mtx_lock(wfp->f_mtxp);
		// The requested access must be a subset of what the record was opened with: FREAD | FWRITE
		// on a record with only FREAD adds a bit and yields EACCES.
		if (((mode & (FREAD | FWRITE)) | wfp->f_flag) != wfp->f_flag) {
			mtx_unlock(wfp->f_mtxp);
			FILEDESC_UNLOCK(fdp);
			return EACCES;
		}
		fdp->fd_ofiles[indx] = wfp;
		fdp->fd_ofileflags[indx] = fdp->fd_ofileflags[dfd];
		if (fp == nullptr && !fdisused(fdp, indx))
			fdused(fdp, indx);
		fhold_locked(wfp);
		mtx_unlock(wfp->f_mtxp);
		FILEDESC_UNLOCK(fdp);
		// The displaced record is dropped after the table is unlocked, because a last drop can run
		// a close, and kqueue_close for one takes a table lock.
		if (fp != nullptr)
			fdrop(fp, nullptr);
		return 0;
	case ENXIO:
		fdp->fd_ofiles[indx] = wfp;
		fdp->fd_ofileflags[indx] = fdp->fd_ofileflags[dfd];
		// A move needs no fhold: the reference dfd owned now belongs to indx, so dfd must be
		// emptied and marked free.
		fdp->fd_ofiles[dfd] = nullptr;
		fdp->fd_ofileflags[dfd] = 0;
		fdunused(fdp, dfd);
		if (fp == nullptr && !fdisused(fdp, indx))
			fdused(fdp, indx);
		FILEDESC_UNLOCK(fdp);
		if (fp != nullptr)
			fdrop(fp, nullptr);
		return 0;
	default:
		FILEDESC_UNLOCK(fdp);
		return error;
	}
}

} // namespace kernel
