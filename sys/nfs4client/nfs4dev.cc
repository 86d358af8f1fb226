// The upcall device: the new and wait queues, the kernel-side call, and
// the device entry points the daemon uses.
//
// Locks: "nfs4dev newq" guards the new queue, "nfs4dev waitq" the wait
// queue and the answered/error fields of every entry (the caller sleeps on
// its entry with it), "nfs4dev state" the open count and the reader. No
// path holds two of them.

#include "nfs4client/nfs4dev.h"

#include <initializer_list>

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_NFS4DEV, "NFS4 dev", "NFS4 device");

cdev *nfs4device;

namespace {

// Which queue an entry is on; in transit between the two it is on none.
enum : int { UPQ_NONE = 0, UPQ_NEW = 1, UPQ_WAIT = 2 };

struct upcall_rec {
	nfs4dev_upcall u;
	int queue;
};

using upq_t = tailq_head<nfs4dev_upcall, &nfs4dev_upcall::up_entry>;
upq_t nfs4dev_newq, nfs4dev_waitq;
mtx nfs4dev_newq_mtx, nfs4dev_waitq_mtx, nfs4dev_daemon_mtx;
int nfs4dev_nopen;
thread *nfs4dev_reader;
uint32_t nfs4dev_xid;
bool nfs4dev_ready;

upcall_rec *
rec_of(nfs4dev_upcall *u)
{
	return reinterpret_cast<upcall_rec *>(u);
}

// Fails an entry (already off its queue) and wakes its caller.
void
fail_entry(nfs4dev_upcall *u, int error)
{
	mtx_guard g(&nfs4dev_waitq_mtx);
	u->up_error = error;
	wakeup(u);
}

int
nfs4dev_request(nfs4dev_msg *out)
{
	nfs4dev_upcall *u;
	{
		mtx_guard g(&nfs4dev_newq_mtx);
		u = nfs4dev_newq.first();
		if (u == nullptr)
			return EAGAIN;
		nfs4dev_newq.remove(u);
		rec_of(u)->queue = UPQ_NONE;
		*out = u->up_msg;
	}
	mtx_guard g(&nfs4dev_waitq_mtx);
	nfs4dev_waitq.insert_tail(u);
	rec_of(u)->queue = UPQ_WAIT;
	return 0;
}

int
nfs4dev_reply(const nfs4dev_msg *m)
{
	if (m->msg_vers != NFS4DEV_VERSION) {
		printf("nfs4dev version mismatch\n");
		return EINVAL;
	}
	if (m->msg_type >= NFS4DEV_TYPE_MAX || m->msg_len == 0 ||
	    m->msg_len > NFS4DEV_MAXREPLY)
		return EINVAL;
	mtx_guard g(&nfs4dev_waitq_mtx);
	nfs4dev_upcall *u = nfs4dev_waitq.first();
	for (; u != nullptr; u = upq_t::next(u))
		if (u->up_msg.msg_xid == m->msg_xid)
			break;
	if (u == nullptr || u->up_msg.msg_type != m->msg_type)
		return EIO;
	nfs4dev_waitq.remove(u);
	rec_of(u)->queue = UPQ_NONE;
	if (m->msg_error != 0) {
		u->up_error = m->msg_error;
		wakeup(u);
		return m->msg_error;
	}
	if (m->msg_len > *u->up_replen) {
		u->up_error = EFAULT;
		wakeup(u);
		return EFAULT;
	}
	bcopy(m->msg_data, u->up_rep, m->msg_len);
	*u->up_replen = m->msg_len;
	u->up_copied = m->msg_len;
	wakeup(u);
	return 0;
}

// Takes a caller's entry off whichever queue holds it, once the caller
// stops waiting; an entry being moved between the queues is waited for.
void
withdraw(nfs4dev_upcall *u)
{
	for (;;) {
		{
			mtx_guard g(&nfs4dev_newq_mtx);
			if (rec_of(u)->queue == UPQ_NEW) {
				nfs4dev_newq.remove(u);
				rec_of(u)->queue = UPQ_NONE;
				return;
			}
		}
		{
			mtx_guard g(&nfs4dev_waitq_mtx);
			if (rec_of(u)->queue == UPQ_WAIT) {
				nfs4dev_waitq.remove(u);
				rec_of(u)->queue = UPQ_NONE;
				return;
			}
			if (u->up_copied != 0 || u->up_error != 0)
				return;
		}
		(void)tsleep(&nfs4dev_xid, PZERO, "nfs4dev", 1);
	}
}

} // namespace

int
nfs4dev_call(uint32_t type, const void *data, size_t datalen, void *rep, size_t *replen)
{
	{
		mtx_guard g(&nfs4dev_daemon_mtx);
		if (nfs4dev_nopen == 0)
			return EINVAL;
	}
	if (type >= NFS4DEV_TYPE_MAX)
		return EOPNOTSUPP;
	if (datalen > size_t(NFS4DEV_MSGDATALEN))
		return EINVAL;
	auto *r = static_cast<upcall_rec *>(malloc(sizeof(upcall_rec), M_NFS4DEV,
	    M_WAITOK | M_ZERO));
	nfs4dev_upcall *u = &r->u;
	u->up_msg.msg_vers = NFS4DEV_VERSION;
	u->up_msg.msg_type = type;
	u->up_msg.msg_len = uint32_t(datalen);
	bcopy(data, u->up_msg.msg_data, datalen);
	u->up_rep = rep;
	u->up_replen = replen;
	{
		mtx_guard g(&nfs4dev_newq_mtx);
		uint32_t b;
		do
			b = arc4random() & 0xff;
		while (b == 0);
		nfs4dev_xid += b;
		u->up_msg.msg_xid = nfs4dev_xid;
		nfs4dev_newq.insert_tail(u);
		r->queue = UPQ_NEW;
	}
	int error;
	{
		mtx_guard g(&nfs4dev_waitq_mtx);
		int slept = 0;
		while (u->up_copied == 0 && u->up_error == 0) {
			if (msleep(u, &nfs4dev_waitq_mtx, PZERO, "nfs4dev", hz) == EWOULDBLOCK &&
			    ++slept >= NFS4DEV_TIMEOUT)
				break;
		}
		error = u->up_error != 0 ? u->up_error : u->up_copied != 0 ? 0 : ETIMEDOUT;
	}
	if (error == ETIMEDOUT) {
		withdraw(u);
		// An answer may have come while we withdrew.
		mtx_guard g(&nfs4dev_waitq_mtx);
		if (u->up_copied != 0)
			error = 0;
		else if (u->up_error != 0)
			error = u->up_error;
	}
	free(r, M_NFS4DEV);
	return error;
}

