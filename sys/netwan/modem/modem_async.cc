// PPP in asynchronous HDLC-like framing (RFC 1662) on the modem: packets
// framed into the transmit buffer and written as the transport takes
// them, the received byte stream unframed into packets for the dialer's
// PPP, and the relay hooks of an executive outside the kernel.

#include "netwan/modem/modem.h"
#include "netwan/modem/ppp_fcs.h"

#include "net/bpf/bpfdesc.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

rts_log_limit modem_log_limit;
uint32_t modem_use_mode = 1;
uint32_t pending_modem_use_mode;
uint8_t modem_call_direction;
ifqueue modem_intrq;
int modem_max_intr_pkts = 50;
uint64_t modem_ibytes, modem_ipackets;

namespace {

modem_rtfifo_fn send2rtfifo;
modemkhandler_fn modemkhandler;

constexpr uint8_t PPP_FLAG = 0x7e, PPP_ESCAPE = 0x7d, PPP_TRANS = 0x20;
constexpr uint8_t PPP_ALLSTATIONS = 0xff, PPP_UI = 0x03;
constexpr int32_t MODEM_RX_MIN_FRAME = 6;

// The control characters of the default async map, the escape and the
// flag. A space is sent as it is: escaped it would be 0x7D 0x00, and a
// receiver drops the 0x00 as a control character before it unescapes
// (RFC 1662, 4.2), which corrupts the frame.
constexpr bool
needs_escape(uint8_t b)
{
	return b < PPP_TRANS || b == PPP_ESCAPE || b == PPP_FLAG;
}

uint8_t *
put_escaped(uint8_t *p, uint8_t b)
{
	if (needs_escape(b)) {
		*p++ = PPP_ESCAPE;
		*p++ = uint8_t(b ^ PPP_TRANS);
	} else {
		*p++ = b;
	}
	return p;
}

// Device counters (the device's traffic block).
void
count_traffic(ifd *d, uint64_t bytes, bool received)
{
	if_traffic t;
	memcpy(&t, d->ifd_counters, sizeof t);
	(received ? t.iftr_ibytes : t.iftr_obytes) += bytes;
	(received ? t.iftr_ipackets : t.iftr_opackets) += 1;
	memcpy(d->ifd_counters, &t, sizeof t);
}

void
drain_outq(modem_ifd *md)
{
	while (mbuf *m = ifq_dequeue(&md->md_outq))
		m_freem(m);
}

// Writes the rest of the frame in the transmit buffer (md_mtx held). A
// transport that fails loses the frame, which PPP recovers from.
void
tx_write_locked(ifd *d, modem_ifd *md)
{
	uint16_t took = 0;
	int e = ENXIO;
	if (md->md_methods != nullptr && md->md_methods->write != nullptr)
		e = md->md_methods->write(d, md->md_tx_buf + md->md_tx_offset,
		    uint16_t(md->md_tx_remaining), &took);
	if (e != 0 || took > uint16_t(md->md_tx_remaining)) {
		md->md_tx_remaining = md->md_tx_accepted = 0;
		md->md_tx_offset = 0;
		ifd_count_odrop(d);
		return;
	}
	md->md_tx_accepted = int16_t(took);
}

void
tx_frame(ifd *d, modem_ifd *md, mbuf *m)
{
	mtx_guard g(&md->md_mtx);
	md->md_tx_offset = 0;
	md->md_tx_remaining = int16_t(modem_ppp_output_framing(m, md->md_tx_buf));
	tx_write_locked(d, md);
}

void
deliver_frame(void *arg, mbuf *m)
{
	auto *d = static_cast<ifd *>(arg);
	ifl *unit = modem_dialer_unit(d);
	modem_ifd *md = modem_of(d);
	if (unit == nullptr || md == nullptr) {
		m_freem(m);
		return;
	}
	count_traffic(d, uint64_t(m_pkthdr(m).len), true);
	if (d->ifd_bpf != nullptr)
		bpf_ifdmtap(d, m, 0);
	if (netisr_enqueue_marked(&modem_intrq, NETISR_MODEM, m, &pkthdr::rcv_ifl_index,
	        unit->ifl_index) != 0)
		md->md_rx_drops.queue_full++;
}

// The dialer device's receive method: the one its link layer set (the
// PPP input of a PPP dialer), else its method vector's.
int (*device_input(ifd *d))(ifd *, mbuf *)
{
	return d->ifd_input != nullptr ? d->ifd_input : d->ifd_m.input;
}

bool
ppp_running(ifd *d)
{
	ifl *unit = modem_dialer_unit(d);
	if (unit == nullptr)
		return false;
	sppp *sp = sppp_of(unit->ifl_index);
	return sp != nullptr && sp->pp_layer1 != 0;
}

} // namespace

SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, modem, CTLFLAG_RW, nullptr, "MODEM");
SYSCTL_INT(_net_link_modem, OID_AUTO, modem_max_intr_pkts, CTLFLAG_RW, &modem_max_intr_pkts, 0,
    "number of modem packets processed at a stretch");

uint16_t
modem_ppp_output_framing(mbuf *m, uint8_t *buf)
{
	uint8_t *p = buf;
	// Room for the closing FCS and flag is kept whatever the chain holds.
	uint8_t *const end = buf + MODEM_TX_BUF_LEN - 5;
	*p++ = PPP_FLAG;
	uint16_t fcs = PPP_INITFCS;
	while (m != nullptr) {
		const auto *s = mtod<const uint8_t *>(m);
		const uint32_t n = m->len > 0 ? uint32_t(m->len) : 0;
		fcs = ppp_fcs(fcs, s, n);
		uint32_t i = 0;
		while (i < n) {
			if (needs_escape(s[i])) {
				if (end - p < 2)
					break;
				p = put_escaped(p, s[i++]);
				continue;
			}
			// A run of bytes that need no escape goes in one copy.
			uint32_t run = i;
			while (run < n && !needs_escape(s[run]) && run - i < uint32_t(end - p))
				run++;
			if (run == i)
				break;
			memcpy(p, s + i, run - i);
			p += run - i;
			i = run;
		}
		m = m_free(m);
	}
	fcs ^= 0xffff;
	p = put_escaped(p, uint8_t(fcs & 0xff));
	p = put_escaped(p, uint8_t(fcs >> 8));
	*p++ = PPP_FLAG;
	return uint16_t(p - buf);
}

int
modem_output_select(ifd *d, mbuf *m)
{
	if (m_pkthdr(m).len > int32_t(MODEM_MTU)) {
		m_freem(m);
		return 0;
	}
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	if (md->md_status.call_direction == MODEM_DIR_DIALOUT || modem_use_mode == 2)
		return if_pfe_ttp_output(d, m);
	return modem_output(d, m);
}

int
modem_output(ifd *d, mbuf *m)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	ifqueue &q = md->md_outq;
	if (d->ifd_ifflags & MODEM_IFF_DOWN) {
		q.ifq_drops++;
		m_freem(m);
		return ENETDOWN;
	}
	// The relay entry hands packets straight here: what does not fit the
	// transmit buffer is refused, whatever its header says.
	const int len = m_length(m, nullptr);
	if (len > int(MODEM_MTU)) {
		q.ifq_drops++;
		ifd_count_odrop(d);
		m_freem(m);
		return EMSGSIZE;
	}
	if (q.ifq_len >= q.ifq_maxlen || q.ifq_count >= q.ifq_maxcount) {
		q.ifq_drops++;
		m_freem(m);
		ifd_count_odrop(d);
		return ENOBUFS;
	}
	if (d->ifd_bpf != nullptr)
		bpf_ifdmtap(d, m, 0);
	count_traffic(d, uint64_t(len), false);
	bool idle;
	{
		mtx_guard g(&md->md_mtx);
		idle = md->md_tx_remaining == 0 && q.ifq_head == nullptr;
	}
	if (idle)
		tx_frame(d, md, m);
	else
		(void)ifq_enqueue(&q, m, false);
	return 0;
}

