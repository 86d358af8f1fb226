// Local-socket control messages: descriptors, credentials and timestamps
// converted on the way in and out, and the collector of descriptors in
// flight that no one can receive any more.

#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sx.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/taskqueue.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "sys/unpcb.h"

namespace kernel {

// Turns descriptors in a sender's control message into counted file pointers and turns them back
// into descriptors for the receiver. While a file travels, its f_msgcount and the global
// unp_rights are raised along with f_count; delivery lowers the first two and leaves f_count to
// the new table slot, while disposal drops all three. The collector compares f_count with
// f_msgcount to find files held by messages alone, then marks those still reachable through the
// receive buffers of sockets in use. What stays unmarked is flushed and closed.
int unp_rights;
int unp_taskcount;
int unp_recycled;
// Files marked by a buffer scan whose own receive buffers are still to be scanned; unp_gc repeats
// its pass until this is zero.
static int unp_defer;
static task unp_gc_task;

SYSCTL_DECL(_net_local);
SYSCTL_INT(_net_local, OID_AUTO, inflight, CTLFLAG_RD, &unp_rights, 0, "");
SYSCTL_INT(_net_local, OID_AUTO, taskcount, CTLFLAG_RD, &unp_taskcount, 0, "");
SYSCTL_INT(_net_local, OID_AUTO, recycled, CTLFLAG_RD, &unp_recycled, 0, "");

// The collector's file flags.
enum : short { FMARK = 0x1, FDEFER = 0x2 };

namespace {

// Walks the records of one control mbuf; the visitor gets each acceptable
// record and its data length. Returns false when a record was malformed.
template <typename F>
bool
walk_cmsgs(mbuf *m, bool inbound, F visit)
{
	auto *cm = mtod<cmsghdr *>(m);
	u_int left = u_int(m->len);
	for (;;) {
		// The length is checked against what is left before it is used. A cmsg_len below the
		// header size would make the unsigned data length wrap around, and one above left would
		// lead the visitor past the mbuf's data.
		if (left < sizeof(cmsghdr) || cm->cmsg_len < sizeof(cmsghdr) || cm->cmsg_len > left ||
		    (inbound && cm->cmsg_level != SOL_SOCKET))
			return false;
		// A visitor that returns false ends the walk early, yet the result is still true: false is
		// kept for malformed records, and the visitor reports its own errors through captured
		// variables.
		if (!visit(cm, cm->cmsg_len - u_int(sizeof(cmsghdr))))
			return true;
		// The step is the padded size, so the next header is aligned. The last record may lack its
		// padding, which is why reaching or passing left is a normal end.
		u_int occupied = CMSG_SPACE(cm->cmsg_len - u_int(sizeof(cmsghdr)));
		if (occupied >= left)
			return true;
		left -= occupied;
		cm = reinterpret_cast<cmsghdr *>(reinterpret_cast<char *>(cm) + occupied);
	}
}

void
unp_discard(file *fp)
{
	// The in-flight counts go down before closef drops the reference itself, and both mutexes are
	// released first because closef may run the file's whole close path.
	mtx_lock(&unp_mtx);
	mtx_lock(fp->f_mtxp);
	fp->f_msgcount--;
	unp_rights--;
	mtx_unlock(fp->f_mtxp);
	mtx_unlock(&unp_mtx);
	(void)closef(fp, nullptr);
}

void
unp_freerights(file **rp, int n)
{
	for (int i = 0; i < n; i++) {
		file *fp = rp[i];
		// The slot is cleared before the reference is dropped, so the message no longer holds a
		// pointer to a file that may be gone.
		rp[i] = nullptr;
		unp_discard(fp);
	}
}

void
unp_scan(mbuf *m0, void (*op)(file *))
{
	// The outer loop follows packets and the inner one the mbufs of a packet, so a whole receive
	// buffer can be passed as well as a single control chain.
	for (; m0 != nullptr; m0 = m0->nextpkt) {
		for (mbuf *m = m0; m != nullptr; m = m->next) {
			if (m->type != MT_CONTROL)
				continue;
			walk_cmsgs(m, false, [op](cmsghdr *cm, u_int datalen) {
				if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
					auto **rp = reinterpret_cast<file **>(CMSG_DATA(cm));
					for (u_int i = 0; i < datalen / sizeof(file *); i++)
						op(rp[i]);
				}
				return true;
			});
		}
	}
}

void
unp_mark(file *fp)
{
	// A file already marked has been scanned or is waiting for it. Returning here keeps unp_defer
	// exact and lets cycles of sockets holding each other come to an end.
	if (fp->f_gcflag & FMARK)
		return;
	unp_defer++;
	fp->f_gcflag |= FMARK | FDEFER;
}

mbuf **
chain_tail(mbuf **mp)
{
	while (*mp != nullptr)
		mp = &(*mp)->next;
	return mp;
}

} // namespace

