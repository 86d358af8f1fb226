// The pseudofs vnode cache: one vnode per (node, process id) pair while it
// lives, found by a linear search of one global list. Vnodes of a process
// die when it exits, and vnodes of a node when the node is disabled.

#include "fs/pseudofs/pseudofs.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Keeps the vnodes made for pseudofs nodes on one doubly linked list so that they can be reused.
// pfs_vncache_alloc searches by node, process id and mount; on a miss it makes a vnode, hangs a
// record on its v_data and links the record at the head, and pfs_vncache_free undoes that.
// pfs_purge forces vnodes dead, for one node or, from the process exit event, for one process id.
// The list is guarded by pfs_vncache_mutex, which is dropped before steps that can sleep, so
// pfs_purge starts its walk over after each kill.
MALLOC_DEFINE(M_PFSVNCACHE, "pfs_vncache", "pseudofs vnode cache");

int pfs_vncache_entries, pfs_vncache_maxentries, pfs_vncache_hits, pfs_vncache_misses;

SYSCTL_DECL(_vfs_pfs);
SYSCTL_NODE(_vfs_pfs, OID_AUTO, vncache, CTLFLAG_RW, nullptr, "pseudofs vnode cache");
SYSCTL_INT(_vfs_pfs_vncache, OID_AUTO, entries, CTLFLAG_RD, &pfs_vncache_entries, 0,
    "number of entries in the vnode cache");
SYSCTL_INT(_vfs_pfs_vncache, OID_AUTO, maxentries, CTLFLAG_RD, &pfs_vncache_maxentries, 0,
    "highest number of entries in the vnode cache");
SYSCTL_INT(_vfs_pfs_vncache, OID_AUTO, hits, CTLFLAG_RD, &pfs_vncache_hits, 0,
    "number of cache hits since initialization");
SYSCTL_INT(_vfs_pfs_vncache, OID_AUTO, misses, CTLFLAG_RD, &pfs_vncache_misses, 0,
    "number of cache misses since initialization");

namespace {

pfs_vncache_rec *pfs_vncache;
mtx pfs_vncache_mutex;
eventhandler_tag pfs_exit_tag;
bool pfs_vncache_ready;

void
pfs_exit(void *, proc *p)
{
	pfs_purge(nullptr, p->p_pid);
}

// Forces one cached vnode dead; called with the cache mutex held, returns
// with it released.
void
pfs_kill_vnode(vnode *vp)
{
	thread *td = curthread;
	// The hold keeps the vnode's memory in place between the release of the cache mutex and the
	// vnode lock, which can sleep. vholdl needs the interlock.
	mtx_lock(&vp->v_interlock);
	vholdl(vp);
	mtx_unlock(&vp->v_interlock);
	mtx_unlock(&pfs_vncache_mutex);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	vgone(vp);
	(void)VOP_UNLOCK(vp, 0, td);
	vdrop(vp);
}

} // namespace

void
pfs_vncache_load()
{
	if (pfs_vncache_ready)
		return;
	mtx_init(&pfs_vncache_mutex, "pseudofs_vncache", nullptr, MTX_DEF);
	pfs_exit_tag = EVENTHANDLER_REGISTER(process_exit, pfs_exit, static_cast<void *>(nullptr),
	    10000);
	pfs_vncache_ready = true;
}

void
pfs_vncache_unload()
{
	if (!pfs_vncache_ready)
		return;
	// Comes before the mutex is destroyed, because the exit handler locks it through pfs_purge.
	EVENTHANDLER_DEREGISTER(process_exit, pfs_exit_tag);
	if (pfs_vncache_entries != 0)
		printf("pfs_vncache_unload(): %d entries remaining\n", pfs_vncache_entries);
	mtx_destroy(&pfs_vncache_mutex);
	pfs_vncache_ready = false;
}

