// The E3 options at the media level: the same shape as the DS3 ones, with
// the E3 codes and messages. The dispatcher does not reach it (an E3
// port's options are its T3/E3 device's); it serves a caller that holds
// an E3 record of its own.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t INFO_OPTS = 4, INFO_E3 = 48;
constexpr uint32_t ME3_DEVINFO_LEN = 72;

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
	if (buf == nullptr)
		return int(ME3_DEVINFO_LEN);
	const if_pfe_context *c = d != nullptr ? if_pfe_ctx(d) : nullptr;
	if (c == nullptr || p == nullptr)
		return EINVAL;
	tlv_writer w{static_cast<uint8_t *>(buf), ME3_DEVINFO_LEN};
	w.put(INFO_OPTS, &c->pc_opts, sizeof(c->pc_opts));
	w.put(INFO_E3, p->ep_bytes, sizeof(p->ep_bytes));
	return w.full ? EINVAL : 0;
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
