// Logical units of an Ethernet device as the routing socket configures
// them. An untagged device has one unit, unit 0, which takes every frame;
// VLAN units carry a VLAN configuration record (the unit message's
// link-level record, the VLAN part from its byte 12) and are registered
// in the device's VLAN-id tree, which also holds their counters.

#include "net/ether/if_ether.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_link_params.h"
#include "net/ether/if_llc2.h"
#include "net/if_pointchange.h"
#include "net/if_wan_media.h"
#include "net/net_request.h"
#include "net/route/radix.h"
#include "idl/ifl_idl.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t ETHER_IFL_FLAGS = 0x191CACD6;
constexpr uint32_t ETHER_IFL_FLAGS_REPLICATED = 0x197CBCDF;
constexpr size_t ETHER_IFL_STATS_LEN = 140;
constexpr uint8_t ETHER_IFL_ENCAPS = 14;	// plain Ethernet
constexpr int ETHER_EBUSY_UNIT = 56;		// the unit still has families
constexpr uint32_t ETHER_CTL_UNIT = 32767;

// Port types that take two VLAN tags, and those that take a native VLAN.
constexpr uint16_t two_tag_ports[] = {50, 77, 81, 82, 83, 84, 88, 89, 90, 99, 100, 101};
constexpr uint16_t native_vlan_ports[] = {77, 81, 82, 83, 84, 88, 89, 90, 99};

template <typename T, size_t N>
bool
listed(const T (&list)[N], T v)
{
	for (T t : list)
		if (t == v)
			return true;
	return false;
}

uint32_t
ether_ifl_mask()
{
	return vlx_cap_p->is_state_replica ? ETHER_IFL_FLAGS_REPLICATED : ETHER_IFL_FLAGS;
}

void
ether_ifl_free(ifl *l)
{
	// A VLAN unit's counters live in its tree node, gone with it.
	if (l->ifl_counters != nullptr && l->ifl_vlan_cfg == nullptr)
		free(l->ifl_counters, M_IFSTAT);
	if (l->ifl_kflags & IFLKF_LLC2)
		free_llc2_ifl(l);
	else
		free(l, M_IFLOGICAL);
}

// The request's VLAN configuration record, or null when it carries none:
// a record long enough for the VLAN part whose length byte fits inside
// what was received.
const uint8_t *
vlan_record(const ifl_msg *msg)
{
	const uint8_t *r = msg->iflm_lladdr;
	if (r == nullptr || msg->iflm_lladdr_len < uint32_t(ETHER_VLAN_CFG_MINLEN))
		return nullptr;
	if (r[0] < ETHER_VLAN_CFG_MINLEN || r[0] > msg->iflm_lladdr_len)
		return nullptr;
	return r;
}

const ether_vlan_part *
part_of(const uint8_t *rec)
{
	return reinterpret_cast<const ether_vlan_part *>(rec + ETHER_VLAN_PART_OFF);
}

// The checks of a VLAN record against the device, before anything is
// allocated: 0, EINVAL or EOPNOTSUPP.
int
vlan_check(const ifd *d, const ether_vlan_part *v)
{
	uint16_t tags = ether_vlan_be16(v->ev_tags);
	if (ether_vlan_be16(v->ev_outer) > ETHER_VLAN_MAX || tags > 2)
		return EINVAL;
	if (tags == 2 && ether_vlan_be16(v->ev_inner) > ETHER_VLAN_MAX)
		return EINVAL;
	if (tags > 1 && !listed(two_tag_ports, d->ifd_type)) {
		kern_log(LOG_WARNING,
		    "%s:%s (porttype %d) does not support vlan-tags outer <vlan-id> inner <vlan-id> option\n",
		    "ether_iflconfig", d->ifd_name, int(d->ifd_type));
		return EOPNOTSUPP;
	}
	if (ether_vlan_be16(v->ev_native) != 0 && !listed(native_vlan_ports, d->ifd_type)) {
		kern_log(LOG_WARNING, "%s:%s (porttype %d) does not support native-vlan-id option\n",
		    "ether_iflconfig", d->ifd_name, int(d->ifd_type));
		return EOPNOTSUPP;
	}
	return 0;
}

void
set_hdrlen(ether_ifd *e, const ifl *l, const ether_vlan_part *v)
{
	if (l->ifl_unit != ETHER_CTL_UNIT)
		e->ed_hdrlen = uint8_t(ETHER_HDR_LEN + 4 * ether_vlan_be16(v->ev_tags));
}

// The unit's MTU, link kind and bandwidth from its request: the MTU
// record's MTU (0: the device's), its link kind (0: plain), and the
// request's bandwidth (0: the device speed). A device of the fabric
// encapsulation makes fabric-member units.
constexpr uint8_t ETHER_KIND_PLAIN = 3, ETHER_KIND_VLAN = 13, ETHER_KIND_FABRIC = 48;
constexpr uint16_t ETHER_FABRIC_ENCAPS = 64;

