// The I/O daemons "nfsiod %d": kernel threads that perform the read-ahead,
// write-behind and commits queued on a mount, so that the process asking
// does not wait for the call. They are given to mounts on demand, sleep
// when idle and leave after an idle time above the minimum. The tables and
// the mounts' queues are kept under Giant, which the daemons hold except
// while they sleep.

#include "nfsclient/nfs_iod.h"

#include "nfsclient/nfs.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsmount.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int nfs_asyncdaemon[NFS_MAXASYNCDAEMON];
proc *nfs_iodwant[NFS_MAXASYNCDAEMON];
nfsmount *nfs_iodmount[NFS_MAXASYNCDAEMON];
int nfs_numasync;
unsigned nfs_iodmin = 4;
unsigned nfs_iodmax = 20;
unsigned nfs_iodmaxidle = 120;
int nfs_defect;

namespace {

// The slot numbers handed to the daemons' bodies.
int iod_slot[NFS_MAXASYNCDAEMON];

int
sysctl_iodmin(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	unsigned v = nfs_iodmin;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	mtx_guard g(&Giant);
	if (v > nfs_iodmax)
		return EINVAL;
	nfs_iodmin = v;
	while (unsigned(nfs_numasync) < nfs_iodmin)
		if (nfs_nfsiodnew() < 0)
			break;
	return 0;
}

int
sysctl_iodmax(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	unsigned v = nfs_iodmax;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (v > unsigned(NFS_MAXASYNCDAEMON))
		return EINVAL;
	mtx_guard g(&Giant);
	nfs_iodmax = v;
	if (unsigned(nfs_numasync) <= nfs_iodmax)
		return 0;
	// The idle daemons of the highest slots notice and leave.
	int excess = nfs_numasync - int(nfs_iodmax);
	for (int i = nfs_numasync - 1; i >= 0 && excess > 0; i--) {
		if (nfs_iodwant[i] != nullptr) {
			wakeup(&nfs_iodwant[i]);
			excess--;
		}
	}
	return 0;
}

} // namespace

SYSCTL_PROC(_vfs_nfs, OID_AUTO, iodmin, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0, sysctl_iodmin,
    "IU", "");
SYSCTL_PROC(_vfs_nfs, OID_AUTO, iodmax, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0, sysctl_iodmax,
    "IU", "");
SYSCTL_UINT(_vfs_nfs, OID_AUTO, iodmaxidle, CTLFLAG_RW, &nfs_iodmaxidle, 0, "");
SYSCTL_INT(_vfs_nfs, OID_AUTO, defect, CTLFLAG_RW, &nfs_defect, 0, "");

