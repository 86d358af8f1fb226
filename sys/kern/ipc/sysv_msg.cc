// System V message queues: fixed tables sized from tunables at load, a
// pool of fixed-size segments that message bodies are chained through,
// and the get, send, receive and control calls.

#include "sys/msg.h"

#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syscall_register.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"

namespace kernel {

// Keeps messages in tables that msginit allocates once: queue slots, message headers and a segment
// pool, with free lists for headers and segments. msgsnd waits for room, reserves a header and
// segments, marks the slot MSG_LOCKED, copies the body in and links the header at the tail. msgrcv
// unlinks a matching header, copies the body out and returns everything through msg_freehdr.
// msq_mtx guards all this state but is dropped around user copies, so the queue must be examined
// again afterwards. A slot is in use while its msg_qbytes is nonzero, and sleepers wait on the
// slot's address.
MALLOC_DEFINE(M_MSG, "msg", "SVID compatible message queues");

// The segment count and size can be tuned, and msginit derives the maximum message size from them
// again.
msginfo_t msginfo = {8 * 2048, 40, 2048, 40, 8, 2048};

namespace {

// A queue slot: the user-visible record and a label word.
struct msqid_kernel {
	msqid_ds u;
	void *label;
};
// sysctl_msqids copies the slot array out as raw memory, so a change of this size would change
// what its readers see.
static_assert(sizeof(msqid_kernel) == 88);

// Segment i starts at byte i * msgssz: with 8-byte segments, segment 5 starts at byte 40.
char *msgpool;
int16_t *msgmaps;	// next segment of each segment's chain, -1 ends
msg *msghdrs;
msqid_kernel *msqids;
msg *free_msghdrs;
int free_msgmaps;	// head of the free segment list
// Must equal the length of the free segment list, because msgsnd checks this count before it takes
// segments.
int nfree_msgmaps;
mtx msq_mtx;

// Senders and receivers sleep on the same address, so each wakeup rouses both kinds and they test
// their own conditions again.
void
wakeup_queue(msqid_kernel *q)
{
	wakeup(q);
}

// Gives back one segment for every msgssz bytes or part of them, then the header. With 8-byte
// segments a msg_ts of 20 goes 12, 4, 0 and frees three. An empty message owns no segment, and its
// msg_spot is already -1. The caller holds msq_mtx, and the header must be on no queue, since
// msg_next is reused for the free list.
void
msg_freehdr(msg *hdr)
{
	while (hdr->msg_ts > 0) {
		if (hdr->msg_spot < 0 || hdr->msg_spot >= msginfo.msgseg)
			panic("msghdr->msg_spot out of range");
		// Saved first, because the map entry is about to become a link of the free list.
		int next = msgmaps[hdr->msg_spot];
		msgmaps[hdr->msg_spot] = int16_t(free_msgmaps);
		free_msgmaps = hdr->msg_spot;
		nfree_msgmaps++;
		hdr->msg_spot = int16_t(next);
		hdr->msg_ts = hdr->msg_ts > msginfo.msgssz ? uint16_t(hdr->msg_ts - msginfo.msgssz) : 0;
	}
	// Length and chain must run out together; segments left over here would be lost to the pool.
	if (hdr->msg_spot != -1)
		panic("msghdr->msg_spot != -1");
	hdr->msg_next = free_msghdrs;
	free_msghdrs = hdr;
}

// The queue an identifier names, or null (EINVAL).
msqid_kernel *
queue_of(int msqid)
{
	int ix = ipcid_to_ix(msqid);
	if (ix < 0 || ix >= msginfo.msgmni)
		return nullptr;
	msqid_kernel *q = &msqids[ix];
	// The sequence number rejects an identifier of a removed queue whose slot has since been given
	// to another.
	if (q->u.msg_qbytes == 0 || q->u.msg_perm.seq != ipcid_to_seq(msqid))
		return nullptr;
	return q;
}

int
sysctl_msqids(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return SYSCTL_OUT(req, msqids, sizeof(msqid_kernel) * size_t(msginfo.msgmni));
}

} // namespace

SYSCTL_DECL(_kern_ipc);
SYSCTL_INT(_kern_ipc, OID_AUTO, msgmax, CTLFLAG_RD, &msginfo.msgmax, 0, "Maximum message size");
SYSCTL_INT(_kern_ipc, OID_AUTO, msgmni, CTLFLAG_RD, &msginfo.msgmni, 0,
    "Number of message queue identifiers");
SYSCTL_INT(_kern_ipc, OID_AUTO, msgmnb, CTLFLAG_RD, &msginfo.msgmnb, 0,
    "Maximum number of bytes in a queue");
SYSCTL_INT(_kern_ipc, OID_AUTO, msgtql, CTLFLAG_RD, &msginfo.msgtql, 0,
    "Maximum number of messages in the system");
SYSCTL_INT(_kern_ipc, OID_AUTO, msgssz, CTLFLAG_RD, &msginfo.msgssz, 0,
    "Size of a message segment");
SYSCTL_INT(_kern_ipc, OID_AUTO, msgseg, CTLFLAG_RD, &msginfo.msgseg, 0,
    "Number of message segments");
SYSCTL_PROC(_kern_ipc, OID_AUTO, msqids, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0, sysctl_msqids, "",
    "Message queue IDs");

void
msginit()
{
	(void)TUNABLE_INT_FETCH("kern.ipc.msgseg", &msginfo.msgseg);
	(void)TUNABLE_INT_FETCH("kern.ipc.msgssz", &msginfo.msgssz);
	// Computed after both fetches, as the pool is allocated with this size: 2048 segments of 8
	// bytes make 16384.
	msginfo.msgmax = msginfo.msgseg * msginfo.msgssz;
	(void)TUNABLE_INT_FETCH("kern.ipc.msgmni", &msginfo.msgmni);
	(void)TUNABLE_INT_FETCH("kern.ipc.msgmnb", &msginfo.msgmnb);
	(void)TUNABLE_INT_FETCH("kern.ipc.msgtql", &msginfo.msgtql);
	// The sizes are checked before anything is sized from them.
	int i;
	// Tries 8, 16 and so on up to 1024. A size such as 24 matches none, i leaves the loop at 2048
	// and the test below panics.
	for (i = 8; i <= 1024; i <<= 1)
		if (i == msginfo.msgssz)
			break;
	if (i > 1024)
		panic("msginfo.msgssz not a small power of 2");
	// Segment numbers are stored as int16_t, with -1 as the end mark, so 32767 is the largest
	// count accepted.
	if (msginfo.msgseg > 32767)
		panic("msginfo.msgseg > 32767");
	msgpool = static_cast<char *>(malloc(u_long(msginfo.msgmax), M_MSG, M_WAITOK));
	if (msgpool == nullptr)
		panic("msgpool is NULL");
	msgmaps = static_cast<int16_t *>(malloc(sizeof(int16_t) * u_long(msginfo.msgseg), M_MSG,
	    M_WAITOK));
	if (msgmaps == nullptr)
		panic("msgmaps is NULL");
	msghdrs = static_cast<msg *>(malloc(sizeof(msg) * u_long(msginfo.msgtql), M_MSG,
	    M_WAITOK | M_ZERO));
	if (msghdrs == nullptr)
		panic("msghdrs is NULL");
	msqids = static_cast<msqid_kernel *>(malloc(sizeof(msqid_kernel) * u_long(msginfo.msgmni),
	    M_MSG, M_WAITOK | M_ZERO));
	if (msqids == nullptr)
		panic("msqids is NULL");
	// All segments start out as one free chain, 0 to 1 to 2 and so on, with the last one ending in
	// -1.
	for (i = 0; i < msginfo.msgseg; i++)
		msgmaps[i] = int16_t(i + 1 < msginfo.msgseg ? i + 1 : -1);
	free_msgmaps = 0;
	nfree_msgmaps = msginfo.msgseg;
	free_msghdrs = nullptr;
	// Runs downwards so that the free list begins with msghdrs[0].
	for (i = msginfo.msgtql - 1; i >= 0; i--) {
		msghdrs[i].msg_type = 0;
		msghdrs[i].msg_next = free_msghdrs;
		free_msghdrs = &msghdrs[i];
	}
	for (i = 0; i < msginfo.msgmni; i++) {
		msqids[i].u.msg_qbytes = 0;
		msqids[i].u.msg_perm.seq = 0;
		msqids[i].u.msg_perm.mode = 0;
	}
	mtx_init(&msq_mtx, "msq", nullptr, MTX_DEF);
}

// Refuses to unload while a queue exists or a slot is locked. The lock matters on its own: a queue
// may be removed while a sender is still copying into its segments.
int
msgunload()
{
	for (int i = 0; i < msginfo.msgmni; i++)
		if (msqids[i].u.msg_qbytes != 0 || (msqids[i].u.msg_perm.mode & MSG_LOCKED))
			return EBUSY;
	free(msgpool, M_MSG);
	free(msgmaps, M_MSG);
	free(msghdrs, M_MSG);
	free(msqids, M_MSG);
	mtx_destroy(&msq_mtx);
	return 0;
}

int
kern_msgctl(thread *td, int msqid, int cmd, msqid_ds *buf)
{
	if (int error = ipc_jail_check(td))
		return error;
	int ix = ipcid_to_ix(msqid);
	if (ix < 0 || ix >= msginfo.msgmni)
		return EINVAL;
	int error = 0;
	mtx_lock(&msq_mtx);
	msqid_kernel *q = queue_of(msqid);
	if (q == nullptr) {
		mtx_unlock(&msq_mtx);
		return EINVAL;
	}
	switch (cmd) {
	case IPC_RMID:
		if ((error = ipcperm(td, &q->u.msg_perm, IPC_M)) != 0)
			break;
		// The successor is read before msg_freehdr, which overwrites msg_next.
		for (msg *m = q->u.msg_first; m != nullptr;) {
			msg *next = m->msg_next;
			q->u.msg_cbytes -= m->msg_ts;
			q->u.msg_qnum--;
			msg_freehdr(m);
			m = next;
		}
		if (q->u.msg_cbytes != 0)
			panic("msg_cbytes is screwed up");
		if (q->u.msg_qnum != 0)
			panic("msg_qnum is screwed up");
		q->u.msg_first = q->u.msg_last = nullptr;
		// Marks the slot free. Sleepers woken next see the zero and return EIDRM; the sequence
		// number moves on only when msgget reuses the slot.
		q->u.msg_qbytes = 0;
		wakeup_queue(q);
		break;
	case IPC_SET:
		if ((error = ipcperm(td, &q->u.msg_perm, IPC_M)) != 0)
			break;
		// Raising the byte limit takes privilege, while lowering it does not.
		if (buf->msg_qbytes > q->u.msg_qbytes && (error = suser(td)) != 0)
			break;
		// Zero would mark a live queue as a free slot.
		if (buf->msg_qbytes == 0) {
			error = EINVAL;
			break;
		}
		q->u.msg_perm.uid = buf->msg_perm.uid;
		q->u.msg_perm.gid = buf->msg_perm.gid;
		// Only the permission bits are replaced, so a MSG_LOCKED set by a sender survives the
		// change.
		q->u.msg_perm.mode = uint16_t((q->u.msg_perm.mode & ~0777) | (buf->msg_perm.mode & 0777));
		// Even a privileged caller is capped at msgmnb: with a limit of 2048, a request for 4096
		// stores 2048.
		q->u.msg_qbytes = buf->msg_qbytes > uint32_t(msginfo.msgmnb) ? uint32_t(msginfo.msgmnb)
									  : buf->msg_qbytes;
		q->u.msg_ctime = time_second;
		break;
	case IPC_STAT:
		if ((error = ipcperm(td, &q->u.msg_perm, IPC_R)) != 0)
			break;
		*buf = q->u;
		break;
	default:
		error = EINVAL;
		break;
	}
	if (error == 0)
		td->td_retval[0] = 0;
	mtx_unlock(&msq_mtx);
	return error;
}

// Does the user copies outside kern_msgctl, which therefore works on kernel memory alone while it
// holds the mutex.
int
msgctl(thread *td, msgctl_args *uap)
{
	msqid_ds buf;
	if (uap->cmd == IPC_SET)
		if (int error = copyin(uap->buf, &buf, sizeof(buf)))
			return error;
	int error = kern_msgctl(td, uap->msqid, uap->cmd, &buf);
	if (error == 0 && uap->cmd == IPC_STAT)
		error = copyout(&buf, uap->buf, sizeof(buf));
	return error;
}

int
msgget(thread *td, msgget_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	ucred *cred = td->td_ucred;
	int msqid;
	int error = 0;
	mtx_lock(&msq_mtx);
	// IPC_PRIVATE skips the search, so it leads to a new queue on each call.
	if (uap->key != IPC_PRIVATE) {
		for (msqid = 0; msqid < msginfo.msgmni; msqid++) {
			msqid_kernel *q = &msqids[msqid];
			if (q->u.msg_qbytes != 0 && q->u.msg_perm.key == uap->key)
				break;
		}
		if (msqid < msginfo.msgmni) {
			msqid_kernel *q = &msqids[msqid];
			// An existing queue is refused only if both flags are given; otherwise the owner bits
			// of msgflg are checked as the wanted access.
			if ((uap->msgflg & IPC_CREAT) && (uap->msgflg & IPC_EXCL))
				error = EEXIST;
			else
				error = ipcperm(td, &q->u.msg_perm, uap->msgflg & 0700);
			if (error == 0)
				td->td_retval[0] = ixseq_to_ipcid(msqid, q->u.msg_perm);
			mtx_unlock(&msq_mtx);
			return error;
		}
	}
	if (uap->key != IPC_PRIVATE && !(uap->msgflg & IPC_CREAT)) {
		mtx_unlock(&msq_mtx);
		return ENOENT;
	}
	if (int error = ipc_perm_fits(cred)) {
		mtx_unlock(&msq_mtx);
		return error;
	}
	for (msqid = 0; msqid < msginfo.msgmni; msqid++) {
		msqid_kernel *q = &msqids[msqid];
		// A removed queue may still be locked by a sender in mid-copy, and such a slot must not be
		// handed out yet.
		if (q->u.msg_qbytes == 0 && (q->u.msg_perm.mode & MSG_LOCKED) == 0)
			break;
	}
	// The loop ran to the end without finding a free slot.
	if (msqid == msginfo.msgmni) {
		mtx_unlock(&msq_mtx);
		return ENOSPC;
	}
	msqid_kernel *q = &msqids[msqid];
	// Advances the sequence number, so it has to come before the identifier is built from it
	// below.
	ipc_perm_create(&q->u.msg_perm, cred, uap->key, uap->msgflg & 0777);
	q->u.msg_first = q->u.msg_last = nullptr;
	q->u.msg_cbytes = q->u.msg_qnum = 0;
	// From here on the slot counts as in use.
	q->u.msg_qbytes = uint32_t(msginfo.msgmnb);
	q->u.msg_lspid = q->u.msg_lrpid = 0;
	q->u.msg_stime = q->u.msg_rtime = 0;
	q->u.msg_ctime = time_second;
	td->td_retval[0] = ixseq_to_ipcid(msqid, q->u.msg_perm);
	mtx_unlock(&msq_mtx);
	return 0;
}

namespace {

// Gives a send's header back after a failed copy: the queue is unlocked
// and its sleepers woken. Called with the mutex held.
void
abandon_send(msqid_kernel *q, msg *hdr)
{
	msg_freehdr(hdr);
	q->u.msg_perm.mode &= uint16_t(~MSG_LOCKED);
	wakeup_queue(q);
}

} // namespace

int
msgsnd(thread *td, msgsnd_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	size_t msgsz = uap->msgsz;
	int error;
	mtx_lock(&msq_mtx);
	msqid_kernel *q = queue_of(uap->msqid);
	if (q == nullptr) {
		mtx_unlock(&msq_mtx);
		return EINVAL;
	}
	if ((error = ipcperm(td, &q->u.msg_perm, IPC_W)) != 0) {
		mtx_unlock(&msq_mtx);
		return error;
	}
	// Rounds up: with 8-byte segments, 20 bytes need 27 / 8 = 3 and an empty message needs 7 / 8 =
	// 0.
	size_t segs_needed = (msgsz + size_t(msginfo.msgssz) - 1) / size_t(msginfo.msgssz);
	for (;;) {
		// Tested on every pass, because IPC_SET may have lowered the limit during the sleep, and a
		// message above the limit could wait forever.
		if (msgsz > q->u.msg_qbytes) {
			mtx_unlock(&msq_mtx);
			return EINVAL;
		}
		bool locked = (q->u.msg_perm.mode & MSG_LOCKED) != 0;
		if (!locked && msgsz + q->u.msg_cbytes <= q->u.msg_qbytes &&
		    segs_needed <= size_t(nfree_msgmaps) && free_msghdrs != nullptr)
			break;
		if (uap->msgflg & IPC_NOWAIT) {
			mtx_unlock(&msq_mtx);
			return EAGAIN;
		}
		bool we_own_it = false;
		// The first sender to wait locks the slot, so later ones queue up behind it even if their
		// messages would fit. Only the thread that set the bit clears it after waking.
		if (!locked) {
			q->u.msg_perm.mode |= MSG_LOCKED;
			we_own_it = true;
		}
		error = msleep(q, &msq_mtx, PRIBIO | PCATCH, "msgwait", 0);
		if (we_own_it)
			q->u.msg_perm.mode &= uint16_t(~MSG_LOCKED);
		// Whatever error ended the sleep, the caller sees EINTR.
		if (error != 0) {
			mtx_unlock(&msq_mtx);
			return EINTR;
		}
		// The queue was removed during the sleep.
		if (q->u.msg_qbytes == 0) {
			mtx_unlock(&msq_mtx);
			return EIDRM;
		}
	}
	// The mutex has been held since the loop's last test, so these conditions still hold unless
	// the tables are corrupt.
	if (q->u.msg_perm.mode & MSG_LOCKED)
		panic("msqid_ds is already locked");
	if (segs_needed > size_t(nfree_msgmaps))
		panic("segs_needed > nfree_msgmaps");
	if (msgsz + q->u.msg_cbytes > q->u.msg_qbytes)
		panic("msgsz + msg_cbytes > msg_qbytes");
	if (free_msghdrs == nullptr)
		panic("no more msghdrs");
	q->u.msg_perm.mode |= MSG_LOCKED;
	msg *hdr = free_msghdrs;
	free_msghdrs = hdr->msg_next;
	// Starts an empty chain, a form msg_freehdr accepts for a message without segments.
	hdr->msg_spot = -1;
	hdr->msg_ts = uint16_t(msgsz);
	hdr->label = nullptr;
	for (size_t n = segs_needed; n > 0; n--) {
		if (nfree_msgmaps <= 0)
			panic("not enough msgmaps");
		if (free_msgmaps == -1)
			panic("nil free_msgmaps");
		int next = free_msgmaps;
		if (next <= -1)
			panic("next too low #1");
		if (next >= msginfo.msgseg)
			panic("next out of range #1");
		free_msgmaps = msgmaps[next];
		nfree_msgmaps--;
		// Each segment is pushed in front of the chain: taking 0, 1 and 2 yields the chain 2, 1,
		// 0. The body is written and read along the chain, so the numbering does not matter.
		msgmaps[next] = hdr->msg_spot;
		hdr->msg_spot = int16_t(next);
	}

	// The type, then the body, copied in without the mutex; the locked bit
	// keeps other senders and msgget off the slot meanwhile.
	mtx_unlock(&msq_mtx);
	auto user = user_ptr_cast<const char>(uap->msgp);
	int32_t type;
	error = copyin(user, &type, sizeof(type));
	mtx_lock(&msq_mtx);
	// Types start at 1 because msgrcv gives zero and negative selectors meanings of their own.
	if (error == 0 && type < 1)
		error = EINVAL;
	if (error != 0) {
		abandon_send(q, hdr);
		mtx_unlock(&msq_mtx);
		return error;
	}
	hdr->msg_type = type;
	user += sizeof(type);
	size_t left = msgsz;
	int next = hdr->msg_spot;
	while (left > 0) {
		// Full segments first, then the remainder: 20 bytes go in as 8, 8 and 4.
		size_t tlen = left > size_t(msginfo.msgssz) ? size_t(msginfo.msgssz) : left;
		if (next <= -1)
			panic("next too low #2");
		if (next >= msginfo.msgseg)
			panic("next out of range #2");
		// A user copy may fault and sleep, which is not allowed with the mutex held. The segment
		// belongs to this unlinked header, so no receiver can reach it meanwhile.
		mtx_unlock(&msq_mtx);
		error = copyin(user, &msgpool[next * msginfo.msgssz], tlen);
		mtx_lock(&msq_mtx);
		if (error != 0) {
			abandon_send(q, hdr);
			mtx_unlock(&msq_mtx);
			return error;
		}
		left -= tlen;
		user += tlen;
		next = msgmaps[next];
	}
	if (next != -1)
		panic("didn't use all the msg segments");
	q->u.msg_perm.mode &= uint16_t(~MSG_LOCKED);
	// IPC_RMID does not wait for the lock bit, so the queue may have gone during the copy. Its
	// removal loop could not see this header, which must be freed here.
	if (q->u.msg_qbytes == 0) {
		msg_freehdr(hdr);
		wakeup_queue(q);
		mtx_unlock(&msq_mtx);
		return EIDRM;
	}
	hdr->msg_next = nullptr;
	// Appending at the tail keeps messages in order of arrival.
	if (q->u.msg_first == nullptr)
		q->u.msg_first = hdr;
	else
		q->u.msg_last->msg_next = hdr;
	q->u.msg_last = hdr;
	q->u.msg_cbytes += hdr->msg_ts;
	q->u.msg_qnum++;
	q->u.msg_lspid = td->td_proc->p_pid;
	q->u.msg_stime = time_second;
	// Rouses receivers waiting for a message and senders held back by the lock bit.
	wakeup_queue(q);
	td->td_retval[0] = 0;
	mtx_unlock(&msq_mtx);
	return 0;
}

int
msgrcv(thread *td, msgrcv_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	int ix = ipcid_to_ix(uap->msqid);
	if (ix < 0 || ix >= msginfo.msgmni)
		return EINVAL;
	size_t msgsz = uap->msgsz;
	long msgtyp = uap->msgtyp;
	int error;
	mtx_lock(&msq_mtx);
	msqid_kernel *q = &msqids[ix];
	if (q->u.msg_qbytes == 0 || q->u.msg_perm.seq != ipcid_to_seq(uap->msqid)) {
		mtx_unlock(&msq_mtx);
		return EINVAL;
	}
	if ((error = ipcperm(td, &q->u.msg_perm, IPC_R)) != 0) {
		mtx_unlock(&msq_mtx);
		return error;
	}
	msg *hdr = nullptr;
	while (hdr == nullptr) {
		msg *prev = nullptr;
		for (msg *m = q->u.msg_first; m != nullptr; prev = m, m = m->msg_next) {
			// Zero takes the first message, a positive value the first of exactly that type, and a
			// negative one the first whose type is at most its magnitude: -3 against queued types
			// 5, 2, 1 takes the 2.
			bool match = msgtyp == 0 || m->msg_type == msgtyp ||
			    (msgtyp < 0 && m->msg_type <= -msgtyp);
			if (!match)
				continue;
			// An oversized message stays on the queue, as nothing has been unlinked yet. With
			// MSG_NOERROR it is taken and cut to msgsz below.
			if (msgsz < m->msg_ts && !(uap->msgflg & MSG_NOERROR)) {
				mtx_unlock(&msq_mtx);
				return E2BIG;
			}
			if (prev == nullptr) {
				if (q->u.msg_first != m)
					panic("msg_first/last screwed up #1");
				q->u.msg_first = m->msg_next;
				if (q->u.msg_first == nullptr)
					q->u.msg_last = nullptr;
			} else {
				if (prev->msg_next != m)
					panic("msg_first/last screwed up #2");
				prev->msg_next = m->msg_next;
				// Taking the tail makes its predecessor the new tail, or the next send would link
				// to a freed header.
				if (q->u.msg_last == m)
					q->u.msg_last = prev;
			}
			hdr = m;
			break;
		}
		if (hdr != nullptr)
			break;
		if (uap->msgflg & IPC_NOWAIT) {
			mtx_unlock(&msq_mtx);
			return ENOMSG;
		}
		error = msleep(q, &msq_mtx, PRIBIO | PCATCH, "msgwait", 0);
		if (error != 0) {
			mtx_unlock(&msq_mtx);
			return EINTR;
		}
		// The sequence number also catches a slot that was removed and reused during the sleep.
		if (q->u.msg_qbytes == 0 || q->u.msg_perm.seq != ipcid_to_seq(uap->msqid)) {
			mtx_unlock(&msq_mtx);
			return EIDRM;
		}
	}
	// Takes off the full length even if only part is copied, to match what msgsnd added. The
	// segments themselves stay reserved until msg_freehdr.
	q->u.msg_cbytes -= hdr->msg_ts;
	q->u.msg_qnum--;
	q->u.msg_lrpid = td->td_proc->p_pid;
	q->u.msg_rtime = time_second;
	if (msgsz > hdr->msg_ts)
		msgsz = hdr->msg_ts;

	// Out without the mutex: the header is off the queue and ours alone.
	mtx_unlock(&msq_mtx);
	auto user = user_ptr_cast<char>(uap->msgp);
	error = copyout(&hdr->msg_type, user, sizeof(hdr->msg_type));
	user += sizeof(hdr->msg_type);
	int next = hdr->msg_spot;
	// A failed copy ends the loop, and the message is not put back: the header is freed below
	// either way.
	for (size_t done = 0; error == 0 && done < msgsz;) {
		size_t tlen = msgsz - done > size_t(msginfo.msgssz) ? size_t(msginfo.msgssz)
								       : msgsz - done;
		if (next <= -1)
			panic("next too low #3");
		if (next >= msginfo.msgseg)
			panic("next out of range #3");
		error = copyout(&msgpool[next * msginfo.msgssz], user, tlen);
		done += tlen;
		user += tlen;
		next = msgmaps[next];
	}
	mtx_lock(&msq_mtx);
	msg_freehdr(hdr);
	// The returned header and segments may be what a sender on this queue is waiting for.
	wakeup_queue(q);
	if (error == 0)
		td->td_retval[0] = int(msgsz);
	mtx_unlock(&msq_mtx);
	return error;
}

// One call number for all four operations: which selects one, and the plain argument words are
// turned into the user pointers and sizes of its argument structure.
int
msgsys(thread *td, msgsys_args *uap)
{
	if (int error = ipc_jail_check(td))
		return error;
	switch (uap->which) {
	case 0: {
		msgctl_args a = {uap->a2, uap->a3, user_ptr<msqid_ds>::from_addr(uap->a4)};
		return msgctl(td, &a);
	}
	case 1: {
		msgget_args a = {uap->a2, uap->a3};
		return msgget(td, &a);
	}
	case 2: {
		msgsnd_args a = {uap->a2, user_ptr<const void>::from_addr(uap->a3), size_t(uap->a4),
		    uap->a5};
		return msgsnd(td, &a);
	}
	case 3: {
		msgrcv_args a = {uap->a2, user_ptr<void>::from_addr(uap->a3), size_t(uap->a4),
		    long(uap->a5), uap->a6};
		return msgrcv(td, &a);
	}
	default:
		return EINVAL;
	}
}

namespace {

int
sysvmsg_modload(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		msginit();
		return 0;
	case MOD_UNLOAD:
		// Passes EBUSY on, so that the module stays loaded while queues exist.
		return msgunload();
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EINVAL;
	}
}

moduledata_t sysvmsg_mod = {"sysvmsg", sysvmsg_modload, nullptr};

// Fixed slots in the system call table; user programs call by these numbers, so they cannot be
// changed freely.
int msgsys_offset = 170, msgctl_offset = 224, msgget_offset = 225, msgsnd_offset = 226,
    msgrcv_offset = 227;
struct sysent msgsys_sysent = module_syscall_entry<msgsys_args, msgsys>();
struct sysent msgctl_sysent = module_syscall_entry<msgctl_args, msgctl>();
struct sysent msgget_sysent = module_syscall_entry<msgget_args, msgget>();
struct sysent msgsnd_sysent = module_syscall_entry<msgsnd_args, msgsnd>();
struct sysent msgrcv_sysent = module_syscall_entry<msgrcv_args, msgrcv>();

} // namespace

DECLARE_MODULE(sysvmsg, sysvmsg_mod, SI_SUB_SYSV_MSG, SI_ORDER_FIRST);
MODULE_VERSION(sysvmsg, 1);
// No extra event handlers are given, so setting up and freeing the tables rests with
// sysvmsg_modload.
SYSCALL_MODULE(msgsys, &msgsys_offset, &msgsys_sysent, nullptr, nullptr, SI_SUB_SYSV_MSG);
SYSCALL_MODULE(msgctl, &msgctl_offset, &msgctl_sysent, nullptr, nullptr, SI_SUB_SYSV_MSG);
SYSCALL_MODULE(msgget, &msgget_offset, &msgget_sysent, nullptr, nullptr, SI_SUB_SYSV_MSG);
SYSCALL_MODULE(msgsnd, &msgsnd_offset, &msgsnd_sysent, nullptr, nullptr, SI_SUB_SYSV_MSG);
SYSCALL_MODULE(msgrcv, &msgrcv_offset, &msgrcv_sysent, nullptr, nullptr, SI_SUB_SYSV_MSG);

} // namespace kernel
