// Slow-protocol receive: the subtype demultiplexer, the LACPDU queue and
// its software interrupt, the LACPDU check and hand-off, the marker
// responder and the daemon's LACPDU output (see if_802_3ad.h).

#include "net/agg/if_802_3ad.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_oam.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "net/raw_if.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_ratelimit.h"

namespace kernel {

ifqueue lacp_intrq;
int lacp_initialized_done;
// The lines of LACPDUs refused on receipt: a peer sends as many as it
// likes, so they share one throttle (illegal_rx and unknown_rx count all).
vlx_ratelimit_throttle_state lacp_rx_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;

namespace {

constexpr uint8_t SLOW_SUBTYPE_OAM = 3;
constexpr int ETHER_VLAN_HDR_LEN = ETHER_HDR_LEN + ETHER_VLAN_ENCAP_LEN;
constexpr uint8_t MARKER_INFO_TLV = 1;
constexpr uint8_t MARKER_RESPONSE_TLV = 2;
constexpr int MARKER_TLV_LEN = 16;

// Where the PDU starts: after the header, or after a VLAN tag on a
// device whose link header is 18 bytes.
int
slow_hdrlen(const ifd *d, const uint8_t *f)
{
	const ether_ifd *e = ether_of(d);
	if (be16_get(f + 12) == ETHERTYPE_VLAN && e != nullptr &&
	    e->ed_hdrlen == ETHER_VLAN_HDR_LEN)
		return ETHER_VLAN_HDR_LEN;
	return ETHER_HDR_LEN;
}

// The member's receiving unit, device and port; false when any is
// missing (the packet is then freed).
struct member_ctx {
	ifl *l;
	ifd *d;
	lacp_port *p;
};

bool
member_of(mbuf *m, member_ctx *c)
{
	c->l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	c->d = c->l != nullptr ? c->l->ifl_ifd : nullptr;
	c->p = c->d != nullptr ? lacp_port_of(c->d) : nullptr;
	return c->p != nullptr;
}

// The packet's first buffer with at least len bytes, or null (freed).
mbuf *
pulled(mbuf *m, int len)
{
	if (m_pkthdr(m).len < len) {
		m_freem(m);
		return nullptr;
	}
	return m->len >= len ? m : m_pullup(m, len);
}

int
slow_input(ifl *, mbuf *m, int)
{
	i802_3_slow_recv_input(m);
	return 0;
}

const ether_input_reg slow_reg = {ETHERTYPE_SLOW, 0, 0, slow_input, 0};

void
slow_boot(void *)
{
	lacp_initialize();
}
SYSINIT(slow_proto, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, slow_boot, nullptr);

} // namespace

void
lacp_initialize()
{
	if (lacp_initialized_done)
		return;
	ifq_init(&lacp_intrq, "lacp_intrq", SLOW_Q_MAXBYTES, SLOW_Q_MAXPKTS, 0);
	(void)ether_register_input(&slow_reg);
	lacp_initialized_done = 1;
}

void
i802_3_slow_recv_input(mbuf *m)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l == nullptr || l->ifl_ifd == nullptr) {
		m_freem(m);
		return;
	}
	ifd *d = l->ifl_ifd;
	if ((m = pulled(m, ETHER_HDR_LEN + 1)) == nullptr)
		return;
	int hdr = slow_hdrlen(d, reinterpret_cast<const uint8_t *>(m->data));
	if ((m = pulled(m, hdr + 1)) == nullptr)
		return;
	const uint8_t subtype = reinterpret_cast<const uint8_t *>(m->data)[hdr];
	if (subtype == SLOW_SUBTYPE_OAM) {
		if (!ifq_enqueue(&ethoam_lfm_intrq, m)) {
			m_freem(m);
			kern_log(LOG_ERR, "%s:oam PDU dropped", "i802_3_slow_recv_input");
			return;
		}
		schednetisr(NETISR_ETHOAMLFM);
		return;
	}
	if (d->ifd_bundle == nullptr) {
		m_freem(m);
		return;
	}
	switch (subtype) {
	case SLOW_SUBTYPE_LACP:
		if (!ifq_enqueue(&lacp_intrq, m)) {
			m_freem(m);
			return;
		}
		schednetisr(NETISR_LACP);
		return;
	case SLOW_SUBTYPE_MARKER:
		i802_3ad_recv_marker_pdu(m);
		return;
	default:
		m_freem(m);
		if (lacp_port *p = lacp_port_of(d))
			p->unknown_rx++;
		return;
	}
}