void
nfssvc_iod(void *instance)
{
	int myiod = *static_cast<int *>(instance);
	int error = 0;
	mtx_lock(&Giant);
	for (;;) {
		while ((nfs_iodmount[myiod] == nullptr ||
		    nfs_iodmount[myiod]->io_queue.tqh_first == nullptr) && error == 0) {
			if (unsigned(myiod) >= nfs_iodmax)
				goto finish;
			if (nfs_iodmount[myiod] != nullptr)
				nfs_iodmount[myiod]->io_queue_daemons--;
			nfs_iodwant[myiod] = curthread->td_proc;
			nfs_iodmount[myiod] = nullptr;
			int timo = unsigned(myiod) < nfs_iodmin ? 0 : int(nfs_iodmaxidle) * hz;
			error = msleep(&nfs_iodwant[myiod], &Giant, PWAIT | PCATCH, "-", timo);
		}
		if (error != 0)
			break;
		nfsmount *nmp = nfs_iodmount[myiod];
		buf *bp;
		while ((bp = nmp->io_queue.tqh_first) != nullptr) {
			// Off the mount's queue, which is linked through the free-list
			// entry while the buffer waits.
			nmp->io_queue.tqh_first = bp->b_freelist.tqe_next;
			if (bp->b_freelist.tqe_next != nullptr)
				bp->b_freelist.tqe_next->b_freelist.tqe_prev = &nmp->io_queue.tqh_first;
			else
				nmp->io_queue.tqh_last = &nmp->io_queue.tqh_first;
			bp->b_freelist.tqe_next = nullptr;
			bp->b_freelist.tqe_prev = nullptr;
			nmp->io_queue_len--;
			if (nmp->io_queue_want && nmp->io_queue_len <= nfs_numasync) {
				nmp->io_queue_want = 0;
				wakeup(&nmp->io_queue);
			}
			if (bp->b_flags & B_DIRECT)
				nfs_doio_directwrite(bp);
			else
				(void)nfs_doio(bp->b_vp, bp,
				    bp->b_iocmd == BIO_READ ? bp->b_rcred : bp->b_wcred, nullptr);
			// A mount with other daemons is left after each buffer, when
			// daemons are shared fairly.
			if (nfs_defect && nmp->io_queue_daemons > 1) {
				nfs_iodmount[myiod] = nullptr;
				nmp->io_queue_daemons--;
				break;
			}
		}
	}
finish:
	nfs_asyncdaemon[myiod] = 0;
	if (nfs_iodmount[myiod] != nullptr)
		nfs_iodmount[myiod]->io_queue_daemons--;
	nfs_iodwant[myiod] = nullptr;
	nfs_iodmount[myiod] = nullptr;
	if (--nfs_numasync == 0)
		wakeup(&nfs_numasync);
	mtx_unlock(&Giant);
	kthread_exit(error == 0 || error == EWOULDBLOCK ? 0 : 1);
}

int
nfs_nfsiodnew()
{
	kassert(mtx_owned(&Giant));
	if (nfs_numasync >= int(nfs_iodmax))
		return -1;
	int newiod = -1;
	for (int i = 0; i < int(nfs_iodmax) && i < NFS_MAXASYNCDAEMON; i++) {
		if (nfs_asyncdaemon[i] == 0) {
			nfs_asyncdaemon[i]++;
			newiod = i;
			break;
		}
	}
	if (newiod == -1)
		return -1;
	iod_slot[newiod] = newiod;
	proc *p;
	if (kthread_create(nfssvc_iod, &iod_slot[newiod], &p, 0, 0, "nfsiod %d", newiod) != 0) {
		nfs_asyncdaemon[newiod] = 0;
		return -1;
	}
	nfs_numasync++;
	return newiod;
}

void
nfs_iod_uninit()
{
	mtx_guard g(&Giant);
	unsigned limit = nfs_iodmax;
	nfs_iodmax = 0;
	for (int i = 0; i < NFS_MAXASYNCDAEMON; i++)
		if (nfs_iodwant[i] != nullptr)
			wakeup(&nfs_iodwant[i]);
	while (nfs_numasync != 0)
		(void)msleep(&nfs_numasync, &Giant, PWAIT, "ioddie", 0);
	nfs_iodmax = limit;
}

namespace {

void
nfsiod_setup(void *)
{
	int tunable;
	if (TUNABLE_INT_FETCH("vfs.nfs.iodmin", &tunable) != 0)
		nfs_iodmin = tunable < 0 ? 0u : unsigned(tunable);
	if (nfs_iodmin > unsigned(NFS_MAXASYNCDAEMON))
		nfs_iodmin = NFS_MAXASYNCDAEMON;
	// More than iodmax cannot be started: the minimum is clamped to it.
	if (nfs_iodmin > nfs_iodmax)
		nfs_iodmin = nfs_iodmax;
	mtx_guard g(&Giant);
	for (unsigned i = 0; i < nfs_iodmin; i++)
		if (nfs_nfsiodnew() < 0)
			break;
}

} // namespace

SYSINIT(nfsiod, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, nfsiod_setup, nullptr);

} // namespace kernel
