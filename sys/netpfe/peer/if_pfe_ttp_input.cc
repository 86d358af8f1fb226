// TTP input: what an engine hands up to the routing engine. Every length
// the packet carries (the TTP length, the engine's tag record, the IPv4
// header length) is checked against the bytes held before it is used; a
// packet that lies is counted and dropped.

#include "net/bpf/bpfdesc.h"
#include "net/if_var.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/if_pfe_ttp_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "netinet/ip/ip_var.h"
#include "nettag/tag_input.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

constexpr uint8_t TTP_PROTO_VPLS = 27;	// bridged frames of a VPLS instance

extern int sysctl_issu_state;

ttp_proto_input_t if_pfe_ttp_proto_input[40];
void (*if_pfe_ttp_tap_input)(uint8_t proto, mbuf *m);
bool (*if_pfe_ttp_bundle_held)(pfe_peer *peer, const ifd *d);

namespace {

constexpr int MTAG_PFE_TAG = 36, MTAG_LOCAL = 33, MTAG_TNP_SRC = 44;

bool
issu_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

void
drop(mbuf *m, int counter)
{
	if (counter >= 0)
		if_pfe_ttp_stats[counter]++;
	m_freem(m);
}

// Adds an empty tag of the type, or a tag holding len bytes of data;
// false without memory.
bool
add_tag(mbuf *m, int type, const void *data, int len)
{
	m_tag *t = m_tag_alloc(0, type, len, M_NOWAIT);
	if (t == nullptr)
		return false;
	if (len > 0)
		memcpy(t + 1, data, size_t(len));
	m_tag_prepend(m, t);
	return true;
}

// The forwarding-engine tag record at the head of the data, moved into a
// packet tag. False when the record claims more bytes than the packet
// holds or memory runs out (the packet is then freed).
bool
take_pfe_tag(mbuf **mp)
{
	mbuf *m = *mp;
	uint32_t have = uint32_t(m_pkthdr(m).len);
	if (have < 8)
		return true;
	uint8_t head[8];
	m_copydata(m, 0, 8, head);
	if (be32_get(head) != PFE_TAG_MAGIC_IN)
		return true;
	uint64_t reclen = uint64_t(PFE_TAG_HDRLEN) + be32_get(head + 4);
	if (reclen > have) {
		m_freem(m);
		*mp = nullptr;
		return false;
	}
	m_tag *t = m_tag_alloc(0, MTAG_PFE_TAG, int(reclen), M_NOWAIT);
	if (t == nullptr) {
		m_freem(m);
		*mp = nullptr;
		return false;
	}
	m_copydata(m, 0, int(reclen), t + 1);
	m_tag_prepend(m, t);
	m_adj(m, int(reclen));
	return true;
}

// The packet with a 4-byte header holding the engine's protocol, to the
// listeners of a unit or a device (flags: the header type).
void
tap_with_proto(ifl *l, ifd *d, mbuf *m, uint32_t proto, uint16_t flags)
{
	mbuf *h = m_gethdr(M_NOWAIT, MT_DATA);
	if (h == nullptr) {
		kern_log(LOG_WARNING, "%s(): couldn't obtain mbuf for bpf encapsulation header\n",
		    "if_pfe_ttp_input");
		return;
	}
	memcpy(h->data, &proto, 4);
	h->len = 4;
	m_pkthdr(h).len = 4 + m_pkthdr(m).len;
	m_pkthdr(h).rcv_ifl_index = m_pkthdr(m).rcv_ifl_index;
	h->next = m;
	if (l != nullptr)
		bpf_iflmtap(l, h, flags);
	else
		bpf_ifdmtap(d, h, flags);
	h->next = nullptr;
	m_free(h);
}

// IPv4: the header checksum again, over the header length the first byte
// gives, once that length is known to lie inside the packet.
bool
ipv4_fix_checksum(mbuf **mp)
{
	mbuf *m = *mp;
	if (m_pkthdr(m).len < 20)
		return false;
	uint8_t b0;
	m_copydata(m, 0, 1, &b0);
	int hl = (b0 & 0xf) * 4;
	if (hl < 20 || hl > m_pkthdr(m).len)
		return false;
	if (m->len < hl && (m = *mp = m_pullup(m, hl)) == nullptr)
		return false;
	uint8_t *ip = mtod<uint8_t *>(m);
	ip[10] = ip[11] = 0;
	in_cksum_state st{};
	in_cksum_add(&st, ip, hl);
	uint16_t sum = in_cksum_finish(&st);
	memcpy(ip + 10, &sum, 2);
	return true;
}

} // namespace

