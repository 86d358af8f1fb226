// Socket buffers: reservation and the per-user accounting, appending in
// its several forms, compression, dropping, flushing, control messages,
// the I/O lock and the wake-up of waiting readers and writers.

#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/selinfo.h"
#include "sys/sigio.h"
#include "sys/signalvar.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Queues mbuf chains in a sockbuf as records linked by nextpkt, each a chain linked by next, and
// keeps byte and mbuf totals for them. sb_lastrecord and sb_mbtail let appends reach the end
// without walking the records, so code that adds or removes mbufs has to keep both right. The
// _locked functions expect the buffer's mutex to be held; the plain forms take it. SB_LOCK is a
// separate, sleepable lock that keeps other readers or writers out while the mutex comes and goes.
// Reservation sets the limits before data flows, and a flush comes before they are given back.
SYSCTL_DECL(_kern_ipc);

u_long sb_max = 1048576;
// The part of sb_max that can be payload when each cluster also costs an mbuf. Were MSIZE 256 and
// MCLBYTES 2048, this would be 1048576 * 2048 / 2304 = 932067. The product is taken in 64 bits
// because it can pass 32.
u_long sb_max_adj = u_long(uint64_t(1048576) * MCLBYTES / (MSIZE + MCLBYTES));
int sb_efficiency = 8;
int sb_max_compress = 1024;
volatile u_int sb_behind_gen;
// Advances each time a buffer leaves the draining state. A waiter samples it first and passes the
// sample to sb_wait_drain, which can then tell that a drain ended in between.
volatile u_int sb_drained_gen;
volatile u_int sb_draining_reads;
static bool sb_drain_wanted;	// and the channel the drain is waited on

// soreceive calls this after a receive that was not a peek. Draining ends once a quarter of the
// high-water mark or less is left: with sb_hiwat 65536, at sb_cc 16384 or below.
void
sb_note_read(sockbuf *sb)
{
	sb->sb_flags &= ~SB_BEHIND;
	if (!(sb->sb_flags & SB_DRAINING))
		return;
	sb_draining_reads = sb_draining_reads + 1;
	if (sb->sb_cc <= sb->sb_hiwat / 4) {
		sb->sb_flags &= ~SB_DRAINING;
		sb_drained_gen = sb_drained_gen + 1;
		if (sb_drain_wanted) {
			// Cleared before the wakeup, so later drains skip the channel until a new waiter sets
			// it again.
			sb_drain_wanted = false;
			wakeup(&sb_drain_wanted);
		}
	}
}

// Returns 0 at once if the generation has moved past the caller's sample; otherwise sleeps for at
// most timo ticks and returns what msleep gives. Without the comparison a drain that ended before
// the call would be waited for in vain.
int
sb_wait_drain(mtx *interlock, u_int drained, int timo)
{
	if (sb_drained_gen != drained)
		return 0;
	sb_drain_wanted = true;
	int error = msleep(&sb_drain_wanted, interlock, PSOCK, "sbdrain", timo);
	sb_drain_wanted = false;
	return error;
}

