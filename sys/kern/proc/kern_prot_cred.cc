// Credential records: allocation, references, copies and the changers
// that identity calls apply to a fresh copy before publishing it.

#include "sys/jail.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Keeps credentials that processes and threads share by reference count. crget hands out a record
// with one reference, crhold and crfree move the count under the record's mutex, and the last
// crfree also drops the user and prison references. An identity change works on a private copy
// from crdup or crcopy and passes it through the change_ functions, which neither lock nor check
// permission. Threads take up the process's p_ucred through cred_update_thread.
MALLOC_DEFINE(M_CRED, "cred", "credentials");

ucred *
crget()
{
	auto *cr = static_cast<ucred *>(malloc(sizeof(ucred), M_CRED, M_WAITOK | M_ZERO));
	cr->cr_ref = 1;
	cr->cr_mtxp = mtx_pool_find(mtxpool_sleep, cr);
	return cr;
}

ucred *
crhold(ucred *cr)
{
	mtx_lock(cr->cr_mtxp);
	cr->cr_ref++;
	mtx_unlock(cr->cr_mtxp);
	return cr;
}

void
crfree(ucred *cr)
{
	mtx *m = cr->cr_mtxp;
	mtx_lock(m);
	KASSERT(cr->cr_ref > 0, ("crfree: ref %d", cr->cr_ref));
	if (--cr->cr_ref != 0) {
		mtx_unlock(m);
		return;
	}
	mtx_unlock(m);
	if (cr->cr_uidinfo != nullptr)
		uifree(cr->cr_uidinfo);
	if (cr->cr_ruidinfo != nullptr)
		uifree(cr->cr_ruidinfo);
	if (jailed(cr))
		prison_free(cr->cr_prison);
	free(cr, M_CRED);
}

int
crshared(ucred *cr)
{
	mtx_lock(cr->cr_mtxp);
	int shared = cr->cr_ref > 1;
	mtx_unlock(cr->cr_mtxp);
	return shared;
}

void
crcopy(ucred *dest, ucred *src)
{
	KASSERT(dest->cr_ref == 1, ("crcopy of a shared credential"));
	auto *from = reinterpret_cast<const char *>(&src->cr_uid);
	auto *to = reinterpret_cast<char *>(&dest->cr_uid);
	// The count and the mutex pointer must stay outside this range, since dest keeps its own. A
	// counted pointer added inside it needs its own hold below, or two crfree calls would release
	// one reference.
	constexpr size_t len = offsetof(ucred, cr_label) - offsetof(ucred, cr_uid);
	bcopy(from, to, len);
	uihold(dest->cr_uidinfo);
	uihold(dest->cr_ruidinfo);
	if (jailed(dest))
		prison_hold(dest->cr_prison);
}

ucred *
crdup(ucred *cr)
{
	ucred *newcr = crget();
	crcopy(newcr, cr);
	return newcr;
}

void
cru2x(ucred *cr, xucred *xcr)
{
	bzero(xcr, sizeof(*xcr));
	xcr->cr_version = XUCRED_VERSION;
	xcr->cr_uid = cr->cr_uid;
	xcr->cr_ngroups = cr->cr_ngroups;
	bcopy(cr->cr_groups, xcr->cr_groups, sizeof(cr->cr_groups));
}

void
cred_update_thread(thread *td)
{
	proc *p = td->td_proc;
	ucred *old = td->td_ucred;
	mtx_lock(&p->p_mtx);
	// p_mtx covers both the read and the hold, so code that replaces p_ucred under it cannot free
	// the record in between.
	td->td_ucred = p->p_ucred != nullptr ? crhold(p->p_ucred) : nullptr;
	mtx_unlock(&p->p_mtx);
	if (old != nullptr)
		crfree(old);
}

int
groupmember(gid_t gid, ucred *cr)
{
	for (int i = 0; i < cr->cr_ngroups; i++)
		if (cr->cr_groups[i] == gid)
			return 1;
	return 0;
}

void
setsugid(proc *p)
{
	p->p_flag |= P_SUGID;
	if (!(p->p_pfsflags & PF_ISUGID))
		p->p_stops = 0;
}

void
change_euid(ucred *newcred, uidinfo *euip)
{
	newcred->cr_uid = euip->ui_uid;
	// Hold before release: if euip is already in place with a count of 1, the count goes 1, 2, 1
	// and never reaches 0.
	uihold(euip);
	uifree(newcred->cr_uidinfo);
	newcred->cr_uidinfo = euip;
}

// The process count moves with the real uid; the old record is counted down while its reference is
// still held.
void
change_ruid(ucred *newcred, uidinfo *ruip)
{
	(void)chgproccnt(newcred->cr_ruidinfo, -1, 0);
	newcred->cr_ruid = ruip->ui_uid;
	uihold(ruip);
	uifree(newcred->cr_ruidinfo);
	newcred->cr_ruidinfo = ruip;
	(void)chgproccnt(ruip, 1, 0);
}

void change_svuid(ucred *newcred, uid_t svuid) { newcred->cr_svuid = svuid; }
void change_egid(ucred *newcred, gid_t egid) { newcred->cr_groups[0] = egid; }
void change_rgid(ucred *newcred, gid_t rgid) { newcred->cr_rgid = rgid; }
void change_svgid(ucred *newcred, gid_t svgid) { newcred->cr_svgid = svgid; }

void
proc0_cred_init(proc *p, thread *td)
{
	ucred *cr = crget();
	cr->cr_ngroups = 1;	// everything else 0: the super-user
	cr->cr_uidinfo = uifind(0);
	cr->cr_ruidinfo = uifind(0);
	p->p_ucred = cr;
	td->td_ucred = crhold(cr);
}

} // namespace kernel
