// The ktrace and utrace system calls: who may start or stop tracing whom,
// the per-process trace fields, and what fork and exit do with them.

#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/ktrace.h"
#include "sys/ktrace_pool.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sx.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Detaches p's trace vnode and credential (ktrace_mtx held); the caller
// releases them.
void
ktr_detach_locked(proc *p, vnode **vpp, ucred **credp)
{
	*vpp = p->p_tracevp;
	*credp = p->p_tracecred;
	p->p_tracevp = nullptr;
	p->p_tracecred = nullptr;
	p->p_traceflag = 0;
}

void
ktr_release(vnode *vp, ucred *cred)
{
	if (cred != nullptr)
		crfree(cred);
	if (vp != nullptr) {
		mtx_lock(&Giant);
		vrele(vp);
		mtx_unlock(&Giant);
	}
}

} // namespace

// Whether td may change p's tracing; p's lock held.
int
ktrcanset(thread *td, proc *p)
{
	if ((p->p_traceflag & KTRFAC_ROOT) && suser_cred(td->td_ucred, SUSER_ALLOWJAIL) != 0)
		return 0;
	return p_candebug(td, p) == 0;
}

// 1 when applied, 0 when td may not trace p.
int
ktrops(thread *td, proc *p, int ops, int facs, vnode *vp)
{
	vnode *oldvp = nullptr;
	ucred *oldcred = nullptr;
	mtx_lock(&p->p_mtx);
	// An exiting process has already let its tracing go.
	if ((p->p_flag & P_WEXIT) || !ktrcanset(td, p)) {
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	mtx_lock(&ktrace_mtx);
	if (ops == KTROP_SET) {
		if (p->p_tracevp != vp) {
			vref(vp);
			oldvp = p->p_tracevp;
			p->p_tracevp = vp;
		}
		if (p->p_tracecred != td->td_ucred) {
			oldcred = p->p_tracecred;
			p->p_tracecred = crhold(td->td_ucred);
		}
		p->p_traceflag |= facs;
		if (td->td_ucred->cr_uid == 0)
			p->p_traceflag |= KTRFAC_ROOT;
	} else {
		p->p_traceflag &= ~facs;
		if ((p->p_traceflag & KTRFAC_MASK) == 0)
			ktr_detach_locked(p, &oldvp, &oldcred);
	}
	mtx_unlock(&ktrace_mtx);
	mtx_unlock(&p->p_mtx);
	ktr_release(oldvp, oldcred);
	return 1;
}

// top and its descendants, depth first; caller holds proctree_lock.
int
ktrsetchildren(thread *td, proc *top, int ops, int facs, vnode *vp)
{
	int ret = 0;
	proc *p = top;
	for (;;) {
		ret |= ktrops(td, p, ops, facs, vp);
		if (!p->p_children.empty()) {
			p = p->p_children.first();
			continue;
		}
		for (;;) {
			if (p == top)
				return ret;
			if (proc *next = decltype(p->p_children)::next(p)) {
				p = next;
				break;
			}
			p = p->p_pptr;
		}
	}
}

int
ktrace(thread *td, ktrace_args *uap)
{
	int facs = uap->facs & ~KTRFAC_ROOT;
	int ops = uap->ops & KTROP_MASK;
	bool descend = uap->ops & KTRFLAG_DESCEND;
	if (ops != KTROP_CLEARFILE && facs == 0)
		return EINVAL;
	td->td_pflags |= TDP_INKTRACE;
	vnode *vp = nullptr;
	int flags = 0;
	int error = 0;
	if (ops != KTROP_CLEAR) {
		nameidata nd;
		NDINIT(&nd, LOOKUP, NOFOLLOW, uap->fname, td);
		flags = FREAD | FWRITE | O_NOFOLLOW;
		mtx_lock(&Giant);
		error = vn_open(&nd, &flags, 0, -1);
		// A directory is refused like any other file that is not regular.
		if (error == EISDIR)
			error = EACCES;
		if (error != 0) {
			mtx_unlock(&Giant);
			td->td_pflags &= ~TDP_INKTRACE;
			return error;
		}
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vp = nd.ni_vp;
		(void)VOP_UNLOCK(vp, 0, td);
		if (vp->v_type != VREG) {
			(void)vn_close(vp, FREAD | FWRITE, td->td_ucred, td);
			mtx_unlock(&Giant);
			td->td_pflags &= ~TDP_INKTRACE;
			return EACCES;
		}
		mtx_unlock(&Giant);
	}
	if (ops == KTROP_CLEARFILE) {
		sx_slock(&allproc_lock);
		for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
			mtx_lock(&p->p_mtx);
			if (p->p_tracevp != vp) {
				mtx_unlock(&p->p_mtx);
				continue;
			}
			if (!ktrcanset(td, p)) {
				mtx_unlock(&p->p_mtx);
				error = EPERM;
				continue;
			}
			vnode *oldvp;
			ucred *oldcred;
			mtx_lock(&ktrace_mtx);
			ktr_detach_locked(p, &oldvp, &oldcred);
			mtx_unlock(&ktrace_mtx);
			mtx_unlock(&p->p_mtx);
			ktr_release(oldvp, oldcred);
		}
		sx_sunlock(&allproc_lock);
	} else {
		int ret = 0;
		sx_slock(&proctree_lock);
		if (uap->pid < 0) {
			pgrp *pg = pgfind(-uap->pid);
			if (pg == nullptr) {
				error = ESRCH;
			} else {
				mtx_unlock(&pg->pg_mtx);
				int nfound = 0;
				for (proc *p = pg->pg_members.first(); p != nullptr;
				     p = pg->pg_members.next(p)) {
					mtx_lock(&p->p_mtx);
					int seen = p_cansee(td, p);
					mtx_unlock(&p->p_mtx);
					if (seen != 0)
						continue;
					nfound++;
					ret |= descend ? ktrsetchildren(td, p, ops, facs, vp) :
							 ktrops(td, p, ops, facs, vp);
				}
				if (nfound == 0)
					error = ESRCH;
			}
		} else {
			proc *p = pfind(uap->pid);
			if (p == nullptr) {
				error = ESRCH;
			} else {
				error = p_cansee(td, p);
				mtx_unlock(&p->p_mtx);
				if (error == 0)
					ret = descend ? ktrsetchildren(td, p, ops, facs, vp) :
							ktrops(td, p, ops, facs, vp);
			}
		}
		sx_sunlock(&proctree_lock);
		if (error == 0 && !ret)
			error = EPERM;
	}
	if (vp != nullptr) {
		mtx_lock(&Giant);
		(void)vn_close(vp, FWRITE, td->td_ucred, td);
		mtx_unlock(&Giant);
	}
	td->td_pflags &= ~TDP_INKTRACE;
	return error;
}