static int
sysctl_handle_sb_max(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// sysctl_handle_long writes straight into sb_max, so the old value is kept to put back if the
	// new one is refused.
	u_long old = sb_max;
	int error = sysctl_handle_long(oidp, &sb_max, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	// A limit below one mbuf plus its cluster could not hold a single cluster of data.
	if (sb_max < u_long(MSIZE + MCLBYTES)) {
		sb_max = old;
		return EINVAL;
	}
	// sbreserve_locked tests requests against sb_max_adj, so it has to follow each change of
	// sb_max.
	sb_max_adj = u_long(uint64_t(sb_max) * MCLBYTES / (MSIZE + MCLBYTES));
	return 0;
}
SYSCTL_OID(_kern_ipc, KIPC_MAXSOCKBUF, maxsockbuf, CTLTYPE_ULONG | CTLFLAG_RW, &sb_max, 0,
    sysctl_handle_sb_max, "LU", "Maximum socket buffer size");
SYSCTL_INT(_kern_ipc, KIPC_SOCKBUF_WASTE, sockbuf_waste_factor, CTLFLAG_RW, &sb_efficiency,
    0, "");
SYSCTL_INT(_kern_ipc, OID_AUTO, sockbuf_max_compress, CTLFLAG_RW, &sb_max_compress, 0, "");

// The numbers sb_counts_as_data tests.
static_assert(MT_DATA == 1 && MT_HEADER == 2 && MT_OOBDATA == 15);

// Sleeps until sowakeup sees SB_WAIT and wakes the sb_cc channel. The mutex is released for the
// sleep and held again on return, after an error too, so callers must unlock it themselves and
// test their condition afresh. SB_NOINTR leaves out PCATCH, so signals then do not end the wait.
int
sbwait(sockbuf *sb)
{
	sb->sb_flags |= SB_WAIT;
	return msleep(&sb->sb_cc, &sb->sb_mtx,
	    (sb->sb_flags & SB_NOINTR) ? PSOCK : PSOCK | PCATCH, "sbwait", sb->sb_timeo);
}

// Takes SB_LOCK, sleeping while another thread has it. It loops because a third thread may take
// the flag between the wakeup and the moment this one runs. On error the lock is not held, but the
// mutex is.
int
sb_lock(sockbuf *sb)
{
	while (sb->sb_flags & SB_LOCK) {
		sb->sb_flags |= SB_WANT;
		int error = msleep(&sb->sb_flags, &sb->sb_mtx,
		    (sb->sb_flags & SB_NOINTR) ? PSOCK : PSOCK | PCATCH, "sblock", 0);
		if (error)
			return error;
	}
	sb->sb_flags |= SB_LOCK;
	return 0;
}

int
sblock_contended(sockbuf *sb, int flags)
{
	if (!(flags & SBL_WAIT))
		return EWOULDBLOCK;
	return sb_lock(sb);
}

void
sbunlock_wakeup(sockbuf *sb)
{
	// The wakeup reaches all sleepers, so the flag can go first; those that lose the race set it
	// again in sb_lock.
	sb->sb_flags &= ~SB_WANT;
	wakeup(&sb->sb_flags);
}

// Entered with the buffer's mutex held and returns with it released. The signal and the upcall
// come after the unlock, so an upcall may take the mutex itself to read or write the buffer.
void
sowakeup(socket *so, sockbuf *sb)
{
	// Every selector records itself with the select flag set, so without
	// it there is no one to wake.
	if (sb->sb_flags & SB_SEL) {
		selwakeuppri(&sb->sb_sel, PSOCK);
		sb->sb_flags &= ~SB_SEL;
	}
	if (sb->sb_flags & SB_WAIT) {
		sb->sb_flags &= ~SB_WAIT;
		wakeup(&sb->sb_cc);
	}
	// The filters read the buffer under its mutex, which the list's lock is.
	if (sb->sb_flags & SB_KNOTE)
		knote(&sb->sb_sel.si_note, 0, 1);
	SOCKBUF_UNLOCK(sb);
	if ((so->so_state & SS_ASYNC) && so->so_sigio != nullptr)
		pgsigio(&so->so_sigio, SIGNO_IO, 0);
	if ((sb->sb_flags & SB_UPCALL) && so->so_upcall != nullptr)
		so->so_upcall(so, so->so_upcallarg, M_DONTWAIT);
}

// Returns 1 on success and 0 on refusal, the reverse of an errno. sb_hiwat goes to chgsbsize by
// address, so the per-user charge and the mark change together.
int
sbreserve_locked(sockbuf *sb, u_long cc, socket *so, thread *td)
{
	if (cc > sb_max_adj)
		return 0;
	// Without a thread there is no process whose limit could apply, so only sb_max_adj bounds the
	// request.
	rlim_t limit = RLIM_INFINITY;
	if (td != nullptr && td->td_proc != nullptr)
		limit = lim_cur(td->td_proc, RLIMIT_SBSIZE);
	if (!chgsbsize(so->so_cred->cr_uidinfo, &sb->sb_hiwat, u_int(cc), limit))
		return 0;
	// Small packets waste storage, so the mbuf limit is a multiple of the byte limit, capped at
	// sb_max. With the initial settings, cc 65536 gives 524288, while 200000 would give 1600000
	// and is cut to 1048576.
	uint64_t mbmax = uint64_t(cc) * sb_efficiency;
	sb->sb_mbmax = u_int(mbmax < sb_max ? mbmax : sb_max);
	// A low-water mark above the high-water mark could not be reached, and a thread waiting for it
	// would not be satisfied.
	if (sb->sb_lowat > int(sb->sb_hiwat))
		sb->sb_lowat = int(sb->sb_hiwat);
	return 1;
}

int
sbreserve(sockbuf *sb, u_long cc, socket *so, thread *td)
{
	SOCKBUF_LOCK(sb);
	int r = sbreserve_locked(sb, cc, so, td);
	SOCKBUF_UNLOCK(sb);
	return r;
}

// The flush comes first so that no data is left queued without a reservation. sbflush_locked
// panics while SB_LOCK is set, so the caller must drop the I/O lock beforehand, as sofree does.
void
sbrelease_locked(sockbuf *sb, socket *so)
{
	sbflush_locked(sb);
	(void)chgsbsize(so->so_cred->cr_uidinfo, &sb->sb_hiwat, 0, RLIM_INFINITY);
	sb->sb_mbmax = 0;
}

void
sbrelease(sockbuf *sb, socket *so)
{
	SOCKBUF_LOCK(sb);
	sbrelease_locked(sb, so);
	SOCKBUF_UNLOCK(sb);
}

// Reserves both buffers or neither. The send mutex is taken before the receive mutex; code that
// needs both must keep to that order.
int
soreserve(socket *so, u_long sndcc, u_long rcvcc)
{
	thread *td = curthread;
	SOCKBUF_LOCK(&so->so_snd);
	SOCKBUF_LOCK(&so->so_rcv);
	if (!sbreserve_locked(&so->so_snd, sndcc, so, td))
		goto bad;
	if (!sbreserve_locked(&so->so_rcv, rcvcc, so, td))
		goto bad2;
	// Zero means no low-water mark was chosen yet; a value already set is kept.
	if (so->so_rcv.sb_lowat == 0)
		so->so_rcv.sb_lowat = 1;
	if (so->so_snd.sb_lowat == 0)
		so->so_snd.sb_lowat = MCLBYTES;
	// The clamp in sbreserve_locked ran before the default was filled in, so it is repeated. Were
	// MCLBYTES 2048, a send buffer of 1024 would end with a mark of 1024.
	if (so->so_snd.sb_lowat > int(so->so_snd.sb_hiwat))
		so->so_snd.sb_lowat = int(so->so_snd.sb_hiwat);
	SOCKBUF_UNLOCK(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_snd);
	return 0;
bad2:
	// Only the send side was charged by now; the refused receive reservation leaves nothing to
	// undo.
	sbrelease_locked(&so->so_snd, so);
bad:
	SOCKBUF_UNLOCK(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_snd);
	return ENOBUFS;
}

// The last record pointer after its chain was built or changed.
static void
sblastrecord_fix(sockbuf *sb)
{
	mbuf *m = sb->sb_mb;
	while (m != nullptr && m->nextpkt != nullptr)
		m = m->nextpkt;
	sb->sb_lastrecord = m;
}

// Starts its walk at sb_lastrecord, which therefore has to be right before the call.
static void
sblastmbuf_fix(sockbuf *sb)
{
	mbuf *m = sb->sb_lastrecord;
	while (m != nullptr && m->next != nullptr)
		m = m->next;
	sb->sb_mbtail = m;
}

// Links the record m after the last one as the new last.
static void
sblink_record(sockbuf *sb, mbuf *m)
{
	// In an empty buffer there is no last record to hang it on, so it becomes sb_mb.
	mbuf **at = sb->sb_lastrecord != nullptr ? &sb->sb_lastrecord->nextpkt : &sb->sb_mb;
	*at = m;
	sb->sb_lastrecord = m;
}

// Charges the whole chain from m to the buffer and makes it the last
// record.
static void
sbappend_chain_record(sockbuf *sb, mbuf *m)
{
	mbuf *last = nullptr;
	for (mbuf *n = m; n != nullptr; n = n->next) {
		sballoc(sb, n);
		last = n;
	}
	sblink_record(sb, m);
	sb->sb_mbtail = last;
}

void
sblastrecordchk(sockbuf *sb)
{
	mbuf *m = sb->sb_mb;
	while (m != nullptr && m->nextpkt != nullptr)
		m = m->nextpkt;
	if (m != sb->sb_lastrecord)
		panic("%s: sb_mb %p sb_lastrecord %p last %p", "sblastrecordchk", sb->sb_mb,
		    sb->sb_lastrecord, m);
}

// Consumes the chain m, adding it behind n, or at the start of the buffer when n is null. Small
// mbufs are copied into the free room of n instead of being linked, which keeps the mbuf total
// down. An M_EOR found anywhere is taken off and set on the last mbuf kept.
void
sbcompress(sockbuf *sb, mbuf *m, mbuf *n)
{
	bool eor = false;
	while (m != nullptr) {
		eor |= (m->flags & M_EOR) != 0;
		// An empty mbuf goes, unless it carries a pending end of record
		// that no neighbour of its type could carry instead.
		mbuf *o = m->next != nullptr ? m->next : n;
		if (m->len == 0 && (!eor || (o != nullptr && o->type == m->type))) {
			// sbappend_locked and sbappendstream_locked set sb_lastrecord to m before the call, so
			// freeing m has to move the pointer on.
			if (sb->sb_lastrecord == m)
				sb->sb_lastrecord = m->next;
			m = m_free(m);
			continue;
		}
		// Copying needs an n that ends no record, is not shared, has the same type and has the
		// room. With 100 bytes in n and 60 free, an m of 50 is copied and leaves 150 and 10; an m
		// of 70 is linked.
		if (n != nullptr && !(n->flags & M_EOR) && m_writable(n) &&
		    m->len <= sb_max_compress && m->len <= m_trailingspace(n) &&
		    n->type == m->type) {
			memcpy(mtod<char *>(n) + n->len, mtod<char *>(m), size_t(m->len));
			n->len += m->len;
			// sballoc is not called here: the storage of n is already charged, and only the byte
			// counts grow.
			sb->sb_cc += m->len;
			if (!sb_counts_as_data(m->type))
				sb->sb_ctl += m->len;
			m = m_free(m);
			continue;
		}
		if (n != nullptr)
			n->next = m;
		else
			sb->sb_mb = m;
		sb->sb_mbtail = m;
		sballoc(sb, m);
		n = m;
		// The mark is remembered in eor; left here it would end the record before the mbufs that
		// follow.
		m_setflags(m, m->flags & ~M_EOR);
		m = m->next;
		n->next = nullptr;
	}
	if (eor) {
		if (n == nullptr)
			panic("sbcompress: eor && n == NULL");
		m_setflags(n, n->flags | eor * M_EOR);
	}
}

void
sbappendrecord_locked(sockbuf *sb, mbuf *m0)
{
	if (m0 == nullptr)
		return;
	// The first mbuf starts the record; the rest are compressed behind it.
	sballoc(sb, m0);
	sblink_record(sb, m0);
	sb->sb_mbtail = m0;
	mbuf *m = m0->next;
	if (m == nullptr)
		return;
	m0->next = nullptr;
	// The mark moves to the second mbuf because sbcompress does not copy into an mbuf that has it.
	// sbcompress then puts it on the last one.
	if (m0->flags & M_EOR) {
		m_setflags(m0, m0->flags & ~M_EOR);
		m_setflags(m, m->flags | M_EOR);
	}
	sbcompress(sb, m, m0);
}

// Extends the last record, unless its final mbuf has M_EOR; then the data starts a new record.
void
sbappend_locked(sockbuf *sb, mbuf *m)
{
	if (m == nullptr)
		return;
	mbuf *n = sb->sb_lastrecord;
	if (n != nullptr) {
		while (n->next != nullptr)
			n = n->next;
		if (n->flags & M_EOR) {
			sbappendrecord_locked(sb, m);
			return;
		}
	}
	if (sb->sb_mb == nullptr)
		sb->sb_lastrecord = m;	// the chain becomes the last record
	sbcompress(sb, m, sb->sb_mbtail);
	if (sb->sb_mb != nullptr && sb->sb_lastrecord == nullptr)
		sblastrecord_fix(sb);
}

// Makes no M_EOR test, so the data joins the one running record directly behind sb_mbtail, without
// a walk.
void
sbappendstream_locked(sockbuf *sb, mbuf *m)
{
	if (sb->sb_mb == nullptr)
		sb->sb_lastrecord = m;
	sbcompress(sb, m, sb->sb_mbtail);
	if (sb->sb_mb != nullptr && sb->sb_lastrecord == nullptr)
		sb->sb_lastrecord = sb->sb_mb;
}

void
sbinsertoob_locked(sockbuf *sb, mbuf *m0)
{
	if (m0 == nullptr)
		return;
	// After the last record that begins with out-of-band data (behind
	// any control mbufs), before any ordinary record.
	mbuf **mp = &sb->sb_mb;
	for (mbuf *m = *mp; m != nullptr; m = *mp) {
		mbuf *d = m;
		while (d != nullptr && d->type == MT_CONTROL)
			d = d->next;
		if (d == nullptr || d->type != MT_OOBDATA)
			break;
		mp = &m->nextpkt;
	}
	sballoc(sb, m0);
	m0->nextpkt = *mp;
	*mp = m0;
	if (m0->nextpkt == nullptr)
		sb->sb_lastrecord = m0;
	mbuf *m = m0->next;
	m0->next = nullptr;
	if (m != nullptr && (m0->flags & M_EOR)) {
		m_setflags(m0, m0->flags & ~M_EOR);
		m_setflags(m, m->flags | M_EOR);
	}
	// sbcompress sets sb_mbtail to what it links, although this record may stand in front of
	// others.
	mbuf *tail_before = sb->sb_mbtail;
	sbcompress(sb, m, m0);
	if (m0->nextpkt != nullptr)
		sb->sb_mbtail = tail_before;	// the chain's tail is another record's
	else
		sblastmbuf_fix(sb);
}

// Queues one record in the order address, control, data. A return of 0 means no room or no mbuf;
// nothing was linked or freed then, and the caller still owns both chains. An address of 16,
// control of 24 and data of 100 need 140 bytes of space.
int
sbappendaddr_locked(sockbuf *sb, const sockaddr *asa, mbuf *m0, mbuf *control)
{
	if (m0 != nullptr && !(m0->flags & M_PKTHDR))
		panic("sbappendaddr_locked");
	long space = asa->sa_len;
	if (m0 != nullptr)
		space += m_pkthdr(m0).len;
	mbuf *n, *nlast = nullptr;
	for (n = control; n != nullptr; n = n->next) {
		space += n->len;
		nlast = n;
	}
	if (space > sbspace(sb) || asa->sa_len > MLEN)
		return 0;
	mbuf *m = m_get(M_DONTWAIT, MT_SONAME);
	if (m == nullptr)
		return 0;
	m->len = asa->sa_len;
	memcpy(mtod<char *>(m), asa, asa->sa_len);
	// The chains are joined only after m_get succeeded, so a failure hands them back unchanged.
	if (nlast != nullptr)
		nlast->next = m0;
	else
		control = m0;
	m->next = control;
	sbappend_chain_record(sb, m);
	sb_count_behind(sb);
	return 1;
}

// Here the first control mbuf heads the record, so control must not be null. On 0 the caller keeps
// both chains.
int
sbappendcontrol_locked(sockbuf *sb, mbuf *m0, mbuf *control)
{
	if (control == nullptr)
		panic("sbappendcontrol_locked");
	long space = 0;
	mbuf *n, *mlast = nullptr;
	for (n = control; n != nullptr; n = n->next) {
		space += n->len;
		mlast = n;
	}
	// The lengths are added up by hand, so m0 needs no packet header.
	for (n = m0; n != nullptr; n = n->next)
		space += n->len;
	if (space > sbspace(sb))
		return 0;
	mlast->next = m0;
	sbappend_chain_record(sb, control);
	return 1;
}

// Removes len bytes from the front, across records if need be, and panics if fewer are queued.
// With mbufs of 100 and 50 bytes, dropping 120 frees the first and trims 20 from the second,
// leaving 30.
void
sbdrop_locked(sockbuf *sb, int len)
{
	mbuf *m = sb->sb_mb;
	mbuf *next = m != nullptr ? m->nextpkt : nullptr;
	while (len > 0) {
		if (m == nullptr) {
			if (next == nullptr)
				panic("sbdrop");
			m = next;
			next = m->nextpkt;
			continue;
		}
		if (m->len > len) {
			m->len -= len;
			m->data += len;
			sb->sb_cc -= len;
			if (!sb_counts_as_data(m->type))
				sb->sb_ctl -= len;
			break;
		}
		len -= m->len;
		sbfree(sb, m);
		m = m_free(m);
	}
	while (m != nullptr && m->len == 0) {
		sbfree(sb, m);
		m = m_free(m);
	}
	if (m != nullptr) {
		sb->sb_mb = m;
		// The first mbuf carries the link to the next record. A new front mbuf must inherit it, or
		// the records behind would be lost.
		m->nextpkt = next;
	} else {
		sb->sb_mb = next;
	}
	// Repair the record pointers.
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	} else if (sb->sb_mb->nextpkt == nullptr) {
		sb->sb_lastrecord = sb->sb_mb;
	}
}

