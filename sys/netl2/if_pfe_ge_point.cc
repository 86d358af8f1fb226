// Point changes of Ethernet ports: the few option codes of TLV 32 a point
// change may carry (option 110 and the OAM/CFM control byte, whose CFM
// filters follow it), option block 203 and the IPv6 all-multicast filter.
// Other items and TLVs are refused as the generic handlers refuse them.

#include "netl2/if_pfe_ge.h"

#include "net/ether/if_ether.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

static_assert(sizeof(iftlv_hdr) == sizeof(if_tlv) && offsetof(if_tlv, it_len) == 2,
    "a point change's TLV header is the option parser's");

namespace {

constexpr uint16_t TLV_OPTIONS = 32, TLV_OPT203 = 203, TLV_ALLMCAST6 = 207;
constexpr uint8_t OAM_CFM_FILTERS = 0x2, OAM_CFM_ADD = 0x8;
constexpr uint32_t CHG_OPTIONS = 0x1001;

// A new OAM/CFM control byte. With its filter bit set, its add bit says
// whether the CFM groups are wanted: they are added once when they come
// to be wanted and removed once when they stop, so that the filter list's
// references follow the port and a removal never names groups it did not
// add.
int
set_oam_cfm(ifd *d, ge_options *o, uint8_t v, uint32_t *change)
{
	ge_state *st = ge_state_of(d);
	if (st == nullptr)
		return EINVAL;
	if (o->go_bytes[GE_OPT_OAM_CFM] == v)
		return 0;
	const bool want = (v & OAM_CFM_ADD) != 0;
	if ((v & OAM_CFM_FILTERS) && want != st->gs_cfm_filters) {
		// A failed add leaves no group behind and the byte as it was; a
		// removal gives up the port's references even when one fails.
		int e = if_pfe_ge_set_oam_cfm_filters(d, want);
		if (e == 0 || !want)
			st->gs_cfm_filters = want;
		if (e != 0)
			return e;
	}
	o->go_bytes[GE_OPT_OAM_CFM] = v;
	*change |= CHG_OPTIONS;
	return 0;
}

int
options_tlv(ifd *d, ge_options *o, const uint8_t *v, uint32_t len, uint32_t *change)
{
	for (uint32_t i = 0; i + 4 <= len; i += 4) {
		uint16_t code, value;
		memcpy(&code, v + i, 2);
		memcpy(&value, v + i + 2, 2);
		switch (code) {
		case 110:
			if (o->go_bytes[GE_OPT_110] != uint8_t(value)) {
				o->go_bytes[GE_OPT_110] = uint8_t(value);
				*change |= CHG_OPTIONS;
			}
			break;
		case 111:
			if (int e = set_oam_cfm(d, o, uint8_t(value), change))
				return e;
			break;
		default:
			kern_log(LOG_ERR, "pointchange for TLV type %08x opcode %08x not supported on IFD %s\n",
			    unsigned(TLV_OPTIONS), unsigned(code), d->ifd_name);
			break;
		}
	}
	return 0;
}

} // namespace

int
if_pfe_ge_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t room, uint32_t *change)
{
	ge_options *o = ge_options_of(d);
	if (o == nullptr)
		return EINVAL;
	const auto *v = reinterpret_cast<const uint8_t *>(t + 1);
	const uint32_t len = t->len > sizeof(*t) ? t->len - uint32_t(sizeof(*t)) : 0;
	switch (t->type) {
	case TLV_OPTIONS:
		return options_tlv(d, o, v, len, change);
	case TLV_OPT203:
		if (len < sizeof(o->go_opt203))
			return EINVAL;
		memcpy(o->go_opt203, v, sizeof(o->go_opt203));
		return 0;
	case TLV_ALLMCAST6:
		return if_pfe_ge_ethv6_allmcast_tlv(d, reinterpret_cast<const if_tlv *>(t), room);
	default:
		kern_log(LOG_ERR, "pointchange for TLV type %08x not supported on IFD %s\n",
		    unsigned(t->type), d->ifd_name);
		return EOPNOTSUPP;
	}
}

int
if_pfe_ge_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	if (d == nullptr || rq == nullptr)
		return EINVAL;
	uint32_t change = 0;
	// The request names the flags that changed; its flag word holds their
	// new values.
	int error = pointchange_walk_items(rq,
	    [&](uint64_t flag) {
		    change |= 0x02;
		    return ether_ifdpointchange_flag(d, rq, uint32_t(flag), (rq->values & flag) != 0,
			nullptr);
	    },
	    [&](uint32_t field) { return ifd_ifd_pointchange_field(d, field); });
	if (error != 0)
		return error;
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	while (cursor != nullptr) {
		const uint32_t room = remaining;
		const iftlv_hdr *t = iftlv_getnext(d, nullptr, &cursor, &remaining);
		if (t == nullptr)
			break;
		if (int e = if_pfe_ge_ifdpointchange_tlv(d, t, room, &change))
			return e;
	}
	// Changed options travel with the device's next update.
	if (change & 0x01)
		d->ifd_ifflags |= IFD_PFE_CONFIG_CHANGED;
	ifd_change(d, change);
	return 0;
}

} // namespace kernel
