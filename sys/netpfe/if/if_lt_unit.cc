// lt units as the routing socket configures them: the peer unit from the
// info block, the encapsulation data checked and kept, tunnel cookies,
// the pairing with the peer, and what a replica is told of the unit.

#include "netpfe/if/if_lt.h"

#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// Configures lt units and passes on the frames they receive. lt_iflconfig sends each request by op
// to unit_add, unit_change or unit_delete; the first two read the MTU record and the info block,
// which names the peer unit, and lt_ifl_peer_update joins (1), refreshes (2) or parts (3) the
// pair. lt_iflinfo writes the peer unit and MAC offset into slots 7 and 8, the slots a replica
// reads back through replica_store. lt_input picks the receive routine by the unit's
// encapsulation.
int (*lt_fr_input)(ifd *d, mbuf *m);

namespace {

constexpr uint32_t IFL_FLAGS = 0x191cac86, IFL_FLAGS_REPLICA = 0x197cbc8f;
// Each of these is the exact complement of the IFL_FLAGS value for the same role, so unit_change
// takes every flag bit from either the request or the unit. A bit moved in one constant must be
// moved in the other.
constexpr uint32_t KERN_BITS = 0xe6e35379, KERN_BITS_REPLICA = 0xe6834370;

// The unit's MTU-and-encapsulation record: {u32 MTU, u8 link kind, u8
// encapsulation}.
struct mtu_rec {
	uint32_t mtu;
	uint8_t linkkind;
	uint8_t encaps;
};

bool
mtu_rec_of(const ifl_msg *msg, mtu_rec *out)
{
	ifl_link_params p;
	// lp_type2 is the last of the three values needed, so a record that stops before it is
	// refused.
	if (ifl_link_params_get(msg, &p) < IFL_LP_TYPE2 + 1)
		return false;
	out->mtu = p.lp_mtu;
	out->linkkind = p.lp_type1;
	out->encaps = p.lp_type2;
	return true;
}

// True only when the request decodes and carries a TLV. info then points at the TLV's own bytes,
// so it must not outlive them.
bool
info_of(const ifl_msg *msg, if_pfe_ifl_config_req *r, if_info *info)
{
	if (if_pfe_ifl_config_req_decode(msg, r) != 0 || !r->has_tlv)
		return false;
	*info = {const_cast<uint8_t *>(r->tlv.tb_data), r->tlv.tb_len, IFINFO_TLVS};
	return true;
}

// What a replica reads of the master's unit info: the peer unit (slot 7)
// and the master's MAC offset (slot 8).
struct replica_unit {
	bool has_peer;
	uint32_t peer;
	uint16_t mac_offset;
};

void
replica_store(uint32_t kind, uint32_t slot, uint32_t value, void *array, uint32_t)
{
	auto *r = static_cast<replica_unit *>(array);
	if (kind != 4)
		return;
	if (slot == 7) {
		r->has_peer = true;
		r->peer = value;
	} else if (slot == 8) {
		// Clamped before it is narrowed to 16 bits; a plain cast would turn 65537 into the offset
		// 1.
		r->mac_offset = value > LT_NO_MAC_OFFSET ? LT_NO_MAC_OFFSET : uint16_t(value);
	}
}

// The peer unit (and on a replica the master's MAC offset): 0 or 22.
int
peer_of_request(const if_info *info, uint32_t *peer, uint16_t *master_offset)
{
	// Here master_offset keeps what the caller put in it: none for a new unit, the present value
	// for a change.
	if (!lt_replica())
		return lt_ifl_ifinfo_process(info, peer);
	replica_unit r = {false, 0, LT_NO_MAC_OFFSET};
	if (int e = if_process_obj_index(info, replica_store, &r, sizeof r))
		return e;
	// The peer's slot is required, while a missing MAC offset just stays at LT_NO_MAC_OFFSET.
	if (!r.has_peer)
		return EINVAL;
	*peer = r.peer;
	*master_offset = r.mac_offset;
	return 0;
}

bool
ccc_like(uint8_t e)
{
	return e == LT_ENC_FR_CCC || e == LT_ENC_FR_TCC || e == LT_ENC_FR_TCC2 ||
	    lt_encaps_is_instance(e);
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	mtu_rec mr;
	if_pfe_ifl_config_req r;
	if_info info;
	// The checks down to the peer's come before the allocation, so their returns have nothing to
	// undo.
	if (!info_of(msg, &r, &info) || !mtu_rec_of(msg, &mr))
		return EINVAL;
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EEXIST;
	if (!lt_encaps_known(mr.encaps))
		return EINVAL;
	const bool rep = lt_replica();
	uint32_t peer;
	uint16_t master_offset = LT_NO_MAC_OFFSET;
	if (int e = peer_of_request(&info, &peer, &master_offset))
		return e;
	if (peer == msg->iflm_unit)
		return EINVAL;	// a unit cannot be its own peer
	auto *u = static_cast<lt_ifl *>(malloc(sizeof(lt_ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	ifl *l = lt_base(u);
	l->ifl_unit = msg->iflm_unit;
	l->ifl_ifd = d;
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	l->ifl_lrid = msg->iflm_lr_index;
	l->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	l->ifl_encaps = mr.encaps;
	l->ifl_linkkind = mr.linkkind;
	l->ifl_flags = msg->iflm_flags & (rep ? IFL_FLAGS_REPLICA : IFL_FLAGS);
	if (lt_encaps_is_fr(mr.encaps))
		l->ifl_flags |= LT_IFL_FR;
	u->lt_mac_offset = LT_NO_MAC_OFFSET;
	u->lt_master_mac_offset = master_offset;
	u->lt_peer_unit = peer;
	u->lt_second_tag_attr = d->ifd_type == 108 ? 1024 : 0;
	uint32_t change = 0;
	// A new unit has no earlier encapsulation data, so zeros are passed as the old data where
	// unit_change passes the unit's own.
	const uint8_t none[LT_ENCAPS_DATA_MAX] = {};
	int e = lt_ifl_link_encaps_update(mr.encaps, msg->iflm_lladdr, msg->iflm_lladdr_len, true,
	    false, none, u->lt_encaps_data, &change);
	if (e != 0) {
		free(u, M_IFLOGICAL);
		return e;
	}
	// The first byte gives the record's size and so tells a VLAN record. ifl_vlan_cfg points into
	// the unit itself and must not be used after the unit is freed.
	if (u->lt_encaps_data[0] == sizeof(lt_vlan_encaps))
		l->ifl_vlan_cfg = u->lt_encaps_data;
	u->lt_cfg_mtu = mr.mtu != 0 ? mr.mtu : lt_dev_of(d)->lt_mtu;
	if_tunnel_cookie *c = &u->t.cookie;
	c->tc_owner = l;
	c->tc_link = IFT_LINK_LT;
	c->tc_base = d->ifd_type == 108 ? 1024 : 0;
	// A replica sets its cookies from the info before if_tunnel_cookie_get runs below; the other
	// side marks the unit as master instead.
	if (rep)
		(void)if_tunnel_set_cookies_from_info(l, nullptr, 0);
	else
		l->ifl_flags |= LT_IFL_MASTER;
	if ((e = if_tunnel_cookie_get(c)) != 0) {
		free(u, M_IFLOGICAL);
		return e > 0 ? e : ENOMEM;
	}
	// From here each failure undoes the finished steps in reverse: pairing, attach, cookie,
	// memory.
	if ((e = ifl_attach(d, l, msg->iflm_index.iflx_index)) != 0) {
		if_tunnel_cookie_free(c);
		free(u, M_IFLOGICAL);
		return e > 0 ? e : ENOMEM;
	}
	lt_ifl_peer_update(u, 1);
	(void)lt_set_mtu(u, u->lt_cfg_mtu);
	if ((e = if_pfe_iflconfig_tlv(d, l, &r.tlv)) != 0) {
		lt_ifl_peer_update(u, 3);
		ifl_detach(l);
		if_tunnel_cookie_free(c);
		free(u, M_IFLOGICAL);
		return e > 0 ? e : ENOMEM;
	}
	// Drops the changes noted during setup; the first unit_change would otherwise report them as
	// its own.
	u->lt_change = 0;
	*out = l;
	return 0;
}

int
unit_change(ifd *d, lt_ifl *u, const ifl_msg *msg)
{
	ifl *l = lt_base(u);
	const bool rep = lt_replica();
	mtu_rec mr;
	// Without the record the request counts as MTU 0, which further down keeps the configured MTU.
	if (!mtu_rec_of(msg, &mr))
		mr = {0, l->ifl_linkkind, l->ifl_encaps};
	if (rep && ccc_like(l->ifl_encaps))
		lt_ifl_ccc_status_change(u, (msg->iflm_flags & LT_IFL_CCC_DOWN) != 0);
	if_pfe_ifl_config_req r;
	if_info info;
	const bool has_info = info_of(msg, &r, &info);
	if (has_info) {
		uint32_t peer;
		uint16_t master_offset = u->lt_master_mac_offset;
		if (int e = peer_of_request(&info, &peer, &master_offset))
			return e;
		if (peer == l->ifl_unit)
			return EINVAL;
		u->lt_master_mac_offset = master_offset;
		if (peer != u->lt_peer_unit) {
			// The parting must run while lt_peer_unit still names the old peer; the join after it
			// works from the new one.
			lt_ifl_peer_update(u, 3);
			u->lt_peer_unit = peer;
			lt_ifl_peer_update(u, 1);
		}
	}
	uint32_t bits = 0;
	uint8_t keep[LT_ENCAPS_DATA_MAX];
	// The result goes into keep first, so a refused request leaves the unit's encapsulation data
	// as it was.
	if (int e = lt_ifl_link_encaps_update(l->ifl_encaps, msg->iflm_lladdr, msg->iflm_lladdr_len,
	    false, l->ifl_families != nullptr, u->lt_encaps_data, keep, &bits))
		return e;
	memcpy(u->lt_encaps_data, keep, sizeof keep);
	l->ifl_vlan_cfg = u->lt_encaps_data[0] == sizeof(lt_vlan_encaps) ? u->lt_encaps_data : nullptr;
	const uint32_t mtu = mr.mtu != 0 ? mr.mtu : u->lt_cfg_mtu;
	// Both the configured and the working MTU are compared, so a unit whose working MTU has moved
	// away from the configured one is set again.
	if (mtu != u->lt_cfg_mtu || mtu != l->ifl_mtu) {
		u->lt_cfg_mtu = mtu;
		bits |= lt_set_mtu(u, mtu);
	}
	const uint32_t mask = rep ? IFL_FLAGS_REPLICA : IFL_FLAGS;
	const uint32_t kern = rep ? KERN_BITS_REPLICA : KERN_BITS;
	// Bit 0x1, for example, is outside IFL_FLAGS and keeps the unit's value on a master, but a
	// replica takes it from the request.
	const uint32_t flags = (msg->iflm_flags & mask) | (l->ifl_flags & kern);
	if (flags != l->ifl_flags) {
		l->ifl_flags = flags;
		bits |= 0x1;
		lt_ifl_peer_update(u, 2);
	}
	// An SNMP index of zero leaves the present one alone, whereas a bandwidth of zero below goes
	// back to the device's speed.
	if (msg->iflm_snmp_index.iflx_index != 0 && msg->iflm_snmp_index.iflx_index != l->ifl_snmp) {
		l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
		bits |= 0x20;
	}
	const uint64_t bw = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	if (bw != l->ifl_bandwidth) {
		l->ifl_bandwidth = bw;
		bits |= 0x40;
	}
	// Adds the changes noted in lt_change and clears them, so that each is reported once.
	bits |= u->lt_change;
	u->lt_change = 0;
	if (bits != 0)
		ifl_change(l, bits);
	if (has_info)
		return if_pfe_iflconfig_tlv(d, l, &r.tlv);
	return 0;
}

void
unit_delete(lt_ifl *u)
{
	ifl *l = lt_base(u);
	// The unit parts from its peer while still attached, and the cookie is released before the
	// free because it lies inside the unit's memory.
	lt_ifl_peer_update(u, 3);
	if_tunnel_cookie_free(&u->t.cookie);
	l->ifl_vlan_cfg = nullptr;
	ifl_detach(l);
	free(u, M_IFLOGICAL);
}

} // namespace

int
lt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		if (d == nullptr || msg == nullptr || out == nullptr)
			return EINVAL;
		return unit_add(d, msg, out);
	case 2:
		if (d == nullptr || l == nullptr || msg == nullptr)
			return EINVAL;
		return unit_change(d, lt_of(l), msg);
	case 3:
		if (l == nullptr)
			return EINVAL;
		unit_delete(lt_of(l));
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
lt_iflinfo(ifl *l, void *buf, int)
{
	if (l == nullptr)
		return 0;
	lt_ifl *u = lt_of(l);
	if_obj_entry e[4];
	// Up to two entries are added after the tunnel's own, so those may fill at most two of the
	// four places.
	uint32_t n = if_tunnel_iflinfo(1, l, reinterpret_cast<uint8_t *>(e), 0);
	e[n++] = {4, 7, u->lt_peer_unit};
	if (lt_encaps_is_p2p_ether(l->ifl_encaps))
		e[n++] = {4, 8, u->lt_mac_offset};
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	return int(if_info_obj_index(buf != nullptr ? &area : nullptr, n, e, 0));
}

int
lt_input(ifd *d, mbuf *m)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	// A frame whose unit is gone or belongs to another device is dropped.
	if (l == nullptr || l->ifl_ifd != d) {
		m_freem(m);
		return ENETDOWN;
	}
	if (lt_encaps_is_fr(l->ifl_encaps) && lt_fr_input != nullptr)
		return lt_fr_input(d, m);
	if (lt_encaps_is_ether(l->ifl_encaps))
		return ether_input(d, m);
	// Frames of units that are neither kind end here, and so do frame-relay frames while
	// lt_fr_input is null.
	m_freem(m);
	return EOPNOTSUPP;
}

} // namespace kernel