int
modem_tx_done(ifd *d)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return EINVAL;
	if (d->ifd_ifflags & MODEM_IFF_DOWN) {
		mtx_guard g(&md->md_mtx);
		md->md_tx_remaining = md->md_tx_accepted = 0;
		md->md_tx_offset = 0;
		drain_outq(md);
		return ENETDOWN;
	}
	{
		mtx_guard g(&md->md_mtx);
		md->md_tx_remaining = int16_t(md->md_tx_remaining - md->md_tx_accepted);
		if (md->md_tx_remaining > 0) {
			md->md_tx_offset = uint16_t(md->md_tx_offset + md->md_tx_accepted);
			tx_write_locked(d, md);
			return 0;
		}
		md->md_tx_remaining = 0;
		md->md_tx_offset = 0;
	}
	if (md->md_outq.ifq_len < 0)
		kern_log(LOG_ERR, "ifq_len? %d", md->md_outq.ifq_len);
	mbuf *m = ifq_dequeue(&md->md_outq);
	if (m == nullptr) {
		md->md_tx_accepted = 0;
		return 0;
	}
	tx_frame(d, md, m);
	return 0;
}

int
ppp_get_mbuf(modem_rx_state *st)
{
	if (st->first != nullptr)
		return 1;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return -1;
	m_clget(m, M_DONTWAIT);
	if (!(m->flags & M_EXT)) {
		m_freem(m);
		return -1;
	}
	st->first = m;
	return 1;
}

void
modem_rx_release(modem_rx_state *st)
{
	if (st->first != nullptr)
		m_freem(st->first);
	st->first = nullptr;
	st->ptr = nullptr;
	st->count = 0;
	st->flags = 0;
}

void
modem_unframe(modem_rx_state *st, modem_rx_drops *drops, const char *name,
    const uint8_t *bytes, uint32_t count, void (*deliver)(void *arg, mbuf *m), void *arg)
{
	for (uint32_t i = 0; i < count; i++) {
		uint8_t b = bytes[i];
		if (b == PPP_FLAG) {
			const int32_t n = st->count;
			st->count = 0;
			if (st->flags & (MODEM_RX_ESCAPE | MODEM_RX_DISCARD)) {
				// A frame cut short by an escape or already refused.
				if (n != 0 || (st->flags & MODEM_RX_ESCAPE))
					drops->aborted++;
				st->flags &= ~(MODEM_RX_ESCAPE | MODEM_RX_DISCARD);
				continue;
			}
			if (n == 0)
				continue;
			if (st->fcs != PPP_GOODFCS) {
				if (rts_log_allowed(&modem_log_limit))
					kern_log(LOG_ERR, "%s: bad fcs %x, pkt len %d, ifd (%s)\n",
					    "modem_input", unsigned(st->fcs), int(n), name);
				drops->bad_fcs++;
				continue;
			}
			if (n < MODEM_RX_MIN_FRAME) {
				if (rts_log_allowed(&modem_log_limit))
					kern_log(LOG_ERR, "%s: too short (%d), ifd (%s)\n", "modem_input",
					    int(n), name);
				drops->too_short++;
				continue;
			}
			mbuf *m = st->first;
			st->first = nullptr;
			st->ptr = nullptr;
			m->len = n - 2;
			m_pkthdr(m).len = n - 2;
			deliver(arg, m);
			(void)ppp_get_mbuf(st);
			continue;
		}
		if (st->flags & MODEM_RX_ESCAPE) {
			st->flags &= ~MODEM_RX_ESCAPE;
			b ^= PPP_TRANS;
		} else if (b == PPP_ESCAPE) {
			st->flags |= MODEM_RX_ESCAPE;
			continue;
		}
		if (st->flags & MODEM_RX_DISCARD)
			continue;
		if (st->count == 0) {
			if (ppp_get_mbuf(st) < 0) {
				if (rts_log_allowed(&modem_log_limit))
					kern_log(LOG_ERR, "%s: no input mbufs! ifd (%s) \n", "modem_input",
					    name);
				drops->no_buffer++;
				st->flags |= MODEM_RX_DISCARD;
				continue;
			}
			mbuf *m = st->first;
			m->data = m_ext_of(m).ext_buf;
			m->len = 0;
			st->ptr = mtod<uint8_t *>(m);
			st->fcs = PPP_INITFCS;
			if (b != PPP_ALLSTATIONS) {
				if (rts_log_allowed(&modem_log_limit))
					kern_log(LOG_DEBUG, "%s: garbage received: 0x%x (need 0xFF), "
					    "ifd (%s) \n", "modem_input", unsigned(b), name);
				drops->bad_header++;
				st->flags |= MODEM_RX_DISCARD;
				continue;
			}
		} else if (st->count == 1 && b != PPP_UI) {
			if (rts_log_allowed(&modem_log_limit))
				kern_log(LOG_ERR, "%s: missing UI (0x3), got 0x%x, ifd (%s)\n",
				    "modem_input", unsigned(b), name);
			drops->bad_header++;
			st->flags |= MODEM_RX_DISCARD;
			continue;
		} else if (st->count == 2 && (b & 1)) {
			// A compressed protocol field is stored whole.
			*st->ptr++ = 0;
			st->count++;
			st->first->len++;
		} else if (st->count == 3 && !(b & 1)) {
			if (rts_log_allowed(&modem_log_limit))
				kern_log(LOG_ERR, "%s: bad protocol %x, ifd (%s)\n", "modem_input",
				    unsigned(st->ptr[-1]) << 8 | b, name);
			drops->bad_header++;
			st->flags |= MODEM_RX_DISCARD;
			continue;
		}
		if (st->count >= int16_t(MODEM_RX_MAX)) {
			if (rts_log_allowed(&modem_log_limit))
				kern_log(LOG_ERR, "%s: packet too big, ifd (%s)\n", "modem_input", name);
			drops->too_big++;
			st->flags |= MODEM_RX_DISCARD;
			continue;
		}
		st->count++;
		*st->ptr++ = b;
		st->first->len++;
		st->fcs = uint16_t((st->fcs >> 8) ^ fcstab.v[(st->fcs ^ b) & 0xff]);
	}
}