void
set_mtu_kind(const ifd *d, ifl *l, const ifl_msg *msg)
{
	uint32_t mtu = 0;
	uint8_t kind = 0;
	ifl_link_params p;
	if (ifl_link_params_get(msg, &p) == IFL_LP_LEN) {
		mtu = p.lp_mtu;
		kind = p.lp_type1;
	}
	if (mtu == 0 && d->ifd_media_rec != nullptr)
		memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, 4);
	l->ifl_mtu = mtu;
	l->ifl_linkkind = d->ifd_encaps == ETHER_FABRIC_ENCAPS ? ETHER_KIND_FABRIC :
	    kind != 0 ? kind : ETHER_KIND_PLAIN;
	l->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
}

uint8_t
request_encaps(const ifl_msg *msg)
{
	ifl_link_params p;
	if (ifl_link_params_get(msg, &p) != IFL_LP_LEN)
		return ETHER_IFL_ENCAPS;
	return p.lp_type2 != 0 ? p.lp_type2 : ETHER_IFL_ENCAPS;
}

bool
same_vlan(const ether_vlan_part *a, const ether_vlan_part *b)
{
	return memcmp(a->ev_outer, b->ev_outer, 2) == 0 && memcmp(a->ev_inner, b->ev_inner, 2) == 0 &&
	    memcmp(a->ev_tags, b->ev_tags, 2) == 0;
}

int
ether_ifl_add(ifd *d, const ifl_msg *msg, ifl **new_ifl)
{
	ether_ifd *e = d->ifd_ether;
	const uint8_t *rec = vlan_record(msg);
	if (rec != nullptr) {
		if (int error = vlan_check(d, part_of(rec)); error != 0)
			return error;
	} else {
		if (d->ifd_units.root != nullptr)
			return EEXIST;
		if (msg->iflm_unit != 0)
			return EINVAL;
	}
	auto *n = (msg->iflm_flags & IFL_LLC2) ? create_llc2_ifl(d) :
	    static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->ifl_unit = msg->iflm_unit;
	n->ifl_flags = msg->iflm_flags & ether_ifl_mask();
	n->ifl_encaps = request_encaps(msg);
	set_mtu_kind(d, n, msg);
	if (int error = ifl_attach(d, n, msg->iflm_index.iflx_index); error != 0) {
		ether_ifl_free(n);
		return error;
	}
	if (rec != nullptr) {
		if (int error = ether_vid_add(n, rec, net_serving); error != 0) {
			ifl_detach(n);
			ether_ifl_free(n);
			return error;
		}
		set_hdrlen(e, n, part_of(rec));
		n->ifl_linkkind = d->ifd_encaps == ETHER_FABRIC_ENCAPS ? ETHER_KIND_FABRIC : ETHER_KIND_VLAN;
	} else {
		e->ed_hdrlen = ETHER_HDR_LEN;
	}
	if (n->ifl_counters == nullptr) {
		n->ifl_counters = malloc(ETHER_IFL_STATS_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
		if (n->ifl_counters == nullptr) {
			ifl_detach(n);
			ether_ifl_free(n);
			return ENOMEM;
		}
	}
	if (new_ifl != nullptr)
		*new_ifl = n;
	return 0;
}

// The unit's node keeps its key; its copy of the record is replaced.
int
ether_ifl_recopy(ifd *d, ifl *l, const uint8_t *rec)
{
	vlan_node *n = ether_vid_lookup(d, ether_vid_key(part_of(rec)));
	kassert(n != nullptr && n->vn_ifl == l);
	auto *copy = static_cast<uint8_t *>(malloc(rec[0], M_RNODE, M_WAITOK));
	if (copy == nullptr)
		return ENOMEM;
	memcpy(copy, rec, rec[0]);
	free(n->vn_cfg, M_RNODE);
	n->vn_cfg = copy;
	l->ifl_vlan_cfg = copy;
	return 0;
}

// A new VLAN for the unit: the new registration first, so that a failure
// leaves the old one in place.
int
ether_ifl_revlan(ifd *d, ifl *l, const uint8_t *rec)
{
	const ether_vlan_part *now = ether_ifl_vlan(l);
	if (now == nullptr)
		return EINVAL;	// an untagged unit does not become a VLAN unit
	if (same_vlan(now, part_of(rec))) {
		// The same tags: only the rest of the record (the unit's VLAN
		// maps) may have changed.
		if (l->ifl_vlan_cfg[0] == rec[0] && memcmp(l->ifl_vlan_cfg, rec, rec[0]) == 0)
			return 0;
		return ether_ifl_recopy(d, l, rec);
	}
	if (l->ifl_families != nullptr)
		return EINVAL;
	if (int error = vlan_check(d, part_of(rec)); error != 0)
		return error;
	uint8_t old[256];
	memcpy(old, l->ifl_vlan_cfg, l->ifl_vlan_cfg[0]);
	if (ether_vid_key(part_of(old)) == ether_vid_key(part_of(rec))) {
		// Only the tag count changed: the node stays, its copy is redone.
		if (int error = ether_ifl_recopy(d, l, rec); error != 0)
			return error;
	} else {
		if (int error = ether_vid_add(l, rec, net_serving); error != 0) {
			// The unit keeps its old registration and copy.
			return error;
		}
		// The new node took the unit's references; the old one goes.
		uint8_t *kept_cfg = l->ifl_vlan_cfg;
		void *kept_counters = l->ifl_counters;
		l->ifl_vlan_cfg = nullptr;
		int error = ether_vid_delete(l, part_of(old));
		kassert(error == 0);
		l->ifl_vlan_cfg = kept_cfg;
		l->ifl_counters = kept_counters;
	}
	set_hdrlen(d->ifd_ether, l, part_of(rec));
	return 0;
}

} // namespace