int
pfs_vncache_alloc(mount *mp, vnode **vpp, pfs_tree_node *pn, pid_t pid)
{
	thread *td = curthread;
	pfs_vncache_load();
	mtx_lock(&pfs_vncache_mutex);
	for (pfs_vncache_rec *pvd = pfs_vncache; pvd != nullptr; pvd = pvd->pvd_next) {
		// The mount is compared too, since one tree can be mounted in several places and each
		// mount needs its own vnodes.
		if (pvd->pvd_pn != pn || pvd->pvd_pid != pid || pvd->pvd_vnode->v_mount != mp)
			continue;
		vnode *vp = pvd->pvd_vnode;
		// Taking the interlock before letting go of the list leaves no gap in which the vnode
		// could be freed. LK_INTERLOCK passes it on to vget, which releases it.
		mtx_lock(&vp->v_interlock);
		mtx_unlock(&pfs_vncache_mutex);
		if (vget(vp, LK_INTERLOCK, td) == 0) {
			pfs_vncache_hits++;
			// The caller may enter it in the name cache again.
			cache_purge(vp);
			while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
				continue;
			*vpp = vp;
			return 0;
		}
		// Being reclaimed: make a new one.
		mtx_lock(&pfs_vncache_mutex);
		break;
	}
	mtx_unlock(&pfs_vncache_mutex);
	pfs_vncache_misses++;

	// The cache mutex is not held here, because this allocation and getnewvnode can sleep.
	auto *pvd = static_cast<pfs_vncache_rec *>(malloc(sizeof(pfs_vncache_rec), M_PFSVNCACHE,
	    M_WAITOK | M_ZERO));
	if (++pfs_vncache_entries > pfs_vncache_maxentries)
		pfs_vncache_maxentries = pfs_vncache_entries;
	vnode *vp;
	int error = getnewvnode("pseudofs", mp, &pfs_vnodeops, &vp);
	if (error != 0) {
		pfs_vncache_entries--;
		free(pvd, M_PFSVNCACHE);
		return error;
	}
	// Filled in before the record is linked, because a search follows pvd_vnode to its mount.
	pvd->pvd_pn = pn;
	pvd->pvd_pid = pid;
	pvd->pvd_vnode = vp;
	vp->v_data = pvd;
	switch (pn->pn_type) {
	case pfstype_root:
		// A plain assignment, so it has to come before VV_PROCDEP is ORed in below.
		vp->v_vflag = VV_ROOT;
		vp->v_type = VDIR;
		break;
	case pfstype_dir:
	case pfstype_this:
	case pfstype_parent:
	case pfstype_procdir:
		vp->v_type = VDIR;
		break;
	case pfstype_file:
		vp->v_type = VREG;
		break;
	case pfstype_symlink:
		vp->v_type = VLNK;
		break;
	default:
		panic("%s has unexpected type: %d", pn->pn_name, pn->pn_type);
	}
	if (pn->pn_flags & PFS_PROCDEP)
		vp->v_vflag |= VV_PROCDEP;

	mtx_lock(&pfs_vncache_mutex);
	pvd->pvd_prev = nullptr;
	pvd->pvd_next = pfs_vncache;
	if (pvd->pvd_next != nullptr)
		pvd->pvd_next->pvd_prev = pvd;
	pfs_vncache = pvd;
	mtx_unlock(&pfs_vncache_mutex);
	vp->v_vnlock->lk_flags |= LK_CANRECURSE;
	while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
		continue;
	*vpp = vp;
	return 0;
}

int
pfs_vncache_free(vnode *vp)
{
	auto *pvd = static_cast<pfs_vncache_rec *>(vp->v_data);
	// v_data is cleared at the end of this function, so a second call for the same vnode does
	// nothing.
	if (pvd == nullptr)
		return 0;
	mtx_lock(&pfs_vncache_mutex);
	if (pvd->pvd_next != nullptr)
		pvd->pvd_next->pvd_prev = pvd->pvd_prev;
	// A record without a predecessor is the head, so the list pointer itself moves on.
	if (pvd->pvd_prev != nullptr)
		pvd->pvd_prev->pvd_next = pvd->pvd_next;
	else
		pfs_vncache = pvd->pvd_next;
	mtx_unlock(&pfs_vncache_mutex);
	pfs_vncache_entries--;
	free(pvd, M_PFSVNCACHE);
	vp->v_data = nullptr;
	return 0;
}

void
pfs_purge(pfs_tree_node *pn, pid_t pid)
{
	// Before pfs_vncache_load has run there is no mutex to lock.
	if (!pfs_vncache_ready || pfs_vncache == nullptr)
		return;
	// Giant is taken ahead of the cache mutex, and released at the end only if it was taken here,
	// so a caller that already holds it keeps it.
	bool giant = !mtx_owned(&Giant);
	if (giant)
		mtx_lock(&Giant);
	mtx_lock(&pfs_vncache_mutex);
	pfs_vncache_rec *pvd = pfs_vncache;
	while (pvd != nullptr) {
		// When process 512 exits, the node is null and each record with id 512 matches; records
		// with PFS_NOPID, 100000, stay.
		bool hit = pn != nullptr ? pvd->pvd_pn == pn : pvd->pvd_pid == pid;
		// Doomed vnodes are passed over; otherwise the restart from the head could pick the same
		// one again for as long as it is listed.
		if (hit && (pvd->pvd_vnode->v_iflag & VI_DOOMED) == 0) {
			pfs_kill_vnode(pvd->pvd_vnode);
			// The list may have changed while the mutex was dropped.
			mtx_lock(&pfs_vncache_mutex);
			pvd = pfs_vncache;
			continue;
		}
		pvd = pvd->pvd_next;
	}
	mtx_unlock(&pfs_vncache_mutex);
	if (giant)
		mtx_unlock(&Giant);
}

} // namespace kernel
