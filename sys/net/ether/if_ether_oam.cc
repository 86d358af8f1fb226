// The Ethernet OAM relay (see if_ether_oam.h).

#include "net/ether/if_ether_oam.h"

#include "net/ether/ethernet.h"
#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/if_stats.h"
#include "net/raw_if.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Moves OAM frames between device input, two software-interrupt queues and the raw interface
// sockets, and sends socket output back to a device. A CFM frame gets its shim in the input
// handler, is queued, and is looked up again by receive index when the queue is drained; both
// protocols share that last step. Output resolves the unit from the packet header, tags the packet
// and hands it to the common send. Both directions update ethoamstat, and ethoam_init must run
// before either queue is used.
ifqueue ethoam_lfm_intrq;
ifqueue ethoam_cfm_intrq;
int ethoam_max_intr_pkts = 50;
ethoam_stats ethoamstat;

namespace {

constexpr uint8_t AF_VPLS_FAM = 50;
constexpr uint16_t RTB_INDEX_INVALID = 0xffff;
constexpr int SHIM_LEN = 4;

bool
has_line_cards()
{
	return vlx_product_type == 21 || vlx_product_type == 33 || vlx_product_type == 34;
}

// Consumes the packet either way. The counters come in by reference so that one body serves both
// protocols, and each call raises exactly one of them.
void
deliver(mbuf *m, int proto, uint32_t &delivered, uint32_t &dropped)
{
	// The packet carries an index, not a pointer, so a unit that went away while the packet was
	// queued is found missing here.
	if (ifl_by_index(m_pkthdr(m).rcv_ifl_index) == nullptr) {
		m_freem(m);
		dropped++;
		return;
	}
	raw_if_input(m, proto);
	delivered++;
}

bool
tag_empty(mbuf *m, int type)
{
	m_tag *t = m_tag_alloc(0, type, 0, M_DONTWAIT);
	if (t == nullptr)
		return false;
	m_tag_prepend(m, t);
	return true;
}

// The device send shared by both protocols: 50 without an output method.
int
oam_send(ifl *l, mbuf *m, uint32_t &sent, uint32_t &errors)
{
	ifd *d = l->ifl_ifd;
	if (d == nullptr || d->ifd_m.output == nullptr) {
		m_freem(m);
		errors++;
		return ENETDOWN;
	}
	// Read before the send, because the packet belongs to the output method afterwards.
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	int error = d->ifd_m.output(d, m);
	if (error != 0) {
		errors++;
		return error;
	}
	sent++;
	ifl_count_output(l, bytes, 1);
	return 0;
}

int
cfm_input(ifl *, mbuf *m, int hdrlen)
{
	// On failure the packet is already released, so nothing may be freed here; a refused enqueue
	// below leaves it to this function.
	if (ethoam_cfm_recv_input(&m, hdrlen) != 0)
		return 0;
	if (!ifq_enqueue(&ethoam_cfm_intrq, m)) {
		m_freem(m);
		return 0;
	}
	schednetisr(NETISR_ETHOAMCFM);
	return 0;
}

const ether_input_reg cfm_reg = {ETHERTYPE_CFM, 0, 0, cfm_input, 0};

void
ethoam_boot(void *)
{
	ethoam_init();
}
SYSINIT(ethoam, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, ethoam_boot, nullptr);

} // namespace

void
ethoam_init()
{
	static bool done;
	if (done)
		return;
	// Both queues must be ready before the handler is registered, since a CFM frame may be queued
	// from then on.
	ifq_init(&ethoam_lfm_intrq, "ethoam_lfm_intrq", SLOW_Q_MAXBYTES, SLOW_Q_MAXPKTS, 0);
	ifq_init(&ethoam_cfm_intrq, "ethoam_cfm_intrq", SLOW_Q_MAXBYTES, SLOW_Q_MAXPKTS, 0);
	(void)ether_register_input(&cfm_reg);
	done = true;
}

void
ethoam_lfm_recv_pdu(mbuf *m)
{
	ethoamstat.lfm_rx++;
	deliver(m, RAWIF_PROTO_ETHOAM_LFM, ethoamstat.lfm_delivered, ethoamstat.lfm_dropped);
}

void
ethoam_cfm_recv_pdu(mbuf *m)
{
	ethoamstat.cfm_rx++;
	deliver(m, RAWIF_PROTO_ETHOAM_CFM, ethoamstat.cfm_delivered, ethoamstat.cfm_dropped);
}

void
ethoam_lfm_softintr(mbuf *)
{
	slow_queue_run(&ethoam_lfm_intrq, NETISR_ETHOAMLFM, ethoam_max_intr_pkts, ethoam_lfm_recv_pdu);
}

void
ethoam_cfm_softintr(mbuf *)
{
	slow_queue_run(&ethoam_cfm_intrq, NETISR_ETHOAMCFM, ethoam_max_intr_pkts, ethoam_cfm_recv_pdu);
}

int
ethoam_cfm_recv_input(mbuf **mp, int hdrlen)
{
	mbuf *m = *mp;
	if (m_leadingspace(m) >= SHIM_LEN) {
		m->data -= SHIM_LEN;
		m->len += SHIM_LEN;
	} else {
		mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem(m);
			*mp = nullptr;
			return ENOBUFS;
		}
		// The packet header has to sit in the first buffer of the chain, so it moves to the new
		// one before the old is linked behind. The length update below then works for both
		// branches: a 64-byte packet becomes 68.
		m_move_pkthdr(h, m);
		h->len = SHIM_LEN;
		h->next = m;
		m = h;
	}
	const uint16_t shim[2] = {uint16_t(hdrlen), 0};
	memcpy(m->data, shim, SHIM_LEN);
	m_pkthdr(m).len += SHIM_LEN;
	*mp = m;
	return 0;
}

