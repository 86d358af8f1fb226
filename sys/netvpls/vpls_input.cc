// One frame of the VPLS input queue: checked as the outside input it is,
// offered to the instance's IPv4 side, its source learnt and the frame
// handed to the IRB unit when it is for it, bridged to the unit its
// destination was learnt on, or flooded to every
// other unit of the instance when the destination is unknown.

#include "netvpls/vpls_bridge.h"

#include "net/ether/ethernet.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/rts_log_limit.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int DMAC_OFF = 0;
constexpr int SMAC_OFF = 6;
constexpr int TYPE_OFF = 12;
constexpr int INNER_TYPE_OFF = 16;
constexpr int DOUBLE_TYPE_OFF = 20;
constexpr int DOUBLE_TAGGED_HDR = 22;
constexpr int VPLS_KEY_LEN = 8;	// two zero bytes, the MAC

// Any host behind a customer edge can send to unknown destinations as
// fast as it likes: their notice is rate-limited so it cannot flood the log.
rts_log_limit no_dest_log;

void
drop(mbuf *m, uint64_t &counter)
{
	counter++;
	m_freem(m);
}

// A station's address: neither a group address (the broadcast one
// included) nor all zeros.
bool
station_mac(const uint8_t *mac)
{
	static const uint8_t zero[ETHER_ADDR_LEN] = {};
	return !(mac[0] & 0x01) && memcmp(mac, zero, ETHER_ADDR_LEN) != 0;
}

void
mac_key(uint8_t key[VPLS_KEY_LEN], const uint8_t *mac)
{
	key[0] = key[1] = 0;
	memcpy(key + 2, mac, ETHER_ADDR_LEN);
}

bool
is_ip(uint16_t type)
{
	return type == ETHERTYPE_IP || type == ETHERTYPE_IPV6;
}

const char *
device_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "---";
}

void
learn_source(const ifl *rcv, const uint8_t *smac)
{
	uint8_t key[VPLS_KEY_LEN];
	mac_key(key, smac);
	const vpls_learn_req rq = {rcv->ifl_index, VPLS_KEY_LEN, key};
	// Frames learn without a route of their own: the learning code puts
	// the address's route on the receiving unit, also when it moved. A
	// frame from an address known there already is the ordinary case.
	int error = vpls_learn_l2addr(nullptr, &rq, nullptr);
	if (error != 0 && error != EEXIST && rts_log_allowed(&vpls_learn_refused_log))
		kern_log(LOG_ERR, "vpls_learn_l2addr returned %d\n", error);
}

// The unit a learnt destination's frames leave by: the unit of its next
// hop's family, but for an address behind a VE. That one's route goes by
// the VE's interface next hop, which pushes the pseudowire's label on a
// core port: the core port's unit takes no customer frame, the VE's does.
ifl *
destination_unit(const rt *r)
{
	rnh *nh = r->rt_nh;
	if (nh == nullptr || nh->rnh_type == RNH_DISCARD)
		return nullptr;
	ifl *owner = ifl_by_index(r->rt_ifindex);
	rnh *ve_nh = nullptr;
	if (vpls_ifl_is_ve(owner) && vpls_iff_get_interface_nh(owner->ifl_index, nullptr,
	    &ve_nh) == 0 && ve_nh == nh)
		return owner;
	return nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

bool
instance_unit(const vrtb *t, const ifl *l)
{
	const iff *f = vpls_ifl_family(l);
	return f != nullptr && f->iff_rtbindex == t->vrtb_rtb.rtb_index;
}

// A unit the instance keeps no record of is taken as facing a customer.
bool
ce_facing(const ifl *l)
{
	const vpls_iff_aux *aux = vpls_iff_aux_get(l->ifl_index);
	return aux == nullptr || aux->viff_ce_facing;
}

void
bridge(vrtb *t, ifl *rcv, mbuf *m)
{
	// Split horizon: the core units form a full mesh, so a frame from one
	// of them goes to customer-facing units only; sent on to the other
	// core units, a broadcast would loop for good.
	const bool from_core = !ce_facing(rcv);
	uint8_t key[VPLS_KEY_LEN];
	mac_key(key, mtod<const uint8_t *>(m) + DMAC_OFF);
	rt *r = vpls_l2addr_route(&t->vrtb_rtb, VPLS_KEY_LEN, key);
	if (r == nullptr) {
		if (rts_log_allowed(&no_dest_log))
			kern_log(LOG_NOTICE, "%s: no dest route entry found\n", device_name(rcv));
		(void)vpls_walk_rt_inst_ifls(t->vrtb_rtb.rtb_index,
		    from_core ? VPLS_WALK_CE : VPLS_WALK_CE | VPLS_WALK_OTHERS, bridge_broadcast, m);
		m_freem(m);
		return;
	}
	ifl *out = destination_unit(r);
	// A frame never goes back out of the unit it came in on, nor out of
	// a unit that is not the instance's, nor from core to core.
	if (out == nullptr || out == rcv || !instance_unit(t, out) ||
	    (from_core && !ce_facing(out)))
		return drop(m, vpls_stat.vs_bridge_drop);
	(void)bridge_ifl_send(out, m);
}

} // namespace

void
vpls_frame_input(mbuf *m)
{
	vpls_stat.vs_queued++;
	if (!(m->flags & M_PKTHDR) || m_pkthdr(m).len < VPLS_FRAME_MIN)
		return drop(m, vpls_stat.vs_short);
	if (m->len < VPLS_FRAME_MIN && (m = m_pullup(m, VPLS_FRAME_MIN)) == nullptr) {
		vpls_stat.vs_short++;
		return;
	}
	const uint8_t *p = mtod<const uint8_t *>(m);
	const uint16_t outer = be16_get(p + TYPE_OFF);
	const uint16_t type = outer == ETHERTYPE_VLAN ? be16_get(p + INNER_TYPE_OFF) : outer;
	ifl *rcv = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	iff *f = vpls_ifl_family(rcv);
	if (f == nullptr)
		return drop(m, vpls_stat.vs_no_iff);
	vrtb *t = vrtb_find(f->iff_rtbindex);
	if (t == nullptr)
		return drop(m, vpls_stat.vs_no_rtb);
	if (!station_mac(p + SMAC_OFF))
		return drop(m, vpls_stat.vs_bad_smac);
	if (type == ETHERTYPE_VPLS_PUNT)
		return drop(m, vpls_stat.vs_bridge_drop);
	if (is_ip(type)) {
		if (vpls_l3_intercept(type, m, 0) != 0)
			return;
	} else if (outer == ETHERTYPE_VLAN && type == ETHERTYPE_VLAN &&
	    m_pkthdr(m).len >= DOUBLE_TAGGED_HDR) {
		// Two tags: the type follows the second.
		if (m->len < DOUBLE_TAGGED_HDR && (m = m_pullup(m, DOUBLE_TAGGED_HDR)) == nullptr) {
			vpls_stat.vs_short++;
			return;
		}
		const uint16_t inner = be16_get(mtod<const uint8_t *>(m) + DOUBLE_TYPE_OFF);
		if (is_ip(inner) && vpls_l3_intercept(inner, m, 1) != 0)
			return;
	}
	p = mtod<const uint8_t *>(m);
	if (!if_pfe_platform_supports_hw_learning())
		learn_source(rcv, p + SMAC_OFF);
	if (if_pfe_platform_supports_hw_bridging()) {
		m_freem(m);
		return;
	}
	if (vpls_irb_input(t, rcv, m) != 0)
		return;
	bridge(t, rcv, m);
}

} // namespace kernel