bool
ether_ifl_is_ccc_tcc_vpls(const ifl *l)
{
	static constexpr uint8_t encaps[] = {27, 39, 42, 45, 46, 47, 49, 50, 51};
	return l != nullptr && listed(encaps, l->ifl_encaps);
}

bool
ether_is_port_based_ccc_tcc_vpls(const ifl *l)
{
	static constexpr uint8_t encaps[] = {39, 45, 49};
	return l != nullptr && listed(encaps, l->ifl_encaps);
}

void
ether_ifl_ccc_status_change(ifd *d, ifl *l, bool los)
{
	if (los == ((l->ifl_flags & IFF_CCCDOWN) != 0))
		return;
	bool notify = true;
	if (los) {
		l->ifl_flags |= IFF_CCCDOWN;
		const iff *f = l->ifl_families;
		if (f != nullptr && (f->iff_flags & IFFF_CCC_NO_NOTICE))
			notify = false;
	} else {
		l->ifl_flags &= ~IFF_CCCDOWN;
	}
	const ether_ifd *e = d != nullptr ? d->ifd_ether : nullptr;
	if (notify && ether_is_port_based_ccc_tcc_vpls(l) && e != nullptr &&
	    e->ed_event_hook != nullptr) {
		kern_log(LOG_DEBUG, "%s %d: Change in IFF_CCCDOWN on IFL - GE LOS alarm being %s - "
		    "sending async notification\n", "ether_ifl_ccc_status_change", 1901,
		    los ? "set" : "reset");
		const uint8_t down = los ? 1 : 0;
		(void)e->ed_event_hook(l, ETHER_EVENT_KIND_CCC, ETHER_EVENT_CCCDOWN, &down, 1);
	}
	ifl_change(l, 1);
}

int
ether_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **new_ifl)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	ether_ifd *e = d->ifd_ether;
	if (e == nullptr)
		return ENXIO;
	switch (op) {
	case 1:
		if (msg == nullptr)
			return EINVAL;
		return ether_ifl_add(d, msg, new_ifl);
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		uint32_t bits = 0;
		if (const uint8_t *rec = vlan_record(msg); rec != nullptr) {
			const ether_vlan_part *now = ether_ifl_vlan(l);
			bool differs = now == nullptr || !same_vlan(now, part_of(rec));
			if (int error = ether_ifl_revlan(d, l, rec); error != 0)
				return error;
			if (differs)
				bits |= 0x2;
		}
		// Whether a unit is an LLC2 unit is fixed when it is made.
		uint32_t mask = ether_ifl_mask() & ~IFL_LLC2;
		// A replica takes the master's cross-connect state of a
		// cross-connect unit through the state change, which tells the
		// port's card as the master's did.
		const bool replica_ccc = vlx_cap_p->is_state_replica && ether_ifl_is_ccc_tcc_vpls(l);
		if (replica_ccc)
			mask &= ~IFF_CCCDOWN;
		uint32_t want = msg->iflm_flags & mask;
		const uint32_t was = l->ifl_flags;
		if ((l->ifl_flags & mask) != want) {
			l->ifl_flags = (l->ifl_flags & ~mask) | want;
			bits |= 0x1;
		}
		if (replica_ccc)
			ether_ifl_ccc_status_change(d, l, (msg->iflm_flags & IFF_CCCDOWN) != 0);
		if (bits != 0)
			ifl_change(l, bits);
		// A member unit going down or up moves its aggregate.
		if ((was ^ l->ifl_flags) & 0x3)
			agg_linkstate_ifl_change(l);
		return 0;
	}
	case 3: {
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return ETHER_EBUSY_UNIT;
		if (wan_pppoe_carrier_deleted != nullptr)
			wan_pppoe_carrier_deleted(l);
		if (const ether_vlan_part *v = ether_ifl_vlan(l); v != nullptr) {
			ether_vlan_part key = *v;
			int error = ether_vid_delete(l, &key);
			kassert(error == 0);
		}
		ifl_detach(l);
		ether_ifl_free(l);
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
