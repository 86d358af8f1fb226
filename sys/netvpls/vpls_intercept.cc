// The L3 intercept of integrated routing and bridging: an IPv4 frame of
// an instance whose table index also names an IPv4 table is classified
// by IPv4 input as if received on that table's local unit; what the
// classification finds decides whether the frame is routed (a hold or
// resolve next hop takes it), handed to the VPLS sockets, or bridged.

#include "netvpls/vpls_bridge.h"

#include "net/ether/ethernet.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/ip/ip_var.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int SINGLE_TAGGED_HDR = 18;
constexpr int DOUBLE_TAGGED_HDR = 22;
constexpr int SMAC_OFF = 6;
constexpr int OUTER_TCI_OFF = 14;
constexpr int INNER_TCI_OFF = 18;
constexpr uint32_t VPLS_KIND_INTERCEPT = 2;
// The router-alert mark of the option summary IPv4 input reports.
constexpr uint32_t IN_OPT_ROUTER_ALERT = uint32_t(M_IPOPT_RA) >> M_IPOPT_SHIFT;

int
l2_header_len(const uint8_t *p, int double_tagged)
{
	if (double_tagged)
		return DOUBLE_TAGGED_HDR;
	return be16_get(p + 12) == ETHERTYPE_VLAN ? SINGLE_TAGGED_HDR : ETHER_HDR_LEN;
}

// The receiving unit, the VLAN control field(s) and the source MAC.
bool
attach_l2_info(mbuf *m, const uint8_t *p, int hdr)
{
	m_tag *tag = m_tag_alloc(0, VPLS_L2_INFO_TAG, sizeof(vpls_l2_info_tag), M_NOWAIT);
	if (tag == nullptr)
		return false;
	vpls_l2_info_tag info = {};
	info.rcv_ifl_index = m_pkthdr(m).rcv_ifl_index;
	info.one = 1;
	int at = 2;
	if (hdr == DOUBLE_TAGGED_HDR) {
		memcpy(info.l2, p + OUTER_TCI_OFF, 2);
		memcpy(info.l2 + 2, p + INNER_TCI_OFF, 2);
		at = 4;
	} else if (hdr == SINGLE_TAGGED_HDR) {
		memcpy(info.l2, p + OUTER_TCI_OFF, 2);
	}
	memcpy(info.l2 + at, p + SMAC_OFF, ETHER_ADDR_LEN);
	info.l2_len = uint16_t(at + ETHER_ADDR_LEN);
	memcpy(tag + 1, &info, sizeof(info));
	m_tag_prepend(m, tag);
	return true;
}

bool
snooping_takes(const rnh *nh, uint32_t options)
{
	return (options & IN_OPT_ROUTER_ALERT) || nh->rnh_type == RNH_LOCAL ||
	    nh->rnh_type == RNH_RECEIVE || nh->rnh_type == RNH_MCAST;
}

} // namespace

int
vpls_l3_intercept(uint16_t type, mbuf *m, int double_tagged)
{
	if (type != ETHERTYPE_IP || m->len < ETHER_HDR_LEN)
		return 0;
	const uint8_t *p = mtod<const uint8_t *>(m);
	const int hdr = l2_header_len(p, double_tagged);
	if (m->len < hdr || m_pkthdr(m).len <= hdr)
		return 0;
	iff *f = vpls_ifl_family(ifl_by_index(m_pkthdr(m).rcv_ifl_index));
	vrtb *t = f != nullptr ? vrtb_find(f->iff_rtbindex) : nullptr;
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return 0;
	}
	const uint16_t index = t->vrtb_rtb.rtb_index;
	if (rt_table_find(AF_INET, index) == nullptr) {
		vpls_stat.vs_l3_no_inet++;
		return 0;
	}
	ifl *local = iflocal_find(index);
	if (local == nullptr || t->vrtb_rtb.rtb_nh_local == nullptr) {
		vpls_stat.vs_l3_no_local++;
		return 0;
	}
	if (!attach_l2_info(m, p, hdr))
		return 0;
	// A deep copy: IPv4 input may rewrite what it reads.
	mbuf *copy = m_dup(m, M_NOWAIT);
	if (copy == nullptr)
		return 0;
	m_pkthdr(copy).rcv_ifl_index = local->ifl_index;
	m_adj(copy, hdr);
	in_lookup_key key = {};
	rnh *nh = nullptr;
	uint32_t options = 0;
	ip_recv_input_work(copy, 1, &key, &nh, &options);
	if (nh == nullptr)
		return 0;	// IPv4 input refused the packet: it is bridged only
	const bool mcast = (key.ilk_dst[0] & 0xf0) == 0xe0;
	bool passed = false;
	if (mcast) {
		passed = snooping_takes(nh, options);
		(passed ? vpls_stat.vs_mcast_snooped : vpls_stat.vs_mcast_not)++;
	}
	if ((nh->rnh_type == RNH_HOLD || nh->rnh_type == RNH_RESOLVE) &&
	    !(options & IN_OPT_ROUTER_ALERT) && nh->rnh_output != nullptr) {
		m_adj(m, hdr);
		rnh_ref(nh);
		(void)nh->rnh_output(nh, m, 1);
		rnh_unref(nh);
		return 1;
	}
	if (mcast && !passed)
		return 0;
	if (vpls_proto_input(m, VPLS_KIND_INTERCEPT, reinterpret_cast<const uint8_t *>(&key)) != 0)
		return 1;
	vpls_stat.vs_intercept_untaken++;
	return 0;
}

} // namespace kernel