void
nfs4dev_purge()
{
	for (upq_t *q : { &nfs4dev_newq, &nfs4dev_waitq }) {
		mtx *m = q == &nfs4dev_newq ? &nfs4dev_newq_mtx : &nfs4dev_waitq_mtx;
		for (;;) {
			nfs4dev_upcall *u;
			{
				mtx_guard g(m);
				u = q->first();
				if (u == nullptr)
					break;
				q->remove(u);
				rec_of(u)->queue = UPQ_NONE;
			}
			fail_entry(u, EINTR);
		}
	}
}

int
nfs4dev_open(cdev *dev, int, int, thread *td)
{
	if (dev != nfs4device)
		return ENXIO;
	mtx_guard g(&nfs4dev_daemon_mtx);
	if (nfs4dev_nopen != 0)
		return EBUSY;
	nfs4dev_nopen = 1;
	nfs4dev_reader = td;
	return 0;
}

int
nfs4dev_close(cdev *dev, int, int, thread *)
{
	if (dev != nfs4device)
		return ENXIO;
	{
		mtx_guard g(&nfs4dev_daemon_mtx);
		if (nfs4dev_nopen == 0)
			return ENOENT;
		nfs4dev_nopen = 0;
		nfs4dev_reader = nullptr;
	}
	// What the daemon fetched and never answered fails; what it never
	// fetched waits for the next daemon.
	for (;;) {
		nfs4dev_upcall *u;
		{
			mtx_guard g(&nfs4dev_waitq_mtx);
			u = nfs4dev_waitq.first();
			if (u == nullptr)
				break;
			nfs4dev_waitq.remove(u);
			rec_of(u)->queue = UPQ_NONE;
		}
		fail_entry(u, EINTR);
	}
	return 0;
}

int
nfs4dev_ioctl(cdev *dev, u_long cmd, caddr_t data, int, thread *td)
{
	if (dev != nfs4device)
		return ENXIO;
	if (data == nullptr)
		return EFAULT;
	{
		mtx_guard g(&nfs4dev_daemon_mtx);
		nfs4dev_reader = td;
	}
	switch (cmd) {
	case NFS4DEVIOCGET:
		return nfs4dev_request(reinterpret_cast<nfs4dev_msg *>(data));
	case NFS4DEVIOCPUT:
		return nfs4dev_reply(reinterpret_cast<const nfs4dev_msg *>(data));
	default:
		return EOPNOTSUPP;
	}
}

int
nfs4dev_poll(cdev *dev, int, thread *)
{
	if (dev != nfs4device)
		return 0;
	{
		mtx_guard g(&nfs4dev_daemon_mtx);
		if (nfs4dev_nopen == 0)
			return 0;
	}
	int revents = 0;
	{
		mtx_guard g(&nfs4dev_newq_mtx);
		if (!nfs4dev_newq.empty())
			revents |= POLLIN;
	}
	mtx_guard g(&nfs4dev_waitq_mtx);
	if (!nfs4dev_waitq.empty())
		revents |= POLLOUT;
	return revents;
}

namespace {

cdevsw nfs4dev_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "nfs4",
	.d_open = nfs4dev_open, .d_close = nfs4dev_close, .d_ioctl = nfs4dev_ioctl,
	.d_poll = nfs4dev_poll
};

} // namespace

void
nfs4dev_init()
{
	if (!nfs4dev_ready) {
		nfs4dev_ready = true;
		mtx_init(&nfs4dev_newq_mtx, "nfs4dev newq", nullptr, MTX_DEF);
		mtx_init(&nfs4dev_waitq_mtx, "nfs4dev waitq", nullptr, MTX_DEF);
		mtx_init(&nfs4dev_daemon_mtx, "nfs4dev state", nullptr, MTX_DEF);
	}
	nfs4dev_xid = arc4random();
	nfs4dev_newq.init();
	nfs4dev_waitq.init();
	nfs4dev_nopen = 0;
	nfs4dev_reader = nullptr;
	nfs4device = make_dev(&nfs4dev_cdevsw, 1, 0, 0, 0600, "nfs4");
}

void
nfs4dev_uninit()
{
	{
		mtx_guard g(&nfs4dev_daemon_mtx);
		if (nfs4dev_nopen != 0 && nfs4dev_reader != nullptr &&
		    nfs4dev_reader->td_proc != nullptr) {
			proc *p = nfs4dev_reader->td_proc;
			mtx_guard pg(&p->p_mtx);
			psignal(p, SIGNO_TERM);
		}
	}
	nfs4dev_purge();
	if (nfs4device != nullptr) {
		destroy_dev(nfs4device);
		nfs4device = nullptr;
	}
}

} // namespace kernel