// Replaces *controlp with a newly built chain and frees the sender's mbuf in all cases; on failure
// *controlp becomes null, so the caller has nothing left to free. Runs in the sending thread,
// whose table and credentials it reads.
int
unp_internalize(mbuf **controlp, thread *td)
{
	mbuf *control = *controlp;
	mbuf *out = nullptr;
	mbuf **tail = &out;
	filedesc *fdp = td->td_proc->p_fd;
	int error = 0;
	bool ok = walk_cmsgs(control, true, [&](cmsghdr *cm, u_int datalen) {
		mbuf *n = nullptr;
		switch (cm->cmsg_type) {
		case SCM_RIGHTS: {
			int count = int(datalen / sizeof(int));
			auto *fdv = reinterpret_cast<int *>(CMSG_DATA(cm));
			FILEDESC_LOCK(fdp);
			// All descriptors are checked before a reference is taken, so one bad entry fails the
			// record with nothing to undo. The table lock is held over both loops, so the slots
			// checked here are the slots used below.
			for (int i = 0; i < count; i++) {
				int fd = fdv[i];
				if (fd < 0 || fd >= fdp->fd_nfiles || fdp->fd_ofiles[fd] == nullptr) {
					error = EBADF;
					break;
				}
				if (!(fdp->fd_ofiles[fd]->f_ops->fo_flags & DFLAG_PASSABLE)) {
					error = EOPNOTSUPP;
					break;
				}
			}
			if (error == 0) {
				// The record changes size because ints become pointers: three descriptors take 12
				// bytes coming in and 24 going out where pointers have 8 bytes.
				n = sbcreatecontrol(nullptr, int(count * sizeof(file *)), SCM_RIGHTS,
				    SOL_SOCKET);
				if (n == nullptr)
					error = E2BIG;
			}
			if (error == 0) {
				auto **rp = reinterpret_cast<file **>(CMSG_DATA(mtod<cmsghdr *>(n)));
				for (int i = 0; i < count; i++) {
					file *fp = fdp->fd_ofiles[fdv[i]];
					rp[i] = fp;
					mtx_lock(fp->f_mtxp);
					// The message owns one reference of its own, so the file survives if the
					// sender closes the descriptor before delivery.
					fp->f_count++;
					fp->f_msgcount++;
					mtx_unlock(fp->f_mtxp);
					unp_rights++;
				}
			}
			FILEDESC_UNLOCK(fdp);
			break;
		}
		case SCM_TIMESTAMP: {
			timeval tv;
			microtime(&tv);
			n = sbcreatecontrol(&tv, sizeof tv, SCM_TIMESTAMP, SOL_SOCKET);
			if (n == nullptr)
				error = ENOBUFS;
			break;
		}
		case SCM_CREDS: {
			// The sender's data is not read; the values come from the thread's credentials, with
			// the group list cut at CMGROUP_MAX.
			cmsgcred cc{};
			ucred *cr = td->td_ucred;
			cc.cmcred_pid = td->td_proc->p_pid;
			cc.cmcred_uid = cr->cr_ruid;
			cc.cmcred_euid = cr->cr_uid;
			cc.cmcred_gid = cr->cr_rgid;
			cc.cmcred_ngroups = int16_t(cr->cr_ngroups < CMGROUP_MAX ? cr->cr_ngroups : CMGROUP_MAX);
			for (int i = 0; i < cc.cmcred_ngroups; i++)
				cc.cmcred_groups[i] = cr->cr_groups[i];
			n = sbcreatecontrol(&cc, sizeof cc, SCM_CREDS, SOL_SOCKET);
			if (n == nullptr)
				error = ENOBUFS;
			break;
		}
		default:
			error = EINVAL;
			break;
		}
		if (n != nullptr) {
			*tail = n;
			tail = &n->next;
		}
		return error == 0;
	});
	// A walk stopped by the visitor has already set error; a false result with no error means a
	// malformed header.
	if (!ok && error == 0)
		error = EINVAL;
	m_freem(control);
	if (error) {
		// What was converted before the failure must not stay in flight.
		if (out != nullptr) {
			unp_dispose(out);
			m_freem(out);
		}
		*controlp = nullptr;
		return error;
	}
	*controlp = out;
	return 0;
}

