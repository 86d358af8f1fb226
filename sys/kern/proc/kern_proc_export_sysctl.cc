// The "kern.proc" sysctl family: the process table walked with a filter,
// and the argument-string, executable-path and ABI-name queries.

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/ucred.h"
#include "sys/user.h"
#include "sys/vnode.h"
#include "fs/devfs/devfs.h"

namespace kernel {

// Answers the process-information queries: table listings filtered by id, group, session, terminal
// or user, and single-process queries for arguments, program path and ABI name. A listing looks up
// one pid or walks the live and zombie lists under allproc_lock, and hands each match, locked, to
// sysctl_out_proc, which writes its records and drops the lock. The single-process queries find
// their target locked, take what they need, and unlock before copying out.
extern u_long ps_arg_cache_limit;

namespace {

// The low two bits carry the walk's pass number, 0 for live and 1 for zombie, ORed into the flags;
// KERN_PROC_NOTHREADS sits above them so the two cannot collide.
enum : int { KERN_PROC_ZOMBMASK = 0x3, KERN_PROC_NOTHREADS = 0x4 };

// Writes p's records (p locked; unlocked on return) and rechecks that the
// pid still names it: EAGAIN when it went away meanwhile.
int
sysctl_out_proc(proc *p, sysctl_req *req, int flags)
{
	kinfo_proc kinfo;
	fill_kinfo_proc_only(p, &kinfo);
	ucred *reader = req->td->td_ucred;
	// The jail id is filled only for a jailed process seen by an unjailed reader; otherwise it
	// stays zero.
	if (p->p_ucred != nullptr && p->p_ucred->cr_prison != nullptr && reader != nullptr &&
	    reader->cr_prison == nullptr)
		kinfo.ki_jid = p->p_ucred->cr_prison->pr_id;
	int error = 0;
	if (flags & KERN_PROC_NOTHREADS) {
		if (thread *td = p->p_threads.first())
			fill_kinfo_thread(td, &kinfo);
		error = SYSCTL_OUT(req, &kinfo, sizeof(kinfo));
	} else if (p->p_threads.first() == nullptr) {
		error = SYSCTL_OUT(req, &kinfo, sizeof(kinfo));
	} else {
		for (thread *td = p->p_threads.first(); td != nullptr && error == 0;
		     td = p->p_threads.next(td)) {
			fill_kinfo_thread(td, &kinfo);
			error = SYSCTL_OUT(req, &kinfo, sizeof(kinfo));
		}
	}
	// The pid is saved while p is locked; after the unlock p is used only as an address to
	// compare, never dereferenced.
	pid_t pid = p->p_pid;
	mtx_unlock(&p->p_mtx);
	if (error != 0)
		return error;
	if (pid == 0)
		return 0;
	// Finding a process with this pid is not enough, as the number may have been reused; the
	// address must match too. Records from the zombie pass are looked up with zpfind.
	proc *np = (flags & KERN_PROC_ZOMBMASK) ? zpfind(pid) : pfind(pid);
	if (np == nullptr)
		return EAGAIN;
	mtx_unlock(&np->p_mtx);
	return np == p ? 0 : EAGAIN;
}

// Tests one process against the listing's filter, with its mutex held by the caller. A missing
// credential, group or session counts as no match. KERN_PROC_ALL and KERN_PROC_PROC have no case
// and fall to the default, which accepts everything.
bool
proc_matches(proc *p, int oid, int value)
{
	switch (oid) {
	case KERN_PROC_GID:
		return p->p_ucred != nullptr && p->p_ucred->cr_groups[0] == gid_t(value);
	case KERN_PROC_PGRP:
		return p->p_pgrp != nullptr && p->p_pgrp->pg_id == value;
	case KERN_PROC_RGID:
		return p->p_ucred != nullptr && p->p_ucred->cr_rgid == gid_t(value);
	case KERN_PROC_SESSION:
		return p->p_pgrp != nullptr && p->p_pgrp->pg_session != nullptr &&
		    p->p_pgrp->pg_session->s_sid == value;
	case KERN_PROC_TTY: {
		if (!(p->p_flag & P_CONTROLT) || p->p_pgrp == nullptr ||
		    p->p_pgrp->pg_session == nullptr)
			return false;
		tty *tp = p->p_pgrp->pg_session->s_ttyp;
		return tp != nullptr && tp->t_dev != nullptr && dev2udev(tp->t_dev) == dev_t(value);
	}
	case KERN_PROC_UID:
		return p->p_ucred != nullptr && p->p_ucred->cr_uid == uid_t(value);
	case KERN_PROC_RUID:
		return p->p_ucred != nullptr && p->p_ucred->cr_ruid == uid_t(value);
	default:
		return true;
	}
}

int
sysctl_kern_proc(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	int *name = static_cast<int *>(arg1);
	u_int namelen = u_int(arg2);
	int oid = oidp->oid_number & ~KERN_PROC_INC_THREAD;
	int flags = 0;
	// The thread bit in the oid number, or KERN_PROC_ALL, asks for a record per thread. With
	// uid_td and the name {1001}, oid becomes KERN_PROC_UID, flags 0 and value 1001; plain uid
	// differs only in flags, KERN_PROC_NOTHREADS.
	if (oid == KERN_PROC_ALL || (oidp->oid_number & KERN_PROC_INC_THREAD))
		flags = 0;
	else
		flags = KERN_PROC_NOTHREADS;
	if (oid == KERN_PROC_ALL) {
		if (namelen != 0)
			return EINVAL;
	} else if (oid == KERN_PROC_PROC) {
		if (namelen > 1)
			return EINVAL;
	} else if (namelen != 1) {
		return EINVAL;
	}
	if (oid == KERN_PROC_PID) {
		// The buffer is wired first because sysctl_out_proc copies out with the process mutex
		// held, when a page fault could not be allowed to sleep.
		if (int error = sysctl_wire_old_buffer(req, 0))
			return error;
		proc *p = pfind(pid_t(name[0]));
		if (p == nullptr)
			return ESRCH;
		if (int error = p_cansee(curthread, p)) {
			mtx_unlock(&p->p_mtx);
			return error;
		}
		return sysctl_out_proc(p, req, flags);
	}
	// On a size query the walk below still runs and adds its own records: 40 matching
	// single-thread processes ask for room for 45.
	if (req->oldptr == nullptr) {
		// A first guess of the room needed: five records.
		if (int error = SYSCTL_OUT(req, nullptr, 5 * sizeof(kinfo_proc)))
			return error;
	}
	if (int error = sysctl_wire_old_buffer(req, 0))
		return error;
	int value = namelen > 0 ? name[0] : 0;
	int error = 0;
	// Held shared for both passes; it keeps the lists stable, so list.next(p) still works after
	// sysctl_out_proc has unlocked p.
	sx_slock(&allproc_lock);
	for (int doingzomb = 0; doingzomb < 2 && error == 0; doingzomb++) {
		auto &list = doingzomb ? zombproc : allproc;
		for (proc *p = list.first(); p != nullptr && error == 0; p = list.next(p)) {
			mtx_lock(&p->p_mtx);
			if (p->p_state == PRS_NEW || p_cansee(curthread, p) != 0 ||
			    !proc_matches(p, oid, value)) {
				mtx_unlock(&p->p_mtx);
				continue;
			}
			error = sysctl_out_proc(p, req, flags | doingzomb);
		}
	}
	sx_sunlock(&allproc_lock);
	return error;
}

// Finds the one process the name names and checks that the caller sees
// it; locked on success.
int
find_visible(int *name, u_int namelen, proc **pp)
{
	if (namelen != 1)
		return EINVAL;
	proc *p = pfind(pid_t(name[0]));
	if (p == nullptr)
		return ESRCH;
	if (int error = p_cansee(curthread, p)) {
		mtx_unlock(&p->p_mtx);
		return error;
	}
	*pp = p;
	return 0;
}

// Copies out the argument string, then optionally replaces it, so a call that does both gets the
// old string. Any visible process can be read, but only the caller's own can be written.
int
sysctl_kern_proc_args(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	proc *p;
	if (int error = find_visible(static_cast<int *>(arg1), u_int(arg2), &p))
		return error;
	if (req->newptr != nullptr && p != curthread->td_proc) {
		mtx_unlock(&p->p_mtx);
		return EPERM;
	}
	pargs *pa = p->p_args;
	// The reference keeps the string alive once the mutex is dropped, since another call may swap
	// p_args during the copy.
	pargs_hold(pa);
	mtx_unlock(&p->p_mtx);
	int error = 0;
	if (req->oldptr != nullptr && pa != nullptr)
		error = SYSCTL_OUT(req, pa->ar_args, pa->ar_length);
	pargs_drop(pa);
	if (error != 0 || req->newptr == nullptr)
		return error;
	size_t newlen = req->newlen - req->newidx;
	if (newlen + sizeof(pargs) > ps_arg_cache_limit)
		return ENOMEM;
	pargs *npa = pargs_alloc(int(newlen));
	error = SYSCTL_IN(req, npa->ar_args, newlen);
	if (error != 0) {
		pargs_free(npa);
		return error;
	}
	// Only the pointer swap needs the mutex. p is still valid after the earlier unlock because
	// writing is limited to the calling process.
	mtx_lock(&p->p_mtx);
	pargs *old = p->p_args;
	p->p_args = npa;
	mtx_unlock(&p->p_mtx);
	pargs_drop(old);
	return 0;
}

int
sysctl_kern_proc_pathname(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	int *name = static_cast<int *>(arg1);
	if (arg2 != 1)
		return EINVAL;
	proc *p;
	if (name[0] == -1) {
		p = curthread->td_proc;
		mtx_lock(&p->p_mtx);
	} else if (int error = find_visible(name, u_int(arg2), &p)) {
		return error;
	}
	vnode *vp = p->p_textvp;
	if (vp == nullptr) {
		// Kernel processes run no program file: an empty answer.
		mtx_unlock(&p->p_mtx);
		return SYSCTL_OUT(req, "", 1);
	}
	// The reference is taken under the process mutex so the vnode outlives the unlock while its
	// path is worked out.
	vref(vp);
	mtx_unlock(&p->p_mtx);
	char *retbuf, *freebuf;
	int error = vn_fullpath(curthread, vp, &retbuf, &freebuf);
	vrele(vp);
	if (error != 0)
		return error;
	error = SYSCTL_OUT(req, retbuf, strlen(retbuf) + 1);
	// retbuf points inside the buffer freebuf owns, so freebuf is the one freed, and only after
	// the copy.
	free(freebuf, M_TEMP);
	return error;
}

int
sysctl_kern_proc_sv_name(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	proc *p;
	if (int error = find_visible(static_cast<int *>(arg1), u_int(arg2), &p))
		return error;
	const char *sv = p->p_sysent != nullptr && p->p_sysent->sv_name != nullptr ?
	    p->p_sysent->sv_name : "";
	mtx_unlock(&p->p_mtx);
	return SYSCTL_OUT(req, sv, strlen(sv) + 1);
}

} // namespace

SYSCTL_NODE(_kern, 14, proc, CTLFLAG_RD, nullptr, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_ALL, all, CTLFLAG_RD, sysctl_kern_proc,
    "Return entire process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_PID, pid, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_PGRP, pgrp, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_SESSION, sid, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_TTY, tty, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_UID, uid, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_RUID, ruid, CTLFLAG_RD, sysctl_kern_proc, "Process table");
// CTLFLAG_ANYBODY opens writing to unprivileged callers; the handler itself limits a write to the
// caller's own process.
SYSCTL_NODE(_kern_proc, KERN_PROC_ARGS, args, CTLFLAG_RW | CTLFLAG_ANYBODY,
    sysctl_kern_proc_args, "Process argument list");
SYSCTL_NODE(_kern_proc, KERN_PROC_PROC, proc, CTLFLAG_RD, sysctl_kern_proc,
    "Return process table, no threads");
SYSCTL_NODE(_kern_proc, KERN_PROC_SV_NAME, sv_name, CTLFLAG_RD, sysctl_kern_proc_sv_name,
    "Process syscall vector name (ABI type)");
SYSCTL_NODE(_kern_proc, KERN_PROC_RGID, rgid, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_GID, gid, CTLFLAG_RD, sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_PATHNAME, pathname, CTLFLAG_RD, sysctl_kern_proc_pathname,
    "Process executable path");
SYSCTL_NODE(_kern_proc, KERN_PROC_PID | KERN_PROC_INC_THREAD, pid_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_PGRP | KERN_PROC_INC_THREAD, pgrp_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_SESSION | KERN_PROC_INC_THREAD, sid_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_TTY | KERN_PROC_INC_THREAD, tty_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_UID | KERN_PROC_INC_THREAD, uid_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_RUID | KERN_PROC_INC_THREAD, ruid_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_PROC | KERN_PROC_INC_THREAD, proc_td, CTLFLAG_RD,
    sysctl_kern_proc, "Return process table, no threads");
SYSCTL_NODE(_kern_proc, KERN_PROC_RGID | KERN_PROC_INC_THREAD, rgid_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");
SYSCTL_NODE(_kern_proc, KERN_PROC_GID | KERN_PROC_INC_THREAD, gid_td, CTLFLAG_RD,
    sysctl_kern_proc, "Process table");

} // namespace kernel