void
sbdroprecord_locked(sockbuf *sb)
{
	mbuf *m = sb->sb_mb;
	if (m != nullptr) {
		sb->sb_mb = m->nextpkt;
		do {
			sbfree(sb, m);
			m = m_free(m);
		} while (m != nullptr);
	}
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	} else if (sb->sb_mb->nextpkt == nullptr) {
		sb->sb_lastrecord = sb->sb_mb;
	}
}

void
sbflush_locked(sockbuf *sb)
{
	// The holder of SB_LOCK may have released the mutex while still pointing into the chain, so
	// flushing under it would free mbufs in use.
	if (sb->sb_flags & SB_LOCK)
		panic("sbflush_locked: locked");
	while (sb->sb_mbcnt != 0) {
		// Empty mbufs are dropped by sbdrop; a buffer of them alone
		// is released record by record.
		if (sb->sb_cc == 0 && sb->sb_mb == nullptr)
			break;
		if (sb->sb_cc != 0)
			sbdrop_locked(sb, int(sb->sb_cc));
		else
			sbdroprecord_locked(sb);
	}
	if (sb->sb_cc || sb->sb_mb || sb->sb_mbcnt)
		panic("sbflush_locked: cc %u || mb %p || mbcnt %u", sb->sb_cc, sb->sb_mb,
		    sb->sb_mbcnt);
}

