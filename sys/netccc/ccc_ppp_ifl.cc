// The one cross-connect unit of a PPP or Cisco HDLC device whose link
// encapsulation is a cross-connect one: its configuration, the frames it
// receives and the device's keepalive reset.

#include "netccc/ccc_ppp.h"

#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "netinet/in_caps.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace kernel {

// Configures the single unit of a cross-connect device, passes that unit's received frames to its
// circuit and resets keepalive state. Configuration enters through ccc_ppp_iflconfig, which checks
// the request before add or change sees it and does the delete itself. Input and keepalive reset
// are given only the device and take the first unit ifl_findnext returns, so they depend on add
// refusing a second one.
MALLOC_DECLARE(M_IFSTAT);

namespace {

// Unit flags a request may set: the replica takes the master's state
// bits too.
constexpr uint32_t UNIT_FLAGS_REPLICA = 0x197cbcdf, UNIT_FLAGS_MASTER = 0x191cacd6;
constexpr uint32_t IFL_DOWN = 0x1, IFL_DISABLED = 0x2, IFL_CREATED = 0x10;
constexpr uint32_t IFD_KEEPALIVE_DOWN = 0x8;
enum : uint32_t { KA_CLEAR_DOWN = 0x4, KA_SET_DOWN = 0x2 };

uint32_t
unit_flags(uint32_t requested)
{
	// The circuit-down bit 0x1000 passes the replica mask but not the master's, so on a master a
	// request cannot set it; the disabled bit 0x2 passes both.
	return requested & (in_is_state_replica() ? UNIT_FLAGS_REPLICA : UNIT_FLAGS_MASTER);
}

// The unit encapsulation of a device link code, 0 for none.
uint8_t
unit_encaps(uint16_t link)
{
	switch (link) {
	case CCC_LINK_PPP: return CCC_ENC_PPP;
	case CCC_LINK_CHDLC: return CCC_ENC_CHDLC;
	case CCC_LINK_OTHER: return CCC_ENC_OTHER;
	default: return 0;
	}
}

// For a unit that is not attached: add calls this before a successful attach, the delete after
// ifl_detach. The counters may still be null.
void
unit_free(ifl *l)
{
	free(l->ifl_counters, M_IFSTAT);
	free(l, M_IFLOGICAL);
}

int
add(ifd *d, const ifl_msg *msg, ifl **out)
{
	if (ifl_findnext(d, nullptr) != nullptr)
		return EEXIST;
	const uint8_t encaps = unit_encaps(d->ifd_encaps);
	if (encaps == 0)
		return EINVAL;
	ifl_link_params p;
	(void)ifl_link_params_get(msg, &p);
	auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->ifl_counters = malloc(IFSTAT_BASE_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
	if (n->ifl_counters == nullptr) {
		unit_free(n);
		return ENOMEM;
	}
	n->ifl_ifd = d;
	n->ifl_unit = 0;
	n->ifl_mtu = p.lp_mtu != 0 ? p.lp_mtu : in_wan_dev_mtu(d);
	n->ifl_linkkind = CCC_PPP_LINKKIND;
	n->ifl_encaps = encaps;
	n->ifl_flags = unit_flags(msg->iflm_flags) | IFL_CREATED;
	n->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	n->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	n->ifl_lrid = msg->iflm_lr_index;
	// Attaching comes last, once the fields are filled in, so a failure at any step needs only
	// unit_free and no detach.
	if (int e = ifl_attach(d, n, msg->iflm_index.iflx_index)) {
		unit_free(n);
		return e;
	}
	*out = n;
	return 0;
}

int
change(ifd *d, ifl *l, const ifl_msg *msg)
{
	const uint32_t flags = unit_flags(msg->iflm_flags);
	// The master's circuit state reaches a replica in the unit's flags.
	if (in_is_state_replica() && ccc_ppp_ifl_is_ccc(l))
		ccc_ppp_ifl_ccc_status_change(d, l, (msg->iflm_flags & CCC_DOWN) != 0);
	// Only the disabled bit is taken from the request; other differences are ignored. Unit flags
	// 0x12 against a requested 0x10 differ in 0x2, so the flip leaves 0x10.
	if ((l->ifl_flags ^ flags) & IFL_DISABLED) {
		l->ifl_flags ^= IFL_DISABLED;
		ifl_change(l, 1);
	}
	return 0;
}

} // namespace

int
ccc_ppp_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	// A change leaves the caller's pointer as it was; any other operation nulls it first, so a
	// failed add returns no stale unit.
	if (out != nullptr && op != 2)
		*out = nullptr;
	if (d == nullptr)
		return EINVAL;
	if (op == 1 || op == 2) {
		if (msg == nullptr || msg->iflm_unit != 0 ||
		    (msg->iflm_lladdr != nullptr && msg->iflm_lladdr_len != 0))
			return EINVAL;
	}
	switch (op) {
	case 1: {
		ifl *n = nullptr;
		if (int e = add(d, msg, &n))
			return e;
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2:
		if (l == nullptr)
			return EINVAL;
		return change(d, l, msg);
	case 3:
		if (l == nullptr)
			return ENOENT;
		// A unit with families would leave them without their unit.
		if (l->ifl_families != nullptr)
			return EISCONN;
		ifl_detach(l);
		unit_free(l);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

bool
ccc_ppp_ifl_is_ccc(const ifl *l)
{
	return l != nullptr && (l->ifl_encaps == CCC_ENC_PPP || l->ifl_encaps == CCC_ENC_CHDLC ||
	    l->ifl_encaps == CCC_ENC_OTHER);
}

uint32_t
ccc_reset_ka(ifd *d, uint32_t flags)
{
	uint32_t result = 0;
	if (d->ifd_ifflags & IFD_KEEPALIVE_DOWN) {
		d->ifd_ifflags &= ~IFD_KEEPALIVE_DOWN;
		result |= 2;
	}
	ifl *l = ifl_findnext(d, nullptr);
	if (l == nullptr)
		return result;
	if (flags & KA_CLEAR_DOWN) {
		l->ifl_flags &= ~IFL_DOWN;
		result |= 1;
	}
	// With flags 0x6 the bit cleared above is set again here, so the unit ends down.
	if (flags & KA_SET_DOWN) {
		l->ifl_flags |= IFL_DOWN;
		ifl_change(l, 1);
		result |= 1;
	} else if (l->ifl_flags & IFL_DOWN) {
		l->ifl_flags &= ~IFL_DOWN;
		ifl_change(l, 1);
		result |= 1;
	}
	return result;
}

int
ccc_ppp_input(ifd *d, mbuf *m)
{
	// A null device or one with keepalives down counts as having no unit, so one branch frees the
	// frame for every drop.
	ifl *l = d != nullptr && !(d->ifd_ifflags & IFD_KEEPALIVE_DOWN) ? ifl_findnext(d, nullptr) :
	    nullptr;
	if (l == nullptr || (l->ifl_flags & IFL_DISABLED)) {
		m_freem(m);
		return 0;
	}
	return ccc_input(l, m);
}

} // namespace kernel