int
ethoam_lfm_proto_output(mbuf *m, socket *)
{
	if (m == nullptr)
		return ENOBUFS;
	ethoamstat.lfm_out_req++;
	ifl *l = ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	if (l == nullptr) {
		m_freem(m);
		ethoamstat.lfm_out_err++;
		return ENOENT;
	}
	m->flags |= M_LINKCTL;
	(void)tag_empty(m, ETHOAM_TAG_LFM);	// the send goes on without it
	return oam_send(l, m, ethoamstat.lfm_sent, ethoamstat.lfm_out_err);
}

bool
etheroam_cfm_needs_flooding(const mbuf *m)
{
	return (m->flags & M_ETHOAM_GROUP) != 0;
}

int
ethoam_cfm_build_flood_key(ifl *l, uint32_t value, uint8_t key[8])
{
	// Clearing first keeps byte 7 zero and leaves an all-zero key on the error returns.
	memset(key, 0, 8);
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_VPLS_FAM], l->ifl_index));
	if (f == nullptr || f->iff_rtbindex == RTB_INDEX_INVALID ||
	    rt_table_find(AF_VPLS_FAM, f->iff_rtbindex) == nullptr)
		return ENOENT;
	// The routing table index serves as the unit number on the local device; that unit's interface
	// index, not the sending unit's, goes into the key.
	ifl *local = ifl_find(&ifd_local, f->iff_rtbindex);
	if (local == nullptr)
		return ENOENT;
	const uint32_t idx = local->ifl_index;
	key[0] = uint8_t(idx >> 24);
	key[1] = uint8_t(idx >> 16);
	key[2] = uint8_t(idx >> 8);
	key[3] = uint8_t(idx);
	const uint16_t vlan = uint16_t(value);
	key[4] = uint8_t(vlan >> 8);
	key[5] = uint8_t(vlan);
	key[6] = (value & 0x10000) ? 0x80 : 0;
	return 0;
}

// Swaps the daemon's request tag for a key tag. It never frees the packet; on error the caller
// must.
int
etheroam_cfm_prepare_flood_request(mbuf *m, ifl *l)
{
	m_tag *t = m_pkthdr(m).tags != nullptr ? m_tag_find(m, ETHOAM_TAG_FLOOD_REQ, nullptr) : nullptr;
	if (t == nullptr || t->len < 4)
		return EOPNOTSUPP;
	const auto *d = reinterpret_cast<const uint8_t *>(t + 1);
	uint16_t kind, len;
	memcpy(&kind, d, 2);
	memcpy(&len, d + 2, 2);
	if (kind != RAWIF_FLOOD_KIND || !has_line_cards() || len != 3 || t->len < 7)
		return EOPNOTSUPP;
	// Drops the low 7 of 24 bits, leaving a flag above a 16-bit VLAN. Bytes 80 32 00 (hex) give
	// 0x10064: VLAN 100 with the flag set, so key bytes 4 to 6 become 00 64 80.
	const uint32_t value = (uint32_t(d[4]) << 16 | uint32_t(d[5]) << 8 | d[6]) >> 7;
	// The value must be extracted before this, as d points into the tag. From here a failure
	// leaves the packet without its request, so it cannot be retried.
	m_tag_delete(m, t);
	m->flags |= M_ETHOAM_FLOOD;
	uint8_t key[8];
	if (int error = ethoam_cfm_build_flood_key(l, value, key))
		return error;
	m_tag *k = m_tag_alloc(0, ETHOAM_TAG_FLOOD_KEY, 8, M_DONTWAIT);
	if (k == nullptr)
		return ENOBUFS;
	memcpy(k + 1, key, 8);
	m_tag_prepend(m, k);
	return 0;
}

int
ethoam_cfm_proto_output(mbuf *m, socket *)
{
	if (m == nullptr)
		return ENOBUFS;
	ethoamstat.cfm_out_req++;
	ifl *l = ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	if (l == nullptr) {
		m_freem(m);
		ethoamstat.cfm_out_err++;
		return ENOENT;
	}
	m->flags |= M_LINKCTL;
	if (etheroam_cfm_needs_flooding(m)) {
		if (int error = etheroam_cfm_prepare_flood_request(m, l)) {
			ethoamstat.cfm_flood_fail++;
			m_freem(m);
			return error;
		}
		// Counts keys attached, not frames sent: the encapsulation check or the device can still
		// refuse the packet.
		ethoamstat.cfm_flood_keys++;
	} else if (!tag_empty(m, ETHOAM_TAG_CFM)) {
		ethoamstat.cfm_out_err++;
		m_freem(m);
		return 0;
	}
	// Label-switched and virtual-tunnel devices forward through their
	// VPLS instance, which this system does not carry: no VPLS family.
	if (l->ifl_ifd != nullptr && (l->ifl_ifd->ifd_encaps == 20 || l->ifl_ifd->ifd_encaps == 31)) {
		m_freem(m);
		ethoamstat.cfm_out_err++;
		return ENOENT;
	}
	return oam_send(l, m, ethoamstat.cfm_sent, ethoamstat.cfm_out_err);
}

} // namespace kernel