int
utrace(thread *td, utrace_args *uap)
{
	if (!KTRPOINT(td, KTR_USER))
		return 0;
	if (uap->len > size_t(KTR_USER_MAXLEN))
		return EINVAL;
	void *buf = nullptr;
	if (uap->len > 0) {
		buf = malloc(uap->len, M_KTRACE, M_WAITOK);
		if (int error = copyin(uap->addr, buf, uap->len)) {
			free(buf, M_KTRACE);
			return error;
		}
	}
	ktr_request *req = ktr_getrequest(KTR_USER);
	if (req == nullptr) {
		if (buf != nullptr)
			free(buf, M_KTRACE);
		return ENOMEM;
	}
	req->ktr_buffer = buf;
	req->ktr_hdr.ktr_len = int32_t(uap->len);
	ktr_submitrequest(req);
	return 0;
}

void
ktrace_fork(proc *parent, proc *child)
{
	// The child is not yet visible to tracing changes: only an inherited
	// setting needs the parent's fields read under the mutex.
	child->p_traceflag = 0;
	child->p_tracevp = nullptr;
	child->p_tracecred = nullptr;
	if (!(parent->p_traceflag & KTRFAC_INHERIT))
		return;
	mtx_lock(&ktrace_mtx);
	if (parent->p_traceflag & KTRFAC_INHERIT) {
		child->p_traceflag = parent->p_traceflag;
		child->p_tracevp = parent->p_tracevp;
		if (child->p_tracevp != nullptr)
			vref(child->p_tracevp);
		child->p_tracecred = parent->p_tracecred != nullptr ?
		    crhold(parent->p_tracecred) : nullptr;
	}
	mtx_unlock(&ktrace_mtx);
}

void
ktrprocexit(thread *td)
{
	proc *p = td->td_proc;
	// The process is exiting, so ktrops no longer sets up its tracing:
	// an untraced one has nothing to drop.
	if (p->p_tracevp == nullptr && p->p_tracecred == nullptr && p->p_traceflag == 0)
		return;
	vnode *vp;
	ucred *cred;
	td->td_pflags |= TDP_INKTRACE;
	mtx_lock(&p->p_mtx);
	mtx_lock(&ktrace_mtx);
	ktr_detach_locked(p, &vp, &cred);
	mtx_unlock(&ktrace_mtx);
	mtx_unlock(&p->p_mtx);
	ktr_release(vp, cred);
	td->td_pflags &= ~TDP_INKTRACE;
}

// A set-id image keeps tracing only for a privileged caller or a trace the
// superuser set up; otherwise nobody watches the new identity at work.
bool
ktrace_setid_exec(proc *p, ucred *oldcred, vnode **vpp, ucred **credp)
{
	*vpp = nullptr;
	*credp = nullptr;
	if (p->p_tracevp == nullptr || ktrace_isroot(p) ||
	    suser_cred(oldcred, SUSER_ALLOWJAIL) == 0)
		return false;
	mtx_lock(&ktrace_mtx);
	ktr_detach_locked(p, vpp, credp);
	mtx_unlock(&ktrace_mtx);
	return true;
}

void
ktrace_release_detached(vnode *vp, ucred *cred)
{
	ktr_release(vp, cred);
}

} // namespace kernel
