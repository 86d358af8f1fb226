// Fuzz target for what the NFS client's user-space daemons answer: the
// version 4 upcall device's replies (the ID-mapping daemon's, through its
// put ioctl) and the lock daemon's answers (written to its device). The
// first byte picks: bit 0 the lock daemon, else the upcall device, whose
// call a kernel thread makes (bit 1 its type, the second byte its reply
// room, 1 to 256 bytes) and which the daemon first fetches. The rest is
// the daemon's bytes: for the upcall device, replies of the message's
// size each (an id or type of 0 is the fetched call's), for the lock
// daemon one answer (a pid of 0 is the caller's). A reply may fill no more
// than the caller's room, the caller must end with the reply, an error or
// the daemon's loss, and an answer that is refused changes nothing.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host_sched.h"
#include "nfs4client/nfs4dev.h"
#include "nfsclient/nfs_lock.h"
#include "sys/errno.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

[[noreturn]] void
fault(const char *what)
{
	__builtin_printf("nfs_daemon_fuzz: %s\n", what);
	abort();
}

// The caller of the upcall, a kernel thread that makes one call a job.
struct job {
	bool pending = false, done = false;
	uint32_t type = 0;
	size_t room = 0, replen = 0;
	uint8_t rep[256 + 32];	// the room, then a guard
	int error = 0;
} work;
int work_chan;

void
caller(void *)
{
	static const char who[] = "fuzz@example.net";
	for (;;) {
		while (!work.pending)
			(void)tsleep(&work_chan, PZERO, "fuzzjob", 0);
		work.pending = false;
		work.replen = work.room;
		work.error = nfs4dev_call(work.type, who, sizeof who, work.rep, &work.replen);
		work.done = true;
	}
}

void
boot()
{
	host_kernel_init();
	arc4_init(nullptr);
	nfs4dev_init();
	nfslock_init();
	proc *p;
	if (kthread_create(caller, nullptr, &p, 0, 0, "fuzzcaller") != 0)
		fault("caller thread");
	host_run_threads();
}

void
upcall(const uint8_t *data, size_t size)
{
	if (nfs4dev_open(nfs4device, 0, 0, curthread) != 0)
		fault("device open");
	work = job{};
	work.type = (data[0] >> 1) & 1;
	work.room = 1 + (size > 1 ? data[1] : 0);
	memset(work.rep, 0xa5, sizeof work.rep);
	work.pending = true;
	wakeup(&work_chan);
	host_run_threads();	// the caller queues its call and waits
	nfs4dev_msg fetched;
	if (nfs4dev_ioctl(nfs4device, NFS4DEVIOCGET, reinterpret_cast<caddr_t>(&fetched), 0,
	    curthread) != 0)
		fault("the call was not offered");
	for (size_t at = 2; at < size && !work.done; at += sizeof(nfs4dev_msg)) {
		nfs4dev_msg m{};
		memcpy(&m, data + at, size - at < sizeof m ? size - at : sizeof m);
		if (m.msg_xid == 0)
			m.msg_xid = fetched.msg_xid;
		if (m.msg_type == 0)
			m.msg_type = fetched.msg_type;
		(void)nfs4dev_ioctl(nfs4device, NFS4DEVIOCPUT, reinterpret_cast<caddr_t>(&m), 0,
		    curthread);
		host_run_threads();
	}
	// The daemon goes away: what it fetched and never answered fails.
	(void)nfs4dev_close(nfs4device, 0, 0, curthread);
	nfs4dev_purge();
	host_run_threads();
	if (!work.done)
		fault("the caller did not end");
	if (work.error == 0 && (work.replen == 0 || work.replen > work.room))
		fault("a reply past the caller's room");
	for (size_t i = work.room; i < sizeof work.rep; i++)
		if (work.rep[i] != 0xa5)
			fault("stored past the caller's room");
}

void
lock_answer(const uint8_t *data, size_t size)
{
	static nlminfo nl;
	proc *self = curthread->td_proc;
	nl = nlminfo{};
	nl.msg_seq = 7;
	nl.pid_start = {1000, 2000};
	nl.retcode = -1;
	self->p_nlminfo = &nl;
	const nlminfo before = nl;
	uint8_t buf[64] = {};
	size_t n = size - 1 < sizeof buf ? size - 1 : sizeof buf;
	memcpy(buf, data + 1, n);
	nfslock_answer a;
	memcpy(&a, buf, sizeof a);
	if (a.la_pid == 0) {
		a.la_pid = self->p_pid;
		memcpy(buf, &a, sizeof a);
	}
	iovec iov = {buf, n};
	uio u = {&iov, 1, 0, int(n), UIO_SYSSPACE, UIO_WRITE, curthread};
	int error = nfslock_write_answer(&u, curthread);
	self->p_nlminfo = nullptr;
	if (error != 0) {
		if (memcmp(&nl, &before, sizeof nl) != 0)
			fault("a refused answer changed the record");
		return;
	}
	if (n != sizeof a || nl.retcode != a.la_errno || nl.getlk_pid != a.la_getlk_pid ||
	    (a.la_msg_seq != -1 && a.la_msg_seq != before.msg_seq))
		fault("an answer taken for another request");
}

} // namespace

FUZZ_TARGET(boot, 1, SIZE_MAX)
{
	if (data[0] & 1)
		lock_answer(data, size);
	else
		upcall(data, size);
}
