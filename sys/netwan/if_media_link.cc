// The transmit checksum option a multilink member's device carries: the
// byte its medium keeps it in, by port type.

#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_dev.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Where a port type keeps the option: the byte of its medium's block
// (that block's option 102, or 104 of DS3), or of the device's own
// option record when the block is missing or none is named.
struct link_opt_place {
	uint16_t porttype;
	ctlr_medium block;	// none: the device's own record
	uint8_t at;
};
constexpr link_opt_place places[] = {
	{44, ctlr_medium::ds0, 2},
	{43, ctlr_medium::ds1, 8}, {45, ctlr_medium::ds1, 8}, {48, ctlr_medium::ds1, 8},
	{74, ctlr_medium::ds1, 8}, {91, ctlr_medium::ds1, 8}, {92, ctlr_medium::ds1, 8},
	{18, ctlr_medium::none, 8}, {19, ctlr_medium::none, 8}, {34, ctlr_medium::none, 8},
	{35, ctlr_medium::ds0, 8}, {94, ctlr_medium::none, 8}, {95, ctlr_medium::none, 8},
	{41, ctlr_medium::ds3, 4}, {42, ctlr_medium::ds3, 4},
	{8, ctlr_medium::none, 4}, {9, ctlr_medium::none, 4},
};

const uint8_t *
block_bytes(const if_ctlr_media_rec *rec, ctlr_medium m)
{
	if (rec == nullptr)
		return nullptr;
	switch (m) {
	case ctlr_medium::ds0:
		return rec->media_ds0 != nullptr ? rec->media_ds0->md_parms.dp_bytes : nullptr;
	case ctlr_medium::ds1:
		return rec->media_ds1 != nullptr ? rec->media_ds1->md_parms.dp_bytes : nullptr;
	case ctlr_medium::ds3:
		return rec->media_ds3 != nullptr ? rec->media_ds3->md_parms.dp_bytes : nullptr;
	default:
		return nullptr;
	}
}

} // namespace

void
if_pfe_media_get_link_options(ifd *d, int *out)
{
	if (d == nullptr || out == nullptr)
		return;
	const link_opt_place *p = nullptr;
	for (const link_opt_place &e : places)
		if (e.porttype == d->ifd_type)
			p = &e;
	if (p == nullptr)
		return;
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	const uint8_t *bytes = block_bytes(rec, p->block);
	if (bytes == nullptr)
		bytes = tdm_dev_parms(d);
	if (bytes == nullptr)
		return;
	*out = bytes[p->at];
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: ifd %s, type %d, tx_fcs32 %d (m %p, c %p)\n",
		    "if_pfe_media_get_link_options", d->ifd_name, int(d->ifd_type), *out,
		    static_cast<void *>(rec), static_cast<void *>(if_pfe_ctx(d)));
}

} // namespace kernel
