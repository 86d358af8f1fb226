// Process groups and sessions: making and joining groups, deleting the
// last member's group, and the job-control count that finds orphaned
// groups. All of it runs under proctree_lock held exclusive.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_PGRP);
MALLOC_DECLARE(M_SESSION);

namespace {
constexpr int SIGHUP = 1;
constexpr int SIGCONT = 19;
} // namespace

static inline session *
proc_session(proc *p)
{
	return p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
}

int
enterpgrp(proc *p, pid_t pgid, pgrp *pg, session *sess)
{
	bzero(&pg->pg_mtx, sizeof(pg->pg_mtx));
	mtx_init(&pg->pg_mtx, "process group", nullptr, MTX_DEF | MTX_DUPOK);
	if (sess != nullptr) {
		bzero(&sess->s_mtx, sizeof(sess->s_mtx));
		mtx_init(&sess->s_mtx, "session", nullptr, MTX_DEF);
		mtx_lock(&p->p_mtx);
		p->p_flag &= ~P_CONTROLT;
		mtx_unlock(&p->p_mtx);
		sess->s_count = 1;
		sess->s_leader = p;
		sess->s_sid = p->p_pid;
		sess->s_ttyvp = nullptr;
		sess->s_ttyp = nullptr;
		session *old = proc_session(p);
		if (old != nullptr) {
			mtx_lock(&old->s_mtx);
			bcopy(old->s_login, sess->s_login, sizeof(sess->s_login));
			mtx_unlock(&old->s_mtx);
		} else {
			bzero(sess->s_login, sizeof(sess->s_login));
		}
		pg->pg_session = sess;
	} else {
		pg->pg_session = proc_session(p);
		mtx_lock(&pg->pg_session->s_mtx);
		pg->pg_session->s_count++;
		mtx_unlock(&pg->pg_session->s_mtx);
	}
	pg->pg_id = pgid;
	pg->pg_members.init();
	pg->pg_sigiolst.init();
	pg->pg_jobc = 0;
	pgrphashtbl[u_long(pgid) & pgrphash].insert_head(pg);
	doenterpgrp(p, pg);
	return 0;
}

int
enterthispgrp(proc *p, pgrp *pg)
{
	doenterpgrp(p, pg);
	return 0;
}

// Moves p from its group to pg; the old group goes when p was its last
// member.
void
doenterpgrp(proc *p, pgrp *pg)
{
	pgrp *old = p->p_pgrp;
	fixjobc(p, pg, 1);
	if (old != nullptr)
		fixjobc(p, old, 0);
	mtx_lock(&pg->pg_mtx);
	if (old != nullptr)
		mtx_lock(&old->pg_mtx);
	mtx_lock(&p->p_mtx);
	if (old != nullptr)
		old->pg_members.remove(p);
	p->p_pgrp = pg;
	pg->pg_members.insert_head(p);
	mtx_unlock(&p->p_mtx);
	if (old != nullptr)
		mtx_unlock(&old->pg_mtx);
	mtx_unlock(&pg->pg_mtx);
	if (old != nullptr && old->pg_members.empty())
		pgdelete(old);
}

void
leavepgrp(proc *p)
{
	pgrp *pg = p->p_pgrp;
	if (pg == nullptr)
		return;
	mtx_lock(&pg->pg_mtx);
	mtx_lock(&p->p_mtx);
	pg->pg_members.remove(p);
	p->p_pgrp = nullptr;
	mtx_unlock(&p->p_mtx);
	mtx_unlock(&pg->pg_mtx);
	if (pg->pg_members.empty())
		pgdelete(pg);
}

// No terminal can hold a group or a session as its foreground yet, so
// there is no terminal reference to drop here.
void
pgdelete(pgrp *pg)
{
	session *s = pg->pg_session;
	funsetownlst(&pg->pg_sigiolst);
	pgrphashtbl->remove(pg);
	sessrele(s);
	mtx_destroy(&pg->pg_mtx);
	free(pg, M_PGRP);
}

void
sessrele(session *s)
{
	mtx_lock(&s->s_mtx);
	bool last = --s->s_count == 0;
	mtx_unlock(&s->s_mtx);
	if (!last)
		return;
	mtx_destroy(&s->s_mtx);
	free(s, M_SESSION);
}

void
pgadjustjobc(pgrp *pg, int entering)
{
	mtx_lock(&pg->pg_mtx);
	if (entering)
		pg->pg_jobc++;
	else if (--pg->pg_jobc == 0)
		orphanpg(pg);
	mtx_unlock(&pg->pg_mtx);
}

// A group counts its members whose parent is in another group of the
// same session; when the count falls to zero nobody can resume its
// stopped members by job control.
void
fixjobc(proc *p, pgrp *pg, int entering)
{
	session *mysession = pg->pg_session;
	pgrp *hispgrp = p->p_pptr != nullptr ? p->p_pptr->p_pgrp : nullptr;
	if (hispgrp != nullptr && hispgrp != pg && hispgrp->pg_session == mysession)
		pgadjustjobc(pg, entering);
	for (proc *q = p->p_children.first(); q != nullptr; q = p->p_children.next(q)) {
		hispgrp = q->p_pgrp;
		if (hispgrp != nullptr && hispgrp != pg &&
		    hispgrp->pg_session == mysession && q->p_state != PRS_ZOMBIE)
			pgadjustjobc(hispgrp, entering);
	}
}

// A stopped member of an orphaned group would never be continued: every
// member gets SIGHUP and then SIGCONT. Caller holds pg_mtx.
void
orphanpg(pgrp *pg)
{
	proc *p;
	for (p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p)) {
		mtx_lock(&p->p_mtx);
		bool stopped = P_SHOULDSTOP(p) != 0;
		mtx_unlock(&p->p_mtx);
		if (stopped)
			break;
	}
	if (p == nullptr)
		return;
	for (p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p)) {
		mtx_lock(&p->p_mtx);
		psignal(p, SIGHUP);
		psignal(p, SIGCONT);
		mtx_unlock(&p->p_mtx);
	}
}

void
pgrpdump()
{
	for (u_long i = 0; i <= pgrphash; i++) {
		pgrp *pg = pgrphashtbl[i].first();
		if (pg == nullptr)
			continue;
		printf("\tindx %d\n", int(i));
		for (; pg != nullptr; pg = pgrphashtbl->next(pg)) {
			printf("\tpgrp %p, pgid %ld, sess %p, sesscnt %d, mem %p\n",
			    static_cast<void *>(pg), long(pg->pg_id),
			    static_cast<void *>(pg->pg_session), int(pg->pg_session->s_count),
			    static_cast<void *>(pg->pg_members.first()));
			for (proc *p = pg->pg_members.first(); p != nullptr;
			     p = pg->pg_members.next(p))
				printf("\t\tpid %ld addr %p pgrp %p\n", long(p->p_pid),
				    static_cast<void *>(p), static_cast<void *>(p->p_pgrp));
		}
	}
}

} // namespace kernel