mbuf *
unp_addsockcred(thread *td, mbuf *control)
{
	ucred *cr = td->td_ucred;
	int ngroups = cr->cr_ngroups < CMGROUP_MAX ? cr->cr_ngroups : CMGROUP_MAX;
	// Five fixed words followed by the groups, which is where the length below comes from: three
	// groups give 20 + 4 * 3 = 32 bytes.
	uint32_t rec[5 + CMGROUP_MAX];
	rec[0] = cr->cr_ruid;
	rec[1] = cr->cr_uid;
	rec[2] = cr->cr_rgid;
	rec[3] = cr->cr_groups[0];
	rec[4] = uint32_t(ngroups);
	for (int i = 0; i < ngroups; i++)
		rec[5 + i] = cr->cr_groups[i];
	// If no mbuf can be had, the message goes on without the credentials and the caller's chain is
	// returned unchanged.
	mbuf *m = sbcreatecontrol(rec, 20 + 4 * ngroups, SCM_CREDS, SOL_SOCKET);
	if (m == nullptr)
		return control;
	if (control == nullptr)
		return m;
	*chain_tail(&control) = m;
	return control;
}

// Takes count descriptors for received rights, all or none; table lock
// held. The table's growth releases the lock, and another thread of the
// process may fill the table or lower its limit meanwhile: so it grows
// first, as often as needed, and the slots are taken only once it holds
// enough free ones.
static bool
unp_reserve_fds(thread *td, filedesc *fdp, int *fdv, int count)
{
	for (;;) {
		if (!fdavail(td, count))
			return false;
		int maxfd = getmaxfd(td->td_proc);
		int end = fdp->fd_nfiles < maxfd ? fdp->fd_nfiles : maxfd;
		int room = 0;
		// Counts free slots that are usable now, below both the table size and the process limit,
		// and stops as soon as there are enough.
		for (int fd = fdp->fd_freefile; fd < end && room < count; fd++)
			if (!fdisused(fdp, fd))
				room++;
		if (room >= count)
			break;
		// With 20 slots, 5 wanted and 2 free, want is 23 and doubling gives 40, which is then cut
		// to the limit. If that leaves no growth, the request fails instead of looping forever.
		int want = fdp->fd_nfiles + (count - room);
		int grow = fdp->fd_nfiles * 2 > want ? fdp->fd_nfiles * 2 : want;
		if (grow > maxfd)
			grow = maxfd;
		if (grow <= fdp->fd_nfiles)
			return false;
		fdgrowtable(fdp, grow);
	}
	for (int i = 0; i < count; i++) {
		if (fdalloc(td, 0, &fdv[i]) != 0) {
			// Slot i was not obtained, so the undo starts at the one before it.
			while (--i >= 0)
				fdunused(fdp, fdv[i]);
			return false;
		}
	}
	return true;
}

// Consumes control and builds the receiver's chain at controlp. After an error the walk still goes
// on, because the rights in later records hold references that must be dropped.
int
unp_externalize(mbuf *control, mbuf **controlp)
{
	thread *td = curthread;
	int error = 0;
	walk_cmsgs(control, false, [&](cmsghdr *cm, u_int datalen) {
		if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS) {
			int count = int(datalen / sizeof(file *));
			auto **rp = reinterpret_cast<file **>(CMSG_DATA(cm));
			// With nowhere to deliver to, or after an earlier error, the files are released
			// instead of installed.
			if (error || controlp == nullptr) {
				unp_freerights(rp, count);
				return true;
			}
			filedesc *fdp = td->td_proc->p_fd;
			FILEDESC_LOCK(fdp);
			if (!fdavail(td, count)) {
				FILEDESC_UNLOCK(fdp);
				error = EMSGSIZE;
				unp_freerights(rp, count);
				return true;
			}
			mbuf *n = sbcreatecontrol(nullptr, int(count * sizeof(int)), SCM_RIGHTS,
			    SOL_SOCKET);
			if (n == nullptr) {
				FILEDESC_UNLOCK(fdp);
				error = E2BIG;
				unp_freerights(rp, count);
				return true;
			}
			auto *fdv = reinterpret_cast<int *>(CMSG_DATA(mtod<cmsghdr *>(n)));
			if (!unp_reserve_fds(td, fdp, fdv, count)) {
				FILEDESC_UNLOCK(fdp);
				m_freem(n);
				error = EMSGSIZE;
				unp_freerights(rp, count);
				return true;
			}
			for (int i = 0; i < count; i++) {
				int fd = fdv[i];
				file *fp = rp[i];
				// The message's reference passes to the table slot, so f_count stays as it is and
				// just the in-flight counts fall.
				fdp->fd_ofiles[fd] = fp;
				mtx_lock(fp->f_mtxp);
				fp->f_msgcount--;
				mtx_unlock(fp->f_mtxp);
				unp_rights--;
				fdv[i] = fd;
			}
			FILEDESC_UNLOCK(fdp);
			*controlp = n;
			controlp = &n->next;
		} else if (error == 0 && controlp != nullptr) {
			mbuf *n = sbcreatecontrol(CMSG_DATA(cm), int(datalen), cm->cmsg_type,
			    cm->cmsg_level);
			if (n == nullptr) {
				error = ENOBUFS;
				return true;
			}
			*controlp = n;
			controlp = &n->next;
		}
		return true;
	});
	// Plain freeing is enough here: by now the file pointers have been installed or discarded.
	m_freem(control);
	return error;
}

