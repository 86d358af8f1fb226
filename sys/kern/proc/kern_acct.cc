// Process accounting: the acct system call, the record each exiting
// process appends, and the "accounting" kernel thread that suspends
// accounting while the file's file system runs short of space.

#include "sys/acct.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sched.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/ucred.h"
#include "sys/vnode.h"
#include "fs/devfs/devfs.h"

namespace kernel {

comp_t
encode_comp_t(u_long s, u_long us)
{
	uint64_t v = uint64_t(s) * AHZ + us / (1000000 / AHZ);
	int exp = 0;
	int rnd = 0;
	while (v > 8191) {
		rnd = int(v & 4);
		v >>= 3;
		exp++;
	}
	if (rnd) {
		v++;
		if (v > 8191) {
			v >>= 3;
			exp++;
		}
	}
	return comp_t((exp << 13) + v);
}

uint16_t
acct_average_memory(uint64_t integral, uint64_t ticks)
{
	return ticks == 0 ? 0 : uint16_t(integral / ticks);
}

bool
acct_space_suspended(bool suspended, int64_t bavail, uint64_t blocks, int suspend_pct,
    int resume_pct)
{
	if (suspended)
		return !(bavail > int64_t(uint64_t(resume_pct) * blocks / 100));
	return bavail <= int64_t(uint64_t(suspend_pct) * blocks / 100);
}

namespace {

sx acct_sx;
vnode *acct_vp;
ucred *acct_cred;
int acct_flags;
int acct_suspended;
int acct_state;
enum : int { ACCT_RUNNING = 1, ACCT_EXITREQ = 2 };

int acctsuspend = 2;
int acctresume = 4;
int acctchkfreq = 15;

int
sysctl_acct_chkfreq(sysctl_oid *, void *, int, sysctl_req *req)
{
	int value = acctchkfreq;
	int error = sysctl_handle_int(nullptr, &value, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (value <= 0)
		return EINVAL;
	acctchkfreq = value;
	return 0;
}

// Accounting lock held exclusively.
int
acct_disable(thread *td)
{
	int error = vn_close(acct_vp, acct_flags, acct_cred, td);
	crfree(acct_cred);
	acct_vp = nullptr;
	acct_cred = nullptr;
	acct_flags = 0;
	kern_log(LOG_NOTICE, "Accounting disabled\n");
	return error;
}

// Accounting lock held exclusively.
void
acctwatch()
{
	if (acct_vp == nullptr) {
		acct_state |= ACCT_EXITREQ;
		return;
	}
	if (acct_vp->v_type == VBAD) {
		(void)acct_disable(curthread);
		acct_state |= ACCT_EXITREQ;
		return;
	}
	statfs sb;
	if (acct_vp->v_mount == nullptr || VFS_STATFS(acct_vp->v_mount, &sb, curthread) != 0)
		return;
	bool now = acct_space_suspended(acct_suspended, sb.f_bavail, sb.f_blocks, acctsuspend,
	    acctresume);
	if (now != bool(acct_suspended)) {
		acct_suspended = now;
		kern_log(LOG_NOTICE, now ? "Accounting suspended\n" : "Accounting resumed\n");
	}
}

void
acct_thread(void *)
{
	thread *td = curthread;
	mtx_lock_spin(&sched_lock);
	sched_prio(td, 127);	// the lowest kernel priority
	mtx_unlock_spin(&sched_lock);
	sx_xlock(&acct_sx);
	if (acct_state & ACCT_RUNNING) {
		sx_xunlock(&acct_sx);
		kthread_exit(0);
	}
	acct_state |= ACCT_RUNNING;
	while (!(acct_state & ACCT_EXITREQ)) {
		mtx_lock(&Giant);
		acctwatch();
		mtx_unlock(&Giant);
		if (acct_state & ACCT_EXITREQ)
			break;
		sx_xunlock(&acct_sx);
		(void)tsleep(&acct_state, PPAUSE, "-", acctchkfreq * hz);
		sx_xlock(&acct_sx);
	}
	acct_state = 0;
	sx_xunlock(&acct_sx);
	kthread_exit(0);
}

void
acct_init(void *)
{
	sx_init(&acct_sx, "acct_sx");
}
SYSINIT(acct_init, SI_SUB_LOCK, SI_ORDER_ANY, acct_init, nullptr);

} // namespace

SYSCTL_INT(_kern, OID_AUTO, acct_suspend, CTLFLAG_RW, &acctsuspend, 0,
    "percentage of free disk space below which accounting stops");
SYSCTL_INT(_kern, OID_AUTO, acct_resume, CTLFLAG_RW, &acctresume, 0,
    "percentage of free disk space above which accounting resumes");
SYSCTL_PROC(_kern, OID_AUTO, acct_chkfreq, CTLTYPE_INT | CTLFLAG_RW, &acctchkfreq, 0,
    sysctl_acct_chkfreq, "I", "frequency for checking the free space");
SYSCTL_INT(_kern, OID_AUTO, acct_suspended, CTLFLAG_RD, &acct_suspended, 0,
    "Accounting suspended or not");

int
acct(thread *td, acct_args *uap)
{
	if (int error = suser(td))
		return error;
	mtx_lock(&Giant);
	vnode *vp = nullptr;
	int flags = 0;
	if (uap->path != nullptr) {
		nameidata nd;
		NDINIT(&nd, LOOKUP, NOFOLLOW, uap->path, td);
		flags = FWRITE | O_APPEND;
		int error = vn_open(&nd, &flags, 0, -1);
		// A directory is refused like any other file that is not regular.
		if (error == EISDIR)
			error = EACCES;
		if (error != 0) {
			mtx_unlock(&Giant);
			return error;
		}
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vp = nd.ni_vp;
		(void)VOP_UNLOCK(vp, 0, td);
		if (vp->v_type != VREG) {
			(void)vn_close(vp, flags, td->td_ucred, td);
			mtx_unlock(&Giant);
			return EACCES;
		}
	}
	sx_xlock(&acct_sx);
	acct_suspended = 0;
	int error = 0;
	if (acct_vp != nullptr)
		error = acct_disable(td);
	if (uap->path == nullptr) {
		if (acct_state & ACCT_RUNNING) {
			acct_state |= ACCT_EXITREQ;
			wakeup(&acct_state);
		}
		sx_xunlock(&acct_sx);
		mtx_unlock(&Giant);
		return error;
	}
	acct_vp = vp;
	acct_cred = crhold(td->td_ucred);
	acct_flags = flags;
	if (acct_state & ACCT_RUNNING) {
		acct_state &= ~ACCT_EXITREQ;
	} else {
		proc *p;
		int kerror = kthread_create(acct_thread, nullptr, &p, 0, 0, "accounting");
		if (kerror != 0) {
			(void)vn_close(acct_vp, acct_flags, acct_cred, td);
			crfree(acct_cred);
			acct_vp = nullptr;
			acct_cred = nullptr;
			acct_flags = 0;
			sx_xunlock(&acct_sx);
			mtx_unlock(&Giant);
			kern_log(LOG_NOTICE, "Unable to start accounting thread\n");
			return kerror;
		}
	}
	sx_xunlock(&acct_sx);
	mtx_unlock(&Giant);
	kern_log(LOG_NOTICE, "Accounting enabled\n");
	return error;
}

int
acct_process(thread *td)
{
	if (acct_vp == nullptr || acct_suspended)
		return 0;
	sx_slock(&acct_sx);
	if (acct_vp == nullptr || acct_suspended) {
		sx_sunlock(&acct_sx);
		return 0;
	}
	proc *p = td->td_proc;
	struct acct rec;
	bzero(&rec, sizeof(rec));
	plimit *newlim = lim_alloc();
	mtx_lock(&p->p_mtx);
	bcopy(p->p_comm, rec.ac_comm, sizeof(rec.ac_comm));
	timeval ut, st;
	calcru(p, &ut, &st);
	rec.ac_utime = encode_comp_t(u_long(ut.tv_sec), u_long(ut.tv_usec));
	rec.ac_stime = encode_comp_t(u_long(st.tv_sec), u_long(st.tv_usec));
	timeval start = {0, 0};
	if (p->p_stats != nullptr) {
		start.tv_sec = p->p_stats->p_start[0];
		start.tv_usec = p->p_stats->p_start[1];
	}
	rec.ac_btime = int32_t(boottime.tv_sec + start.tv_sec);
	timeval now;
	microuptime(&now);
	timeval elapsed = {now.tv_sec - start.tv_sec, now.tv_usec - start.tv_usec};
	if (elapsed.tv_usec < 0) {
		elapsed.tv_sec--;
		elapsed.tv_usec += 1000000;
	}
	if (elapsed.tv_sec < 0)
		elapsed = {0, 0};
	rec.ac_etime = encode_comp_t(u_long(elapsed.tv_sec), u_long(elapsed.tv_usec));
	timeval total = {ut.tv_sec + st.tv_sec, ut.tv_usec + st.tv_usec};
	uint64_t ticks = uint64_t(total.tv_sec) * uint64_t(hz) + uint64_t(total.tv_usec) / uint64_t(tick);
	uint64_t integral = 0, io = 0;
	if (p->p_stats != nullptr) {
		// ixrss, idrss, isrss; inblock, oublock.
		integral = uint64_t(p->p_stats->p_ru[5]) + p->p_stats->p_ru[6] + p->p_stats->p_ru[7];
		io = uint64_t(p->p_stats->p_ru[RU_INBLOCK]) + p->p_stats->p_ru[RU_OUBLOCK];
	}
	rec.ac_mem = acct_average_memory(integral, ticks);
	rec.ac_io = encode_comp_t(u_long(io), 0);
	rec.ac_uid = p->p_ucred->cr_ruid;
	rec.ac_gid = p->p_ucred->cr_rgid;
	rec.ac_tty = ACCT_NODEV;
	session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	if (s != nullptr) {
		mtx_lock(&s->s_mtx);
		if ((p->p_flag & P_CONTROLT) && s->s_ttyp != nullptr && s->s_ttyp->t_dev != nullptr)
			rec.ac_tty = uint32_t(dev2udev(s->s_ttyp->t_dev));
		mtx_unlock(&s->s_mtx);
	}
	rec.ac_flag = uint8_t(p->p_acflag);
	// A private limits record without a file-size limit, so that the
	// process's own limit never cuts its record short.
	plimit *oldlim = p->p_limit;
	lim_copy(newlim, oldlim);
	newlim->pl_rlimit[RLIMIT_FSIZE].rlim_cur = RLIM_INFINITY;
	p->p_limit = newlim;
	mtx_unlock(&p->p_mtx);
	lim_free(oldlim);
	mtx_lock(&Giant);
	int resid;
	int error = vn_rdwr(UIO_WRITE, acct_vp, &rec, int(sizeof(rec)), 0, UIO_SYSSPACE,
	    IO_APPEND | IO_UNIT, acct_cred, nullptr, &resid, td);
	mtx_unlock(&Giant);
	sx_sunlock(&acct_sx);
	return error;
}

} // namespace kernel
