// FIFO vnodes: open and close with the reader/writer rendezvous, and the
// vnode operations file systems fall back on for their FIFO nodes. The
// data path of an open FIFO is in fifo_fileops.cc.

#include "fs/fifofs/fifo.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/unistd.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"

namespace kernel {

// Opens and closes FIFOs on top of a connected pair of local stream sockets kept on the vnode. The
// first open builds the pair, opens count themselves as readers, writers or both, and a blocking
// open without a peer sleeps until the other side arrives. A successful open points the file at
// fifo_ops_f, so later reads and writes no longer come through the vnode table. The two counts
// decide when a socket direction is shut and when the pair is freed, so a count taken must be
// given back by a failed open or by close.
MALLOC_DEFINE(M_FIFOINFO, "vnodes", "FIFO state");

mtx fifo_mtx;

namespace {

// Free space the write socket must have before it counts as writable.
constexpr int FIFO_SND_LOWAT = 512;

// Does nothing while either count is nonzero, so it can follow any drop of a count. The vnode
// pointer is cleared before the sockets close, so the next open builds a new pair.
void
fifo_cleanup(vnode *vp)
{
	auto *fip = static_cast<fifo_state *>(vp->v_fifoinfo);
	if (fip == nullptr || fip->fi_readers != 0 || fip->fi_writers != 0)
		return;
	vp->v_fifoinfo = nullptr;
	(void)soclose(fip->fi_readsock);
	(void)soclose(fip->fi_writesock);
	free(fip, M_FIFOINFO);
}

// Either hangs a complete pair on the vnode or undoes its steps and leaves v_fifoinfo null. The
// M_WAITOK allocation may sleep, so fifo_open calls this before it takes fifo_mtx.
[[nodiscard]] int
fifo_state_create(vnode *vp, ucred *cred, thread *td)
{
	auto *fip = static_cast<fifo_state *>(malloc(sizeof(fifo_state), M_FIFOINFO,
	    M_WAITOK | M_ZERO));
	socket *rso, *wso;
	int error = socreate(AF_LOCAL, &rso, SOCK_STREAM, 0, cred, td);
	if (error != 0) {
		free(fip, M_FIFOINFO);
		return error;
	}
	error = socreate(AF_LOCAL, &wso, SOCK_STREAM, 0, cred, td);
	if (error != 0) {
		(void)soclose(rso);
		free(fip, M_FIFOINFO);
		return error;
	}
	error = soconnect2(wso, rso);
	if (error != 0) {
		(void)soclose(wso);
		(void)soclose(rso);
		free(fip, M_FIFOINFO);
		return error;
	}
	fip->fi_readsock = rso;
	fip->fi_writesock = wso;
	fip->fi_readers = fip->fi_writers = 0;
	wso->so_snd.sb_lowat = FIFO_SND_LOWAT;
	// Without a writer a read sees end-of-file.
	SOCKBUF_LOCK(&rso->so_rcv);
	rso->so_rcv.sb_state |= SBS_CANTRCVMORE;
	SOCKBUF_UNLOCK(&rso->so_rcv);
	vp->v_fifoinfo = fip;
	return 0;
}

void
fifo_relock(vnode *vp, thread *td)
{
	while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
		continue;
}

// A null result means there is no file to attach the FIFO to, and fifo_open turns it into EINVAL
// before any state is built.
file *
fifo_fd_file(thread *td, int fdidx)
{
	if (fdidx < 0 || td == nullptr || td->td_proc == nullptr || td->td_proc->p_fd == nullptr)
		return nullptr;
	return td->td_proc->p_fd->fd_ofiles[fdidx];
}

// The vnode is unlocked around a sleep and exclusively locked again before returning. An open for
// both reading and writing makes both counts nonzero itself, so it never waits.
int
fifo_open(void *v)
{
	auto *ap = static_cast<vop_open_args *>(v);
	vnode *vp = ap->a_vp;
	thread *td = ap->a_td;
	file *fp = fifo_fd_file(td, ap->a_fdidx);
	if (fp == nullptr)
		return EINVAL;
	if (vp->v_fifoinfo == nullptr) {
		int error = fifo_state_create(vp, ap->a_cred, td);
		if (error != 0)
			return error;
	}
	auto *fip = static_cast<fifo_state *>(vp->v_fifoinfo);
	mtx_lock(&fifo_mtx);
	if (ap->a_mode & FREAD) {
		// Counted before any sleep: the peer can then see this open, and fifo_cleanup cannot free
		// fip while the vnode is unlocked.
		fip->fi_readers++;
		if (fip->fi_readers == 1) {
			socket *wso = fip->fi_writesock;
			SOCKBUF_LOCK(&wso->so_snd);
			// Undoes the socantsendmore of an earlier last reader, so writers can send again.
			wso->so_snd.sb_state &= ~SBS_CANTSENDMORE;
			SOCKBUF_UNLOCK(&wso->so_snd);
			if (fip->fi_writers > 0) {
				wakeup(&fip->fi_writers);
				sowwakeup(wso);
			}
		}
	}
	if (ap->a_mode & FWRITE) {
		// A nonblocking open for both modes has already counted itself as a reader and passes. An
		// open that fails here has taken no count, so there is none to give back.
		if ((ap->a_mode & FNONBLOCK) && fip->fi_readers == 0) {
			mtx_unlock(&fifo_mtx);
			// The state of a node nobody holds open goes with this open.
			fifo_cleanup(vp);
			return ENXIO;
		}
		fip->fi_writers++;
		if (fip->fi_writers == 1) {
			socket *rso = fip->fi_readsock;
			SOCKBUF_LOCK(&rso->so_rcv);
			rso->so_rcv.sb_state &= ~SBS_CANTRCVMORE;
			SOCKBUF_UNLOCK(&rso->so_rcv);
			if (fip->fi_readers > 0) {
				wakeup(&fip->fi_readers);
				sorwakeup(rso);
			}
		}
	}
	if (!(ap->a_mode & FNONBLOCK)) {
		// The vnode lock is dropped so that the peer's open can get in. Holding fifo_mtx from this
		// test until msleep releases it keeps a wakeup from slipping in between.
		if ((ap->a_mode & FREAD) && fip->fi_writers == 0) {
			(void)VOP_UNLOCK(vp, 0, td);
			// PCATCH lets a signal end the wait with an error. PDROP leaves fifo_mtx released on
			// return, so fifo_relock may sleep for the vnode lock without holding it.
			int error = msleep(&fip->fi_readers, &fifo_mtx, PZERO | PCATCH | PDROP,
			    "fifoor", 0);
			fifo_relock(vp, td);
			if (error != 0) {
				fip->fi_readers--;
				if (fip->fi_readers == 0) {
					socantsendmore(fip->fi_writesock);
					fifo_cleanup(vp);
				}
				return error;
			}
			// Retaken for the test below and the common unlock. The writer count is not tested
			// again: having been woken is enough, even if the writer has left since.
			mtx_lock(&fifo_mtx);
		}
		if ((ap->a_mode & FWRITE) && fip->fi_readers == 0) {
			(void)VOP_UNLOCK(vp, 0, td);
			int error = msleep(&fip->fi_writers, &fifo_mtx, PZERO | PCATCH | PDROP,
			    "fifoow", 0);
			fifo_relock(vp, td);
			if (error != 0) {
				fip->fi_writers--;
				if (fip->fi_writers == 0) {
					socantrcvmore(fip->fi_readsock);
					fifo_cleanup(vp);
				}
				return error;
			}
			mtx_lock(&fifo_mtx);
		}
	}
	mtx_unlock(&fifo_mtx);
	// Done only once the rendezvous has succeeded, so a failed open leaves the file's operations
	// and data untouched.
	fp->f_ops = &fifo_ops_f;
	fp->f_data = fip;
	return 0;
}

// The flags must carry the same FREAD and FWRITE bits the open was counted under, or the counts go
// wrong. When the last writer leaves, readers can still drain what is buffered before they see
// end-of-file.
int
fifo_close(void *v)
{
	auto *ap = static_cast<vop_close_args *>(v);
	vnode *vp = ap->a_vp;
	auto *fip = static_cast<fifo_state *>(vp->v_fifoinfo);
	if (fip == nullptr)
		return 0;
	if (ap->a_fflag & FREAD) {
		fip->fi_readers--;
		if (fip->fi_readers == 0)
			socantsendmore(fip->fi_writesock);
	}
	if (ap->a_fflag & FWRITE) {
		fip->fi_writers--;
		if (fip->fi_writers == 0)
			socantrcvmore(fip->fi_readsock);
	}
	fifo_cleanup(vp);
	return 0;
}

int
fifo_ioctl(void *)
{
	printf("WARNING: fifo_ioctl called unexpectedly\n");
	return ENOTTY;
}

int
fifo_kqfilter(void *)
{
	printf("WARNING: fifo_kqfilter called unexpectedly\n");
	return EINVAL;
}

int
fifo_print(void *v)
{
	auto *ap = static_cast<vop_print_args *>(v);
	fifo_printinfo(ap->a_vp);
	printf("\n");
	return 0;
}

// An unknown name returns EINVAL and leaves *a_retval unwritten.
int
fifo_pathconf(void *v)
{
	auto *ap = static_cast<vop_pathconf_args *>(v);
	switch (ap->a_name) {
	case 1: *ap->a_retval = 32767; return 0;
	case 6: *ap->a_retval = 512; return 0;
	case 7: *ap->a_retval = 1; return 0;
	default: return EINVAL;
	}
}

int
fifo_advlock(void *v)
{
	auto *ap = static_cast<vop_advlock_args *>(v);
	return (ap->a_flags & F_FLOCK) ? EOPNOTSUPP : EINVAL;
}

} // namespace

void
fifo_printinfo(vnode *vp)
{
	auto *fip = static_cast<fifo_state *>(vp->v_fifoinfo);
	if (fip == nullptr)
		return;
	printf(", fifo with %ld readers and %ld writers", fip->fi_readers, fip->fi_writers);
}

// Operations that make no sense on a FIFO node panic, while access and attribute calls fail
// through vop_ebadf, so a file system must supply its own versions of those. Slots not set here
// stay null beside the vop_default link.
constinit vnodeops fifo_specops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_access = vop_ebadf;
	o.vop_advlock = fifo_advlock;
	o.vop_close = fifo_close;
	o.vop_create = vop_panic;
	o.vop_getattr = vop_ebadf;
	o.vop_ioctl = fifo_ioctl;
	o.vop_kqfilter = fifo_kqfilter;
	o.vop_lease = vop_null;
	o.vop_link = vop_panic;
	o.vop_mkdir = vop_panic;
	o.vop_mknod = vop_panic;
	o.vop_open = fifo_open;
	o.vop_pathconf = fifo_pathconf;
	o.vop_print = fifo_print;
	o.vop_read = vop_panic;
	o.vop_readdir = vop_panic;
	o.vop_readlink = vop_panic;
	o.vop_reallocblks = vop_panic;
	o.vop_reclaim = vop_null;
	o.vop_remove = vop_panic;
	o.vop_rename = vop_panic;
	o.vop_rmdir = vop_panic;
	o.vop_setattr = vop_ebadf;
	o.vop_symlink = vop_panic;
	o.vop_write = vop_panic;
	return o;
}();

void
fifo_init(void *)
{
	// Keeps a repeated call from initializing a mutex that may already be in use.
	static bool done;
	if (done)
		return;
	done = true;
	mtx_init(&fifo_mtx, "fifo mutex", nullptr, MTX_DEF);
}

SYSINIT(fifo, SI_SUB_VFS, SI_ORDER_ANY, fifo_init, nullptr);

} // namespace kernel