void
unp_dispose(mbuf *m)
{
	if (m != nullptr)
		unp_scan(m, unp_discard);
}

void
unp_gc_schedule()
{
	if (unp_gc_task.ta_func == nullptr)
		TASK_INIT(&unp_gc_task, 0, unp_gc, nullptr);
	if (taskqueue_thread != nullptr)
		(void)taskqueue_enqueue(taskqueue_thread, &unp_gc_task);
}

// For example, two sockets each queued in the other's buffer and closed by their owners have
// f_count 1 and f_msgcount 1. No scan reaches them, so both are collected. Had one stayed open,
// its f_count would be 2, and scanning its buffer would have marked the other.
void
unp_gc(void *, int)
{
	unp_taskcount++;
	unp_defer = 0;
	sx_slock(&filelist_lock);
	for (file *fp = filehead.first(); fp != nullptr; fp = fp->f_list.le_next)
		fp->f_gcflag &= ~(FMARK | FDEFER);
	do {
		for (file *fp = filehead.first(); fp != nullptr; fp = fp->f_list.le_next) {
			mtx_lock(fp->f_mtxp);
			if (fp->f_count == 0) {
				if (fp->f_gcflag & FDEFER)
					unp_defer--;
				fp->f_gcflag &= ~(FMARK | FDEFER);
				mtx_unlock(fp->f_mtxp);
				continue;
			}
			if (fp->f_gcflag & FDEFER) {
				fp->f_gcflag &= ~FDEFER;
				unp_defer--;
			} else {
				// Skipped for now: either its buffer has been scanned, or messages hold all its
				// references and it counts as reachable only if a later scan finds it.
				if ((fp->f_gcflag & FMARK) || fp->f_count == fp->f_msgcount) {
					mtx_unlock(fp->f_mtxp);
					continue;
				}
				fp->f_gcflag |= FMARK;
			}
			socket *so;
			// Just local sockets whose protocol passes rights can hold files in their buffers; for
			// other files the mark is enough.
			if (fp->f_type != DTYPE_SOCKET ||
			    (so = static_cast<socket *>(fp->f_data)) == nullptr ||
			    so->so_proto->pr_domain->dom_family != AF_LOCAL ||
			    !(so->so_proto->pr_flags & PR_RIGHTS)) {
				mtx_unlock(fp->f_mtxp);
				continue;
			}
			mtx_unlock(fp->f_mtxp);
			SOCKBUF_LOCK(&so->so_rcv);
			unp_scan(so->so_rcv.sb_mb, unp_mark);
			SOCKBUF_UNLOCK(&so->so_rcv);
		}
	} while (unp_defer);
	sx_sunlock(&filelist_lock);

	file **extra = nullptr;
	int nunref = 0;
	for (int slack = 20;; slack += 20) {
		// The allocation can sleep, so it is made without the list lock and its size checked again
		// under it. With 100 open files the first try has room for 120; if 130 are open by then,
		// the next has room for 170.
		int size = openfiles + slack;
		extra = static_cast<file **>(malloc(sizeof(file *) * size, M_TEMP, M_WAITOK));
		sx_slock(&filelist_lock);
		if (openfiles > size) {
			sx_sunlock(&filelist_lock);
			free(extra, M_TEMP);
			continue;
		}
		for (file *fp = filehead.first(); fp != nullptr; fp = fp->f_list.le_next) {
			mtx_lock(fp->f_mtxp);
			if (fp->f_count != 0 && fp->f_count == fp->f_msgcount &&
			    !(fp->f_gcflag & FMARK)) {
				extra[nunref++] = fp;
				// This extra reference keeps the file valid while the other buffers are flushed,
				// which may drop its last in-flight reference; the closef below gives it back.
				fp->f_count++;
			}
			mtx_unlock(fp->f_mtxp);
		}
		sx_sunlock(&filelist_lock);
		break;
	}
	// All buffers are flushed before the first closef, to break the cycles while every collected
	// file is still held.
	for (int i = 0; i < nunref; i++) {
		file *fp = extra[i];
		if (fp->f_type == DTYPE_SOCKET && fp->f_data != nullptr)
			sorflush(static_cast<socket *>(fp->f_data));
	}
	for (int i = 0; i < nunref; i++) {
		(void)closef(extra[i], nullptr);
		unp_recycled++;
	}
	free(extra, M_TEMP);
}

} // namespace kernel
