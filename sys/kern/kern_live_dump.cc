// Live dumps: a crash dump of the running system written into
// "/var/crash/dump.live" by the kernel process "kern_dump_proc", so that
// the requester returns at once and the system keeps running. User space
// collects and removes the file; a new dump waits for that and for the
// minimum interval.

#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/socket_giant.h"
#include "sys/sysctl.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

int live_dump_state;
int live_dump_min_interval = 300;
SYSCTL_INT(_kern, OID_AUTO, live_dump_min_interval, CTLFLAG_RW, &live_dump_min_interval, 0,
    "Minimum interval in secs between live dumps");

namespace {

const char live_dump_file[] = "/var/crash/dump.live";
const char *live_dump_request;	// who asked; also the dump process's channel
timeval last_live_dump_time;
int live_core_dump_value;	// the last value written to kern.live_core_dump

struct file_dumper_ctx {
	thread *td;
	vnode *vp;
	dumperinfo *di;
};
file_dumper_ctx fdctx;
dumperinfo live_dumper;

// Held around request and state changes unless the network runs without
// the big lock.
struct live_dump_giant {
	bool held = !debug_mpsafenet;
	live_dump_giant() { if (held) mtx_lock(&Giant); }
	~live_dump_giant() { if (held) mtx_unlock(&Giant); }
};

} // namespace

int
kern_request_live_dump_proc(const char *reason)
{
	live_dump_giant g;
	if (live_dump_request != nullptr)
		return EBUSY;
	live_dump_request = reason;
	printf("%s: Triggered dump\n", __func__);
	wakeup(&live_dump_request);
	return 0;
}

int
file_dumper(void *priv, void *virtual_addr, vm_offset_t, int64_t, size_t length)
{
	if (length == 0)
		return 0;
	auto *ctx = static_cast<file_dumper_ctx *>(priv);
	return vn_rdwr_inchunks(UIO_WRITE, ctx->vp, virtual_addr, length, 0, UIO_SYSSPACE,
	    IO_APPEND | IO_NODELOCKED | IO_UNIT, ctx->td->td_ucred, nullptr, nullptr, ctx->td);
}

int
file_dumper_init(dumperinfo *di, const char *path)
{
	if (di == nullptr)
		return EINVAL;
	bzero(di, sizeof(*di));
	bzero(&fdctx, sizeof(fdctx));
	thread *td = curthread;
	nameidata nd;
	NDINIT(&nd, LOOKUP, NOFOLLOW, UIO_SYSSPACE, path, td);
	int flags = FWRITE | O_CREAT | O_EXCL | O_FSYNC;
	int error = vn_open(&nd, &flags, 0660, -1);
	if (error) {
		kern_log(LOG_ERR, "%s: Failed to create %sLive dump not created\n", __func__, path);
		return error;
	}
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	vattr va;
	if (vp->v_type != VREG) {
		kern_log(LOG_ERR, "%s is not a regular file, live dump not created \n", path);
		error = EINVAL;
	} else {
		error = VOP_GETATTR(vp, &va, td->td_ucred, td);
	}
	if (error) {
		(void)VOP_UNLOCK(vp, 0, td);
		(void)vn_close(vp, flags, td->td_ucred, td);
		return error;
	}
	(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
	fdctx.td = td;
	fdctx.vp = vp;
	fdctx.di = di;
	di->dumper = file_dumper;
	di->priv = &fdctx;
	di->blocksize = u_int(va.va_blocksize);
	di->mediaoffset = 0;
	di->mediasize = 0xffffffff;
	return 0;
}

int
file_dumper_close(dumperinfo *di)
{
	if (di == nullptr || di->priv == nullptr)
		return EINVAL;
	auto *ctx = static_cast<file_dumper_ctx *>(di->priv);
	if (ctx->vp == nullptr)
		return 0;
	(void)VOP_UNLOCK(ctx->vp, 0, ctx->td);
	(void)vn_close(ctx->vp, FWRITE, ctx->td->td_ucred, ctx->td);
	ctx->vp = nullptr;
	return 0;
}

int
kern_can_do_live_dump()
{
	thread *td = curthread;
	if (td == nullptr)
		return EINVAL;
	if (live_dump_state == 1)
		return EBUSY;
	// The interval runs from the end of the last completed dump; before
	// the first one there is nothing to wait for.
	if (last_live_dump_time.tv_sec != 0 || last_live_dump_time.tv_usec != 0) {
		timeval now;
		getmicrotime(&now);
		if (now.tv_sec - last_live_dump_time.tv_sec < live_dump_min_interval)
			return EBUSY;
	}
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, live_dump_file, td);
	int flags = FREAD;
	if (vn_open(&nd, &flags, 0, -1) != 0)
		return 0;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	(void)vn_close(nd.ni_vp, FREAD, td->td_ucred, td);
	return EEXIST;
}

