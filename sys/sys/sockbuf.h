#pragma once
// The socket buffer: the queue of records of one direction of a socket,
// with its byte and mbuf accounting, limits, I/O lock and wait channels.
//
// Records are linked through nextpkt, the mbufs of a record through next.
// sb_mtx guards every field; the receive buffer's mutex is also the socket
// lock. The I/O lock (SB_LOCK in sb_flags) serialises whole send or receive
// calls and is slept on with sb_mtx held.

#include <cstddef>

#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/selinfo.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;
struct thread;

struct sockbuf {
	selinfo sb_sel;		// its note list holds the buffer's event notes (sb_mtx)
	mtx sb_mtx;
	uint16_t sb_state;
	mbuf *sb_mb;		// first record
	mbuf *sb_mbtail;	// last mbuf of the chain
	mbuf *sb_lastrecord;	// first mbuf of the last record
	u_int sb_cc;		// bytes
	u_int sb_hiwat;
	u_int sb_mbcnt;		// mbuf storage in use
	u_int sb_mbmax;
	u_int sb_ctl;		// bytes of control mbufs
	int sb_lowat;
	int sb_timeo;		// ticks, 0 = wait forever
	uint16_t sb_flags;
};

// sb_state
enum : uint16_t { SBS_CANTSENDMORE = 0x10, SBS_CANTRCVMORE = 0x20, SBS_RCVATMARK = 0x40 };
// sb_flags
enum : uint16_t {
	SB_LOCK = 0x1,
	SB_WANT = 0x2,
	SB_WAIT = 0x4,
	SB_SEL = 0x8,
	SB_ASYNC = 0x10,
	SB_UPCALL = 0x20,
	SB_NOINTR = 0x40,
	SB_AIO = 0x80,
	SB_KNOTE = 0x100,
	SB_PKTFLAG = 0x200,	// send buffer: mark every packet sent
	SB_BEHIND = 0x400,	// receive buffer: counted behind, not read since
	SB_DRAINING = 0x800,	// receive buffer: counted behind, not yet down to a quarter
	SB_NOTIFY = SB_WAIT | SB_SEL | SB_ASYNC | SB_UPCALL | SB_AIO | SB_KNOTE,
};

// The exported form inside xsocket.
struct xsockbuf {
	u_int sb_cc;
	u_int sb_hiwat;
	u_int sb_mbcnt;
	u_int sb_mbmax;
	int sb_lowat;
	int sb_timeo;
	short sb_flags;
	short sb_pad;
};
static_assert(sizeof(xsockbuf) == 28);

// mbuf types of the socket layer: data built by the send path, and
// out-of-band data received by a socket.
enum : uint16_t { MT_SODATA = 24, MT_SOOOB = 27 };

// Whether an mbuf's bytes are data rather than control (sb_ctl counts the
// rest). The send path's own data is data: counted as control, a stream
// of sent bytes would read as empty through stat and the read filter.
inline bool
sb_counts_as_data(uint16_t type)
{
	return type == 1 || type == 2 || type == 15 || type == MT_SODATA;	// data, header, OOB
}

// Poll: readable even at end of file.
inline constexpr int POLLINIGNEOF = 0x2000;

extern u_long sb_max;
extern u_long sb_max_adj;
extern int sb_efficiency;
extern int sb_max_compress;

inline void SOCKBUF_LOCK(sockbuf *sb) { mtx_lock(&sb->sb_mtx); }
inline void SOCKBUF_UNLOCK(sockbuf *sb) { mtx_unlock(&sb->sb_mtx); }
inline bool SOCKBUF_OWNED(sockbuf *sb) { return mtx_owned(&sb->sb_mtx); }

// Free space: the smaller of the byte and the mbuf-storage room, 0 when
// either is used up.
inline long
sbspace(const sockbuf *sb)
{
	long bytes = long(sb->sb_hiwat) - long(sb->sb_cc);
	long mbufs = long(sb->sb_mbmax) - long(sb->sb_mbcnt);
	if (bytes <= 0 || mbufs <= 0)
		return 0;
	return bytes < mbufs ? bytes : mbufs;
}

// The storage an mbuf holds in a buffer: the mbuf and any cluster.
inline u_int
sb_storage_of(mbuf *m)
{
	u_int n = MSIZE;
	if (m->flags & M_EXT)
		n += m_ext_of(m).ext_size;
	return n;
}

// Counts m into (sballoc) or out of (sbfree) the buffer; inline, as every
// record appended and received passes here.
inline void
sballoc(sockbuf *sb, mbuf *m)
{
	sb->sb_cc += m->len;
	if (!sb_counts_as_data(m->type))
		sb->sb_ctl += m->len;
	sb->sb_mbcnt += sb_storage_of(m);
}