void
slow_queue_run(ifqueue *q, int isr, int budget, void (*deliver)(mbuf *m))
{
	for (int n = 0;; n++) {
		if (n > budget) {
			netratelimit |= 1u << isr;
			schednetisr(isr);
			return;
		}
		mbuf *m = ifq_dequeue(q);
		if (m == nullptr)
			return;
		if (q->ifq_len < 0) {
			printf("ifq_len? %d\n", q->ifq_len);
			q->ifq_len = 0;
		}
		deliver(m);
	}
}

void
lacp_softintr(mbuf *)
{
	slow_queue_run(&lacp_intrq, NETISR_LACP, lacp_max_intr_pkts, i802_3ad_recv_lacp_pdu);
}

void
i802_3ad_recv_lacp_pdu(mbuf *m)
{
	member_ctx c;
	if (!member_of(m, &c)) {
		m_freem(m);
		return;
	}
	aeifd_lacp *b = c.p->lp_bundle;
	if (b == nullptr || b->al_mode == LACP_MODE_OFF) {
		m_freem(m);
		return;
	}
	const auto *f = reinterpret_cast<const uint8_t *>(m->data);
	const int hdr = m->len >= ETHER_HDR_LEN ? slow_hdrlen(c.d, f) : ETHER_HDR_LEN;
	const int expect = hdr + LACPDU_LEN;
	if (m->len != expect) {
		if (vlx_ratelimit_throttle_allows(&lacp_rx_log_throttle))
			kern_log(LOG_ERR, "%s: received pdu - length mismatch for lacp : len %d, pdu %d\n",
			    c.d->ifd_name, int(m->len), expect);
		m_freem(m);
		c.p->illegal_rx++;
		return;
	}
	if (f[hdr] != SLOW_SUBTYPE_LACP) {
		if (vlx_ratelimit_throttle_allows(&lacp_rx_log_throttle))
			kern_log(LOG_ERR, "%s: protocol subtype is not for lacp\n", c.d->ifd_name);
		m_freem(m);
		c.p->unknown_rx++;
		return;
	}
	c.p->lacpdu_rx++;
	dump_lacp_details(c.p, f + hdr);
	if (lacp_in_userspace) {
		m_adj(m, hdr);
		raw_if_input(m, RAWIF_PROTO_LACP);
		return;
	}
	lacp_process_lacpdu_receive_event(c.p, f + hdr);
	m_freem(m);
}

void
i802_3ad_recv_marker_pdu(mbuf *m)
{
	member_ctx c;
	if (!member_of(m, &c)) {
		m_freem(m);
		return;
	}
	auto *f = reinterpret_cast<uint8_t *>(m->data);
	const int hdr = m->len >= ETHER_HDR_LEN ? slow_hdrlen(c.d, f) : ETHER_HDR_LEN;
	if (m->len != hdr + LACPDU_LEN) {
		m_freem(m);
		c.p->illegal_rx++;
		return;
	}
	if (f[hdr] != SLOW_SUBTYPE_MARKER) {
		m_freem(m);
		c.p->unknown_rx++;
		return;
	}
	if (f[hdr + 2] != MARKER_INFO_TLV || f[hdr + 3] != MARKER_TLV_LEN) {
		m_freem(m);
		c.p->illegal_rx++;
		return;
	}
	c.p->marker_rx++;
	// Marker responses get what the LACPDUs leave of the port's ten
	// slow-protocol frames a second: past that a request goes
	// unanswered, as a lost one would.
	if (!lacp_marker_response_fits(c.p)) {
		m_freem(m);
		return;
	}
	// The response leaves with the port's own individual address, as its
	// LACPDUs do (IEEE 802.1AX), not the bundle's that the member carries
	// for its traffic: the requester tells the ports of an aggregation
	// apart by it.
	if (const ether_ifd *e = ether_of(c.d))
		memcpy(f + 6, e->ed_hwaddr.sdl_data, 6);
	f[hdr + 2] = MARKER_RESPONSE_TLV;
	m_pkthdr(m).lookup_ifl_index = c.l->ifl_index;
	if (c.d->ifd_m.output != nullptr)
		(void)c.d->ifd_m.output(c.d, m);
	else
		m_freem(m);
	c.p->marker_response_tx++;
}

int
lacp_proto_output(mbuf *m, socket *)
{
	if (m == nullptr)
		return 55;
	ifl *l = ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_bundle == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	if (lacp_mark_local_frame(m) != 0) {
		m_freem(m);
		return ENOMEM;
	}
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	int error = d->ifd_m.output(d, m);
	if (error == 0)
		if (lacp_port *p = lacp_port_of(d))
			p->lacpdu_tx++;
	return error;
}

} // namespace kernel
