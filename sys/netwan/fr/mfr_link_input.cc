// Frames arriving on MFR member devices (mfr_link.h): control frames wait
// on the MFR queue for the link protocol, which runs in the MFR netisr;
// frame-relay frames go to the bundle device at once. Everything here is
// outside input: lengths are checked before a byte is read.

#include "netwan/fr/mfr_link.h"

#include "net/ml/if_mlops.h"
#include "net/netisr.h"
#include "netwan/fr/fr_var.h"
#include "netwan/wan_rx_log.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Sorts frames from a member device by the control bit in the first octet. mfr_bl_input queues
// control frames on mfr_q marked with the device's index; mfr_softintr later turns that index back
// into a device and link and hands the contents to mfrlip_input. Other frames pass directly
// through mfr_mb_lmi_input to fr_input on the bundle device. The early exits free the mbuf, so a
// caller must not touch it after the call.
ifqueue mfr_q;

namespace {

bool mfr_q_ready;
constexpr int Q_BYTES = 10000, Q_PACKETS = 200, RUN_PACKETS = 51;
constexpr uint32_t LIP_MAX = 256;	// the longest control frame handled

struct rx_time {
	uint32_t sec, usec;
};

// The first bytes of the frame (at most n), into b; how many.
int
head(mbuf *m, uint8_t *b, int n)
{
	const int len = m_pkthdr(m).len < n ? m_pkthdr(m).len : n;
	m_copydata(m, 0, len, b);
	return len;
}

void
mfr_boot(void *)
{
	mfr_q_init();
	netisr_register(NETISR_MFR, mfr_softintr, nullptr, 0);
}

} // namespace

SYSINIT(mfr_q, SI_SUB_PROTO_DOMAIN, SI_ORDER_THIRD, mfr_boot, nullptr);

void
mfr_q_init()
{
	// Both the boot hook and mfr_bl_input call this, so a frame that arrives before the hook still
	// finds a usable queue, and a later call does not reset one that holds frames.
	if (mfr_q_ready)
		return;
	mfr_q_ready = true;
	ifq_init(&mfr_q, "mfr_q", Q_BYTES, Q_PACKETS, 0);
}

void
mfr_dump_pkt(int pri, mbuf *m, const char *label)
{
	uint8_t w[24] = {};
	const int n = head(m, w, int(sizeof w));
	// Only whole words are shown and the rest stay zero: a 10-byte frame prints two words and
	// loses its last two bytes.
	uint32_t v[6] = {};
	for (int i = 0; i < n / 4; i++)
		v[i] = be32_get(w + 4 * i);
	kern_log(pri, "%s size=%d rnhidx=%u data:\n", label, int(m_pkthdr(m).len),
	    m_pkthdr(m).rcv_nh_index);
	kern_log(pri, "    %08x-%08x-%08x-%08x-%08x-%08x\n", v[0], v[1], v[2], v[3], v[4], v[5]);
}

int
mfr_bl_input(ifd *d, mbuf *m)
{
	timeval now;
	// Taken before any other work, so that time spent here or on the queue does not count towards
	// the round trip.
	microtime(&now);
	if (ml_replicated()) {
		m_freem(m);
		return 0;
	}
	if (mfr_debug_flags & MFR_DBG_TRACE)
		mfr_dump_pkt(LOG_DEBUG, m, "MFR LIP RCV");
	uint8_t h[3] = {};
	const int len = m_pkthdr(m).len;
	if (len <= 4) {
		if (mfr_debug_flags & MFR_DBG_TRACE)
			kern_log(LOG_INFO, "%s: packet too small (%d)\n", d->ifd_name, len);
		m_freem(m);
		return 0;
	}
	(void)head(m, h, 3);
	if (!(h[0] & MFR_HDR_C))
		return mfr_mb_lmi_input(d, m);
	mfr_q_init();
	// The test looks at what is already queued, not at the size of the new frame.
	if (mfr_q.ifq_len >= Q_BYTES || mfr_q.ifq_count >= Q_PACKETS) {
		mfr_q.ifq_drops++;
		m_freem(m);
		return ENOBUFS;
	}
	// Only HELLO_ACK needs its arrival time, because it is the only message whose handler measures
	// a delay. The time travels in a tag, its value stored right behind the tag header.
	if ((h[0] & MFR_HDR_LIP) == MFR_HDR_LIP && h[2] == MFRLIP_HELLO_ACK) {
		m_tag *t = m_tag_alloc(0, MFR_TAG_RXTIME, sizeof(rx_time), M_NOWAIT);
		if (t == nullptr) {
			if (wan_rx_log_allows())
				kern_log(LOG_WARNING, "%s: IFD %s: Couldn't get the MBUF tag.\n",
				    "mfr_bl_input", d->ifd_name);
			mfr_q.ifq_drops++;
			m_freem(m);
			return ENOBUFS;
		}
		auto *rt = reinterpret_cast<rx_time *>(t + 1);
		rt->sec = uint32_t(now.tv_sec);
		rt->usec = uint32_t(now.tv_usec);
		m_tag_prepend(m, t);
	}
	return netisr_enqueue_marked(&mfr_q, NETISR_MFR, m, &pkthdr::proto_word1, d->ifd_index);
}

