// Point changes of aggregated Ethernet bundle devices (if_agg_ae_point.h).

#include "netl2/if_agg_ae_point.h"

#include "net/if_pointchange.h"
#include "netl2/if_agg_ae_dev.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t TLV_OPTIONS = 32;
constexpr uint16_t OPT_STP_ENABLE = 110;
constexpr uint32_t CHG_OPTIONS = 0x1000;

} // namespace

int
if_pfe_ae_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t *change)
{
	ae_device *a = ae_device_of(d);
	if (a == nullptr || t == nullptr || change == nullptr)
		return EINVAL;
	if (t->type != TLV_OPTIONS) {
		kern_log(LOG_ERR, "pointchange for TLV type %08x not supported on IFD %s\n",
		    unsigned(t->type), d->ifd_name);
		return EOPNOTSUPP;
	}
	const auto *v = reinterpret_cast<const uint8_t *>(t + 1);
	const uint32_t len = t->len > sizeof(*t) ? t->len - uint32_t(sizeof(*t)) : 0;
	for (uint32_t i = 0; i + 4 <= len; i += 4) {
		uint16_t code, value;
		memcpy(&code, v + i, 2);
		memcpy(&value, v + i + 2, 2);
		if (code != OPT_STP_ENABLE) {
			kern_log(LOG_ERR, "pointchange for TLV type %08x opcode %08x not supported on IFD %s\n",
			    unsigned(t->type), unsigned(code), d->ifd_name);
			continue;
		}
		if (a->ad_options[AE_OPT_STP] == uint8_t(value))
			continue;
		a->ad_options[AE_OPT_STP] = uint8_t(value);
		*change |= CHG_OPTIONS;
		propagate_stp_enable_to_children(d, uint8_t(value));
	}
	return 0;
}

int
if_pfe_ae_ifdpointchange(ifd *d, const if_pointchange *rq)
{
	// Every TLV is the bundle's own: none is left to the generic handling.
	return if_pfe_ifdpointchange_media(d, rq, if_pfe_ae_ifdpointchange_tlv);
}

} // namespace kernel