// Returns null if the message would not fit a cluster or no mbuf is free. With p null the payload
// stays zeroed for the caller to fill in.
mbuf *
sbcreatecontrol(const void *p, int size, int type, int level)
{
	if (CMSG_SPACE(u_int(size)) > MCLBYTES)
		return nullptr;
	mbuf *m;
	if (CMSG_SPACE(u_int(size)) > u_int(MLEN))
		m = m_getcl(M_DONTWAIT, MT_CONTROL, 0);
	else
		m = m_get(M_DONTWAIT, MT_CONTROL);
	if (m == nullptr)
		return nullptr;
	auto *cp = mtod<cmsghdr *>(m);
	// Clears the padding too, which would otherwise carry old memory along with the message.
	memset(cp, 0, CMSG_SPACE(u_int(size)));
	if (p != nullptr)
		memcpy(CMSG_DATA(cp), p, size_t(size));
	// The mbuf length includes the trailing padding and cmsg_len does not. With a 12-byte header
	// and 4-byte alignment, 6 bytes of payload would give 20 and 18.
	m->len = int(CMSG_SPACE(u_int(size)));
	cp->cmsg_len = CMSG_LEN(u_int(size));
	cp->cmsg_level = level;
	cp->cmsg_type = type;
	return m;
}

void
sbtoxsockbuf(sockbuf *sb, xsockbuf *xsb)
{
	xsb->sb_cc = sb->sb_cc;
	xsb->sb_hiwat = sb->sb_hiwat;
	xsb->sb_mbcnt = sb->sb_mbcnt;
	xsb->sb_mbmax = sb->sb_mbmax;
	xsb->sb_lowat = sb->sb_lowat;
	xsb->sb_timeo = sb->sb_timeo;
	xsb->sb_flags = short(sb->sb_flags);
	xsb->sb_pad = 0;
}