void
dump_live(int reason)
{
	live_dump_state = 1;
	dump_report(1, reason);
	if (file_dumper_init(&live_dumper, live_dump_file) == 0) {
		doadump(&live_dumper, 1);
		getmicrotime(&last_live_dump_time);
		live_dump_state = 2;
	}
	dump_report(0, reason);
	(void)file_dumper_close(&live_dumper);
}

int
kern_do_live_dump(int reason)
{
	thread *td = curthread;
	if (td == nullptr)
		return EINVAL;
	// The dump process opens the file by its absolute path, so it needs a
	// root and a current directory.
	filedesc *fdp = td->td_proc->p_fd;
	bool set_cdir = false, set_rdir = false;
	if (fdp != nullptr && rootvnode != nullptr) {
		if (fdp->fd_cdir == nullptr) {
			vref(rootvnode);
			fdp->fd_cdir = rootvnode;
			set_cdir = true;
		}
		if (fdp->fd_rdir == nullptr) {
			vref(rootvnode);
			fdp->fd_rdir = rootvnode;
			set_rdir = true;
		}
	}
	int error = kern_can_do_live_dump();
	if (error) {
		kern_log(LOG_ERR, "%s: Request for live dump refused - error %d\n", __func__, error);
	} else {
		timeval start, end;
		getmicrotime(&start);
		dump_live(reason);
		getmicrotime(&end);
		kern_log(LOG_DEBUG, "%s: Took %ld seconds to dump\n", __func__,
		    long(end.tv_sec - start.tv_sec));
	}
	if (set_cdir) {
		vrele(fdp->fd_cdir);
		fdp->fd_cdir = nullptr;
	}
	if (set_rdir) {
		vrele(fdp->fd_rdir);
		fdp->fd_rdir = nullptr;
	}
	return error;
}

namespace {

void
kern_dump_proc(void *)
{
	if (!debug_mpsafenet)
		mtx_lock(&Giant);
	for (;;) {
		if (live_dump_request != nullptr) {
			(void)kern_do_live_dump(1);
			live_dump_request = nullptr;
		}
		while (live_dump_request == nullptr)
			(void)tsleep(&live_dump_request, 88 | PCATCH, "dump_req_wait", 0);
	}
}

void
start_kern_live_dump(void *)
{
	proc *p;
	if (int error = kthread_create(kern_dump_proc, nullptr, &p, 0, 0, "kern_dump_proc"))
		panic("start_kern_live_dump: error %d", error);
}

// A failed copy of the value is reported, not taken for success.
int
do_live_dump(sysctl_oid *, void *, int, sysctl_req *req)
{
	int value = live_core_dump_value;
	int error = sysctl_handle_int(nullptr, &value, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	live_core_dump_value = value;
	if (value == 0)
		return 0;
	return kern_request_live_dump_proc("sysctl_dump");
}

int
kern_reset_live_dump_state(sysctl_oid *, void *, int, sysctl_req *req)
{
	live_dump_giant g;
	int value = live_dump_state;
	int error = sysctl_handle_int(nullptr, &value, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (value != 0 || live_dump_state == 1)
		return EBUSY;
	live_dump_state = 0;
	return 0;
}

} // namespace

SYSINIT(kern_live_dump, SI_SUB_KTHREAD_ROUTER, SI_ORDER_ANY, start_kern_live_dump, nullptr);
SYSCTL_PROC(_kern, OID_AUTO, live_core_dump, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    do_live_dump, "I", "Take a live kernel dump");
SYSCTL_PROC(_kern, OID_AUTO, live_dump_state, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    kern_reset_live_dump_state, "I", "Live dump state: 0 idle, 1 running, 2 completed");

} // namespace kernel
