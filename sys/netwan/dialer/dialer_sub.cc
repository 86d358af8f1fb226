// What the dialer asks of its subordinate devices: their one unit, which
// keeps the owning dialer's channel in step, and a PPP unit's layer-1
// readiness.

#include "netwan/dialer/dialer.h"
#include "idl/ifl_idl.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netwan/dialer/dialer_dev.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The subordinate encapsulations and their link types.
constexpr uint8_t SUB_ENC_MODEM = 65, SUB_ENC_OTHER = 64;
constexpr uint8_t SUB_LT_MODEM = 43, SUB_LT_OTHER = 42;

// A plain unit and its counters.
struct sub_unit {
	ifl su_ifl;
	alignas(8) uint8_t su_counters[IFSTAT_BASE_LEN];
};

void
sub_free(ifl *l)
{
	free(reinterpret_cast<sub_unit *>(l), M_IFLOGICAL);
}

int
sub_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	if (msg == nullptr)
		return EINVAL;
	if (patricia_find_next(&d->ifd_units, nullptr) != nullptr)
		return EEXIST;
	if (msg->iflm_unit != 0)
		return EINVAL;
	auto *u = static_cast<sub_unit *>(malloc(sizeof(sub_unit), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->su_ifl;
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = msg->iflm_flags & dialer_ifl_config_mask();
	l->ifl_counters = u->su_counters;
	ifl_link_params lp;
	if (ifl_link_params_get(msg, &lp) != 0) {
		l->ifl_mtu = lp.lp_mtu != 0 ? lp.lp_mtu : wan_ifd_mtu(d);
		l->ifl_linkkind = lp.lp_type1;
		l->ifl_encaps = lp.lp_type2;
	} else {
		l->ifl_mtu = wan_ifd_mtu(d);
		l->ifl_linkkind = SUB_LT_OTHER;
		l->ifl_encaps = 0;
	}
	if (l->ifl_encaps == SUB_ENC_MODEM) {
		l->ifl_linkkind = SUB_LT_MODEM;
	} else {
		l->ifl_linkkind = SUB_LT_OTHER;
		l->ifl_encaps = SUB_ENC_OTHER;
	}
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	l->ifl_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		sub_free(l);
		return e;
	}
	if (out != nullptr)
		*out = l;
	if_check_config_dialer_state(d, 1);
	return 0;
}

int
sub_change(ifd *d, ifl *l, const ifl_msg *msg)
{
	if (l == nullptr || msg == nullptr)
		return EINVAL;
	uint32_t mask = 0;
	if (msg->iflm_snmp_index.iflx_index != l->ifl_snmp) {
		l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
		mask |= 0x20;
	}
	const uint64_t bw = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	if (bw != l->ifl_bandwidth) {
		l->ifl_bandwidth = bw;
		mask |= 0x40;
	}
	const uint32_t flags = msg->iflm_flags & dialer_ifl_config_mask();
	if (flags != l->ifl_flags) {
		l->ifl_flags = flags;
		mask |= 0x1;
	}
	if (mask != 0)
		ifl_change(l, mask);
	return 0;
}

int
sub_delete(ifd *d, ifl *l)
{
	if (l == nullptr)
		return ENOENT;
	if (l->ifl_families != nullptr)
		return EISCONN;
	if_check_config_dialer_state(d, 3);
	ifl_detach(l);
	sub_free(l);
	return 0;
}

} // namespace

int
subifd_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	const auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1:
		return sub_add(d, msg, out);
	case 2:
		return sub_change(d, l, msg);
	case 3:
		return sub_delete(d, l);
	default:
		return 0;
	}
}

int
uppp_ifl_set_l1ready(ifl *l, int ready)
{
	if (l == nullptr)
		return EINVAL;
	if (sppp *sp = sppp_of(l->ifl_index)) {
		if (ready)
			sp->pp_layer1 |= 0x1;
		else
			sp->pp_layer1 &= uint8_t(~0x1);
	}
	return 0;
}

} // namespace kernel