int
modem_input(ifd *d, const uint8_t *bytes, uint8_t count)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr)
		return EINVAL;
	if (md->md_expect == 0 && ppp_running(d)) {
		mtx_guard g(&md->md_mtx);
		modem_unframe(&md->md_rx, &md->md_rx_drops, d->ifd_name, bytes, count, deliver_frame,
		    d);
	} else {
		(void)modem_expect_response(d, bytes, count);
	}
	return 0;
}

void
modem_softintr(mbuf *)
{
	int handled = 0;
	for (;;) {
		if (modem_intrq.ifq_len < 0)
			kern_log(LOG_ERR, "ifq_len? %d", modem_intrq.ifq_len);
		mbuf *m = ifq_dequeue(&modem_intrq);
		if (m == nullptr)
			return;
		ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
		if (l == nullptr || l->ifl_ifd == nullptr) {
			m_freem(m);
			continue;
		}
		if (modem_call_direction == MODEM_DIR_DIALOUT || modem_use_mode == 2) {
			if (send2rtfifo != nullptr)
				send2rtfifo(m, &modem_ibytes, &modem_ipackets);
			else
				m_freem(m);
		} else if (int (*input)(ifd *, mbuf *) = device_input(l->ifl_ifd)) {
			(void)input(l->ifl_ifd, m);
		} else {
			m_freem(m);
		}
		if (++handled > modem_max_intr_pkts) {
			netratelimit |= 1u << NETISR_MODEM;
			schednetisr(NETISR_MODEM);
			return;
		}
	}
}

modem_rtfifo_fn
attach_modem_input_handler(modem_rtfifo_fn fn)
{
	send2rtfifo = fn;
	return fn;
}

modemkhandler_fn
attach_modemkhandler(modemkhandler_fn fn)
{
	modemkhandler = fn;
	return fn;
}

void
modem_tx_driver(void *arg)
{
	if (modemkhandler != nullptr)
		modemkhandler(arg);
}

void
modem_receive_rtfifo(mbuf *m)
{
	ifd *d = ifd_find("umd0", 4);
	if (modem_of(d) == nullptr) {
		kern_log(LOG_ERR, "%s: couldn't find umd0 ifd\n", __func__);
		m_freem(m);
		return;
	}
	(void)modem_output(d, m);
}

} // namespace kernel
