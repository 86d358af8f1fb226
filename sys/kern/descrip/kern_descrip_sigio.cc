// SIGIO ownership records: which process or process group an object
// signals when asynchronous I/O becomes possible, and the signal itself.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/sigio.h"
#include "sys/sx.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_SIGIO, "sigio", "sigio structures");

mtx sigio_lock;

void
sigio_init(void *)
{
	static bool done;
	if (done)
		return;
	done = true;
	mtx_init(&sigio_lock, "sigio lock", nullptr, MTX_DEF);
}
SYSINIT(sigio, SI_SUB_LOCK, SI_ORDER_MIDDLE, sigio_init, nullptr);

static session *
caller_session()
{
	proc *p = curthread != nullptr ? curthread->td_proc : nullptr;
	return p != nullptr && p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
}

void
funsetown(sigio **sigiop)
{
	mtx_lock(&sigio_lock);
	sigio *sigio = *sigiop;
	if (sigio == nullptr) {
		mtx_unlock(&sigio_lock);
		return;
	}
	*sigio->sio_myref = nullptr;
	if (sigio->sio_pgid < 0) {
		pgrp *pg = sigio->sio_pgrp;
		mtx_lock(&pg->pg_mtx);
		sigiolst::remove(sigio);
		mtx_unlock(&pg->pg_mtx);
	} else {
		proc *p = sigio->sio_proc;
		mtx_lock(&p->p_mtx);
		sigiolst::remove(sigio);
		mtx_unlock(&p->p_mtx);
	}
	mtx_unlock(&sigio_lock);
	free(sigio, M_SIGIO);
}

void
funsetownlst(sigiolst *list)
{
	sigio *sigio = list->first();
	if (sigio == nullptr)
		return;
	// Every record on one list names the same owner.
	bool group = sigio->sio_pgid < 0;
	mtx *owner = group ? &sigio->sio_pgrp->pg_mtx : &sigio->sio_proc->p_mtx;
	mtx_lock(&sigio_lock);
	while ((sigio = list->first()) != nullptr) {
		*sigio->sio_myref = nullptr;
		mtx_lock(owner);
		sigiolst::remove(sigio);
		mtx_unlock(owner);
		mtx_unlock(&sigio_lock);
		free(sigio, M_SIGIO);
		mtx_lock(&sigio_lock);
	}
	mtx_unlock(&sigio_lock);
}

int
fsetown(pid_t pgid, sigio **sigiop)
{
	if (pgid == 0) {
		funsetown(sigiop);
		return 0;
	}
	auto *rec = static_cast<sigio *>(malloc(sizeof(sigio), M_SIGIO, M_WAITOK | M_ZERO));
	rec->sio_pgid = pgid;
	rec->sio_ucred = nullptr;
	rec->sio_myref = sigiop;

	int error = 0;
	session *mine = caller_session();
	sx_slock(&proctree_lock);
	proc *p = nullptr;
	pgrp *pg = nullptr;
	if (pgid > 0) {
		p = pfind(pgid);
		if (p == nullptr) {
			error = ESRCH;
		} else {
			mtx_unlock(&p->p_mtx);
			if (p->p_pgrp == nullptr || p->p_pgrp->pg_session != mine)
				error = EPERM;
		}
	} else {
		pg = pgfind(-pgid);
		if (pg == nullptr) {
			error = ESRCH;
		} else {
			mtx_unlock(&pg->pg_mtx);
			if (pg->pg_session != mine)
				error = EPERM;
		}
	}
	if (error == 0) {
		funsetown(sigiop);
		// The slot is filled while the owner's list holds the record,
		// so an exit that empties the list can never leave the slot
		// pointing at a freed record.
		mtx_lock(&sigio_lock);
		if (p != nullptr) {
			mtx_lock(&p->p_mtx);
			if (p->p_flag & P_WEXIT) {
				error = ESRCH;
			} else {
				p->p_sigiolst.insert_head(rec);
				rec->sio_proc = p;
				*sigiop = rec;
			}
			mtx_unlock(&p->p_mtx);
		} else {
			mtx_lock(&pg->pg_mtx);
			pg->pg_sigiolst.insert_head(rec);
			rec->sio_pgrp = pg;
			*sigiop = rec;
			mtx_unlock(&pg->pg_mtx);
		}
		mtx_unlock(&sigio_lock);
	}
	sx_sunlock(&proctree_lock);
	if (error != 0)
		free(rec, M_SIGIO);
	return error;
}

pid_t
fgetown(sigio **sigiop)
{
	mtx_lock(&sigio_lock);
	pid_t pgid = *sigiop != nullptr ? (*sigiop)->sio_pgid : 0;
	mtx_unlock(&sigio_lock);
	return pgid;
}

// Until credentials exist every owner was set by the kernel itself, which
// may signal any process.
void
pgsigio(sigio **sigiop, int sig, int checkctty)
{
	mtx_lock(&sigio_lock);
	sigio *sigio = *sigiop;
	if (sigio == nullptr) {
		mtx_unlock(&sigio_lock);
		return;
	}
	if (sigio->sio_pgid > 0) {
		proc *p = sigio->sio_proc;
		mtx_lock(&p->p_mtx);
		psignal(p, sig);
		mtx_unlock(&p->p_mtx);
	} else {
		pgrp *pg = sigio->sio_pgrp;
		mtx_lock(&pg->pg_mtx);
		for (proc *p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p)) {
			mtx_lock(&p->p_mtx);
			if (!checkctty || (p->p_flag & P_CONTROLT))
				psignal(p, sig);
			mtx_unlock(&p->p_mtx);
		}
		mtx_unlock(&pg->pg_mtx);
	}
	mtx_unlock(&sigio_lock);
}

} // namespace kernel