void
mfr_softintr(mbuf *)
{
	if (!mfr_q_ready)
		return;
	for (int n = 0;; n++) {
		// After 51 frames the handler reschedules itself and returns, so a flood of control frames
		// cannot hold the netisr indefinitely.
		if (n == RUN_PACKETS) {
			schednetisr(NETISR_MFR);
			return;
		}
		mbuf *m = ifq_dequeue(&mfr_q);
		if (m == nullptr)
			return;
		// The queue carries an index rather than a pointer, so the lookup may find no device by
		// the time the frame is handled.
		ifd *d = ifd_by_index(uint16_t(m_pkthdr(m).proto_word1));
		mfr_link *k = mfr_link_of(d);
		const int len = m_pkthdr(m).len;
		uint8_t f[LIP_MAX];
		// A frame longer than 256 bytes is cut here, and the parser sees only the part that was
		// copied.
		const int have = head(m, f, int(sizeof f));
		if (d == nullptr || have < 2 || !(f[0] & MFR_HDR_C)) {
			m_freem(m);
			continue;
		}
		if ((f[0] & MFR_HDR_LIP) != MFR_HDR_LIP) {
			if (mfr_debug_flags & MFR_DBG_TRACE)
				kern_log(LOG_INFO, "%s: non LIP pkt:(len=%d): %x,%x\n", d->ifd_name, len,
				    f[0], f[1]);
			m_freem(m);
			continue;
		}
		if (k == nullptr) {
			if (mfr_debug_flags & MFR_DBG_TRACE)
				kern_log(LOG_INFO, "%s, mfrlip_input: can't find any unit 0 ifl.\n",
				    d->ifd_name);
			m_freem(m);
			continue;
		}
		rx_time rt = {};
		if (m_tag *t = m_tag_locate(m, 0, MFR_TAG_RXTIME, nullptr))
			rt = *reinterpret_cast<const rx_time *>(t + 1);
		// The mbuf can go now: the frame bytes and the receive time are both local copies. Without
		// a tag the time stays 0.
		m_freem(m);
		if (mfr_mb_find_bundle(k) == nullptr)
			continue;
		mfrlip_input(&k->ml_bl, f + 2, uint32_t(have - 2), rt.sec, rt.usec);
	}
}

int
mfr_mb_lmi_input(ifd *d, mbuf *m)
{
	mfr_link *k = mfr_link_of(d);
	if (ml_replicated() || k == nullptr) {
		if (k == nullptr && (mfr_debug_flags & MFR_DBG_LMI))
			kern_log(LOG_INFO, "%s: %s: can't find any unit 0 ifl.\n", "mfr_mb_lmi_input",
			    d->ifd_name);
		m_freem(m);
		return 0;
	}
	if (mfr_debug_flags & MFR_DBG_LMI)
		mfr_dump_pkt(LOG_DEBUG, m, "MFR LMI RCV");
	uint8_t h[4] = {};
	uint16_t seq = 0;
	// head fills h while the arguments are evaluated, so the classifier already sees the copied
	// bytes and their true count.
	const int c = mfr_mb_lmi_classify(h, uint32_t(head(m, h, 4)), &seq);
	if (c < 0) {
		if (mfr_debug_flags & MFR_DBG_LMI)
			kern_log(LOG_INFO, "%s: drop fragmented lmi pkt!\n", d->ifd_name);
		m_freem(m);
		return 0;
	}
	ifd *b = mfr_mb_find_bundle(k);
	if (b == nullptr) {
		m_freem(m);
		return 0;
	}
	// The two multilink header octets come off only after classification, which needs them. The
	// index then names the bundle, since the frame continues as the bundle's own traffic.
	m_adj(m, 2);
	m_pkthdr(m).proto_word1 = b->ifd_index;
	if (mfr_debug_flags & MFR_DBG_LMI) {
		if (c == 1)
			kern_log(LOG_DEBUG, "bl:%s mb:%s lmiseq=%d\n", d->ifd_name, b->ifd_name, int(seq));
		else
			kern_log(LOG_DEBUG, "bl:%s mb:%s other\n", d->ifd_name, b->ifd_name);
	}
	return fr_input(b, m);
}

} // namespace kernel