// The unit's families keep no engine state word in this kernel: only the
// master outside an upgrade window passes.
bool
if_pfe_ttp_unit_passes(const ifl *, bool lcc_master_mc, bool master, bool upgrading)
{
	return !lcc_master_mc && (master || !upgrading);
}

bool
if_pfe_ttp_shed(uint8_t prio, uint32_t free_clusters, uint32_t low, uint32_t medium)
{
	if (free_clusters >= low)
		return false;
	if (prio == 4 || prio == 5)
		return false;
	if (prio == 3)
		return free_clusters < medium;
	return true;
}

void
if_pfe_ttp_input(mbuf *m)
{
	if (!vlx_cap_p->ttp_owner && !issu_window()) {
		m_freem(m);
		return;
	}
	int total = m_pkthdr(m).len;
	if (total < 1 || m->len < 1) {
		drop(m, TTPS_IN_NOMEM);
		return;
	}
	const int tnphl = tnp_hdrlen_of(uint8_t(m->data[0]));
	const int hl = tnphl + int(TTP_HDRLEN);
	if (total < hl) {
		drop(m, TTPS_IN_NOMEM);
		return;
	}
	if (m->len < hl && (m = m_pullup(m, hl)) == nullptr) {
		if_pfe_ttp_stats[TTPS_IN_NOMEM]++;
		return;
	}
	const uint8_t *tnp = mtod<const uint8_t *>(m);
	const uint32_t src = tnphl == 16 ? be32_get(tnp + 12) : tnp[7];
	// Anyone on the internal segment can send TTP: only an engine peer's
	// packets are taken, and only for units of the devices it holds.
	int local = 0;
	pfe_peer *sender = pfe_peer_get_remote_peer(src, &local);
	if (!if_pfe_state_active(sender)) {
		drop(m, TTPS_IN_NOT_PEER);
		return;
	}
	const uint8_t *th = tnp + tnphl;
	const uint8_t type = th[0], prio = th[1];
	uint8_t proto = th[2];
	const uint32_t ifl_index = be32_get(th + 4);
	const uint32_t ttp_len = be16_get(th + 8);
	const uint32_t hint = be32_get(th + 16);
	if (hint & TTP_HINT_DEBUG) {
		kern_log(LOG_DEBUG, "if_pfe_ttp_input: type %d pri %d proto %d length %d hint 0x%x\n",
		    type, prio, proto, int(ttp_len), hint);
		kern_log(LOG_DEBUG, "if_pfe_ttp_input: input ifl %d nh_destmask 0x%x nh_index %d\n",
		    int(ifl_index), be16_get(th + 10), int(be32_get(th + 12)));
	}
	uint32_t in_use = mbstat.m_mclusts;
	uint32_t limit = nmbclusters > 0 ? uint32_t(nmbclusters) : 0;
	if (if_pfe_ttp_shed(prio, limit > in_use ? limit - in_use : 0, m_ncl_sys_thresh_low,
	    m_ncl_sys_thresh_medium)) {
		drop(m, TTPS_IN_NOMEM);
		return;
	}
	// The TTP length covers what follows the header: more than that is
	// trimmed, less is a lie.
	if (ttp_len > uint32_t(total - hl)) {
		drop(m, TTPS_IN_NOMEM);
		return;
	}
	// (TNP input has counted the packet already.)
	m_adj(m, hl);
	if (uint32_t(m_pkthdr(m).len) > ttp_len)
		m_adj(m, int(ttp_len) - m_pkthdr(m).len);
	if (!take_pfe_tag(&m)) {
		if_pfe_ttp_stats[TTPS_IN_NOMEM]++;
		return;
	}
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr || l->ifl_ifd == nullptr) {
		drop(m, TTPS_IN_NO_IFL);
		return;
	}
	if (!pfe_peer_holds_ifd(sender, l->ifl_ifd) &&
	    !(if_pfe_ttp_bundle_held != nullptr && if_pfe_ttp_bundle_held(sender, l->ifl_ifd))) {
		drop(m, TTPS_IN_NOT_HELD);
		return;
	}
	if (!if_pfe_ttp_unit_passes(l, vlx_cap_p->is_lcc_master_mc != 0,
	    vlx_cap_p->is_master != 0, issu_window())) {
		drop(m, TTPS_IN_BACKUP);
		return;
	}
	m_pkthdr(m).rcv_ifl_index = ifl_index;
	m_pkthdr(m).rcv_nh_index = null_nh_idx;
	// What a layer-2 unit of an IRB unit's bridge domain received is the
	// IRB unit's, the layer-2 unit kept on the packet; VPLS stays bridged.
	ifl *irb;
	if (type == TTP_TYPE_RX_L3 && proto != TTP_PROTO_VPLS &&
	    irb_store_underlying_ifl(l, m, &irb)) {
		l = irb;
		m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	}
	ifd *d = l->ifl_ifd;
	ifd *tapdev = nullptr;
	if (type == TTP_TYPE_RX_TAP) {
		if_pfe_ttp_stats[TTPS_IN_TAP]++;
		tapdev = ifd_find("tap", 3);
	}
	if (l->ifl_bpf != nullptr || d->ifd_bpf != nullptr ||
	    (tapdev != nullptr && tapdev->ifd_bpf != nullptr)) {
		if (type == TTP_TYPE_RX_L3 || type == TTP_TYPE_RX_TAP) {
			if (l->ifl_bpf != nullptr || d->ifd_bpf != nullptr)
				tap_with_proto(l->ifl_bpf != nullptr ? l : nullptr, d, m, proto, 3);
			if (tapdev != nullptr && tapdev->ifd_bpf != nullptr)
				tap_with_proto(nullptr, tapdev, m, proto, 7);
		} else if (l->ifl_bpf != nullptr) {
			bpf_iflmtap(l, m, 3);
		} else if (d->ifd_bpf != nullptr) {
			bpf_ifdmtap(d, m, 3);
		}
	}
	if (type == TTP_TYPE_RX_TAP) {
		if (if_pfe_ttp_tap_input != nullptr)
			if_pfe_ttp_tap_input(proto, m);
		else
			m_freem(m);
		return;
	}
	if ((d->ifd_ifflags & IFF_RECV_OFF) != 0 || (l->ifl_flags & IFF_RECV_OFF) != 0) {
		m_freem(m);
		return;
	}
	if (type == TTP_TYPE_RX_DEVICE) {
		// The device's input method is the one its link layer set at
		// attach (Ethernet: ether_input), the same its own port's
		// driver would hand the frame to.
		if (d->ifd_input != nullptr) {
			if_pfe_ttp_stats[TTPS_IN_DEVICE]++;
			(void)d->ifd_input(d, m);
			return;
		}
		// (GRE's layer-2 input is not in this kernel.)
		m_freem(m);
		return;
	}
	if (type != TTP_TYPE_RX_L3) {
		drop(m, TTPS_IN_BADTYPE);
		return;
	}
	if ((hint & TTP_HINT_LOCAL) != 0) {
		if (!add_tag(m, MTAG_LOCAL, nullptr, 0)) {
			drop(m, TTPS_IN_NOMEM);
			return;
		}
		if_pfe_ttp_stats[TTPS_IN_LOCAL]++;
	}
	int counter = ttp_proto_counter(proto);
	switch (proto) {
	case 2:
		if (!ipv4_fix_checksum(&m)) {
			drop(m, TTPS_IN_NOMEM);
			return;
		}
		if (ttp_protobug != 0) {
			uint8_t ipp = 0;
			m_copydata(m, 9, 1, &ipp);
			if (ipp == ttp_protobug)
				kern_log(LOG_WARNING, "TTP IPv4 proto %d length %u from %s ifl %u\n", ipp,
				    unsigned(m_pkthdr(m).len), d->ifd_name, ifl_index);
		}
		break;
	case 3:
	case 4:
	case 5:
		(void)add_tag(m, MTAG_TNP_SRC, &src, 4);
		counter = ttp_proto_counter(5);
		proto = 5;
		break;
	case 6:
	case 10:
	case 27:
		break;
	default:
		if_pfe_ttp_stats[counter]++;
		kern_log(LOG_WARNING, "TNP tunnel for proto %u not supported\n", proto);
		m_freem(m);
		return;
	}
	if_pfe_ttp_stats[counter]++;
	ttp_proto_input_t in = if_pfe_ttp_proto_input[proto];
	if (in != nullptr)
		in(m);
	else
		m_freem(m);
}

void
if_pfe_ttp_attach()
{
	if (if_pfe_ttp_proto_input[2] == nullptr)
		if_pfe_ttp_proto_input[2] = ip_recv_input;
	// Labelled packets, with the engine's receive tag (type 44) attached.
	if (if_pfe_ttp_proto_input[5] == nullptr)
		if_pfe_ttp_proto_input[5] = tag_recv_input;
	tnp_ttp_input_hook = if_pfe_ttp_input;
}

namespace {
void if_pfe_ttp_attach_sysinit(void *) { if_pfe_ttp_attach(); }
} // namespace
SYSINIT(if_pfe_ttp, SI_SUB_CONFIGURE, SI_ORDER_ANY, if_pfe_ttp_attach_sysinit, nullptr);

} // namespace kernel