inline void
sbfree(sockbuf *sb, mbuf *m)
{
	sb->sb_cc -= m->len;
	if (!sb_counts_as_data(m->type))
		sb->sb_ctl -= m->len;
	sb->sb_mbcnt -= sb_storage_of(m);
}

// A datagram receive buffer whose reader falls behind the network's input.
// The input path delivers at interrupt priority, ahead of every program,
// so a burst costlier to take than to send fills the buffer, which then
// refuses the rest while the reader waits for the processor. The input
// path watches sb_behind_gen: it moves whenever an append leaves a buffer
// at least half full whose reader has taken a record since the last move
// (or never was counted), and the net daemon then lets the reader drain
// (sb_wait_drain) while the backlog waits in the input queue.
// sb_drained_gen moves when a buffer so counted is read down to a quarter,
// sb_draining_reads at every record taken from one on its way there.
extern volatile u_int sb_behind_gen;
extern volatile u_int sb_drained_gen;
extern volatile u_int sb_draining_reads;
// After a datagram record was appended; sb_mtx held.
inline void
sb_count_behind(sockbuf *sb)
{
	if (!(sb->sb_flags & SB_BEHIND) && sb->sb_cc >= sb->sb_hiwat / 2) {
		sb->sb_flags |= SB_BEHIND | SB_DRAINING;
		sb_behind_gen = sb_behind_gen + 1;
	}
}
// After the reader took a record; sb_mtx held.
void sb_note_read(sockbuf *sb);
// Sleeps, interlock released, until a buffer counted behind has drained
// since sb_drained_gen read drained, or timo ticks have passed: 0 (at
// once when one has already), or EWOULDBLOCK.
int sb_wait_drain(mtx *interlock, u_int drained, int timo);

// Waiting and the I/O lock; SBL_WAIT lets the caller sleep for it.
enum : int { SBL_WAIT = 0x1 };
[[nodiscard]] int sbwait(sockbuf *sb);
[[nodiscard]] int sb_lock(sockbuf *sb);
[[nodiscard]] int sblock_contended(sockbuf *sb, int flags);
void sbunlock_wakeup(sockbuf *sb);

// The I/O lock is taken and given back on every send and receive: the
// uncontended case stays inline, waiting and waking go out of line.
[[nodiscard]] inline int
sblock(sockbuf *sb, int flags)	// 0, EWOULDBLOCK or the wait's error
{
	if (!(sb->sb_flags & SB_LOCK)) {
		sb->sb_flags |= SB_LOCK;
		return 0;
	}
	return sblock_contended(sb, flags);
}

inline void
sbunlock(sockbuf *sb)
{
	sb->sb_flags &= ~SB_LOCK;
	if (sb->sb_flags & SB_WANT)
		sbunlock_wakeup(sb);
}

// The _locked forms want sb_mtx held.
void sbappend(sockbuf *sb, mbuf *m);
void sbappend_locked(sockbuf *sb, mbuf *m);
void sbappendstream(sockbuf *sb, mbuf *m);
void sbappendstream_locked(sockbuf *sb, mbuf *m);
void sbappendrecord(sockbuf *sb, mbuf *m0);
void sbappendrecord_locked(sockbuf *sb, mbuf *m0);
void sbinsertoob(sockbuf *sb, mbuf *m0);
void sbinsertoob_locked(sockbuf *sb, mbuf *m0);
struct sockaddr;
int sbappendaddr(sockbuf *sb, const sockaddr *asa, mbuf *m0, mbuf *control);
int sbappendaddr_locked(sockbuf *sb, const sockaddr *asa, mbuf *m0, mbuf *control);
int sbappendcontrol(sockbuf *sb, mbuf *m0, mbuf *control);
int sbappendcontrol_locked(sockbuf *sb, mbuf *m0, mbuf *control);
void sbcompress(sockbuf *sb, mbuf *m, mbuf *n);
void sbflush(sockbuf *sb);
void sbflush_locked(sockbuf *sb);
void sbdrop(sockbuf *sb, int len);
void sbdrop_locked(sockbuf *sb, int len);
void sbdroprecord(sockbuf *sb);
void sbdroprecord_locked(sockbuf *sb);
int sbreserve(sockbuf *sb, u_long cc, socket *so, thread *td);
int sbreserve_locked(sockbuf *sb, u_long cc, socket *so, thread *td);
void sbrelease(sockbuf *sb, socket *so);
void sbrelease_locked(sockbuf *sb, socket *so);
mbuf *sbcreatecontrol(const void *p, int size, int type, int level);
void sbtoxsockbuf(sockbuf *sb, xsockbuf *xsb);
// Checks the buffer's record pointers and counts; panics on a mismatch.
void sblastrecordchk(sockbuf *sb);

} // namespace kernel
