// Option TLVs of link-services devices (ls_ifd.h).

#include "netwan/ls/ls_ifd.h"

#include "net/if_var.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const if_pfe_driver if_pfe_ls_driver = {if_pfe_ls_ifdconfig_tlv, nullptr, nullptr};

int
if_pfe_ls_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	static const char fn[] = "if_pfe_ls_ifdconfig_tlv";
	if (d == nullptr || tlv == nullptr || tlv->it_len < sizeof(if_tlv))
		return EINVAL;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv) + sizeof(if_tlv);
	const uint32_t n = tlv->it_len - uint32_t(sizeof(if_tlv));
	switch (tlv->it_type) {
	case LS_TLV_REDUNDANCY:
		// The switch command {requested state, command} of a redundant
		// device; the lsq children take it as it comes.
		if (d->ifd_type != LS_PT_RLSQ)
			return 0;
		if (n < 2)
			return EINVAL;
		return if_pfe_rlsq_switch(d, v[0], v[1]);
	case LS_TLV_HEALTH: {
		if (!ls_porttype_lsq(d->ifd_type))
			return 0;
		if (n < 4)
			return EINVAL;
		uint32_t status;
		memcpy(&status, v, sizeof status);
		if_pfe_ls_health_status(d, status);
		return 0;
	}
	}
	kern_log(LOG_WARNING, "%s: Unknown TLV type %u (%s)\n", fn, unsigned(tlv->it_type),
	    d->ifd_name);
	return ENODEV;
}

} // namespace kernel
