// The E3 options at the media level: the same shape as the DS3 ones, with
// the E3 codes and messages; and the device information of a DS3 or E3
// record on its own. The dispatcher does not reach it (an E3
// port's options are its T3/E3 device's); it serves a caller that holds
// an E3 record of its own.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_dev.h"
#include "netwan/if_tdm_opts.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t INFO_E3 = 48, INFO_DS3 = 27;

} // namespace

int
if_pfe_me3_ifdconfig_tlv(ifd *d, e3_parms *p, const if_tlv *tlv)
{
	if (d == nullptr || p == nullptr || tlv == nullptr)
		return EINVAL;
	// Bad lengths and unknown codes are logged and skipped there.
	(void)tdm_opts_config_tlv(if_e3_module, d, p->ep_bytes, tlv);
	return 0;
}

int
if_pfe_me3_devinfo(ifd *d, const e3_parms *p, void *buf)
{
	return tdm_record_devinfo(d, buf, INFO_E3, p != nullptr ? p->ep_bytes : nullptr,
	    sizeof(e3_parms::ep_bytes));
}

int
if_pfe_mds3_devinfo(ifd *d, const ds3_parms *p, void *buf)
{
	return tdm_record_devinfo(d, buf, INFO_DS3, p != nullptr ? p->dp_bytes : nullptr,
	    sizeof(ds3_parms::dp_bytes));
}

int
if_pfe_me3_ifdupdate_tlvs(ifd *, const e3_parms *, pfe_peer *)
{
	// The engines take an E3's options from its T3/E3 device.
	return 0;
}

int
if_pfe_me3_ifdupdate(ifd *d, pfe_peer *peer, const e3_parms *p, int)
{
	kassert(peer != nullptr && d != nullptr);
	if (!(d->ifd_ifflags & IFD_MEDIA_OPTS_SENT))
		return 0;
	return if_pfe_me3_ifdupdate_tlvs(d, p, peer);
}

} // namespace kernel