// The plain forms take and release the buffer's mutex around the work.
void sbappend(sockbuf *sb, mbuf *m) { SOCKBUF_LOCK(sb); sbappend_locked(sb, m); SOCKBUF_UNLOCK(sb); }
void sbappendstream(sockbuf *sb, mbuf *m) { SOCKBUF_LOCK(sb); sbappendstream_locked(sb, m); SOCKBUF_UNLOCK(sb); }
void sbappendrecord(sockbuf *sb, mbuf *m) { SOCKBUF_LOCK(sb); sbappendrecord_locked(sb, m); SOCKBUF_UNLOCK(sb); }
void sbinsertoob(sockbuf *sb, mbuf *m) { SOCKBUF_LOCK(sb); sbinsertoob_locked(sb, m); SOCKBUF_UNLOCK(sb); }
void sbflush(sockbuf *sb) { SOCKBUF_LOCK(sb); sbflush_locked(sb); SOCKBUF_UNLOCK(sb); }
void sbdrop(sockbuf *sb, int len) { SOCKBUF_LOCK(sb); sbdrop_locked(sb, len); SOCKBUF_UNLOCK(sb); }
void sbdroprecord(sockbuf *sb) { SOCKBUF_LOCK(sb); sbdroprecord_locked(sb); SOCKBUF_UNLOCK(sb); }
int
sbappendaddr(sockbuf *sb, const sockaddr *asa, mbuf *m0, mbuf *control)
{
	SOCKBUF_LOCK(sb);
	int r = sbappendaddr_locked(sb, asa, m0, control);
	SOCKBUF_UNLOCK(sb);
	return r;
}
int
sbappendcontrol(sockbuf *sb, mbuf *m0, mbuf *control)
{
	SOCKBUF_LOCK(sb);
	int r = sbappendcontrol_locked(sb, m0, control);
	SOCKBUF_UNLOCK(sb);
	return r;
}

} // namespace kernel
