// A channelised T1/E1 device's traffic counters from its channel block:
// the generic device statistics reply counts the whole channel, the
// block the device's own traffic, so after each reply the record is
// rewritten from the block.

#include "netwan/if_chan_ds1.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_counters.h"
#include "netwan/if_tdm_dev.h"

#include "net/if_stats.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/stats/if_pfe_stat.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The channel block of a T1/E1: its counters, and the two of each sum.
constexpr tdm_chan_counters ds1_chan = {
	{{176}, {8, 48}, {168}, {0, 40}, {164}, {36, 76}, {160}, {32, 72}}, {24, 64}};

bool
has_channel_block(uint16_t port_type)
{
	switch (port_type) {
	case 17: case 32: case 25: case 26: case 34:
		return true;
	default:
		return false;
	}
}

} // namespace

int
if_pfe_ds1_stats_correction(ifd *d, const ds1_chan_stats *chan)
{
	if (d == nullptr || chan == nullptr || !has_channel_block(d->ifd_type))
		return EINVAL;
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return EINVAL;
	tdm_chan_counters_put(d, c, chan->dc_bytes, ds1_chan);
	return 0;
}

namespace {

int
misc(ifd *d, int flag)
{
	if (flag != 0)
		return EINVAL;
	return if_pfe_ds1_stats_correction(d, if_pfe_ds1_chan_block(d));
}

} // namespace

int
if_pfe_ct3ds1_misc_handler(ifd *d, int flag)
{
	return misc(d, flag);
}

int
if_pfe_coc3ds1_misc_handler(ifd *d, int flag)
{
	return misc(d, flag);
}

int
if_pfe_ce1e1_misc_handler(ifd *d, int flag)
{
	return misc(d, flag);
}

namespace {

int
ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	if_ctlr_media_rec *rec = if_pfe_get_media(d);
	return tdm_dev_ifdstat(d, op, kind, desc, rec != nullptr && rec->media_ds1 != nullptr);
}

} // namespace

int
if_pfe_ds1_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return ifdstat(d, op, kind, desc);
}

int
if_pfe_ct3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return ifdstat(d, op, kind, desc);
}

int
if_pfe_coc3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc)
{
	return ifdstat(d, op, kind, desc);
}

int
if_pfe_ds1_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	// The plain ports answer kind 0 and 2; the E1 channel and queuing
	// T1/E1 ports their own base counters too.
	const bool base = d != nullptr && pfe_type_in(d->ifd_type, {34, 43, 45});
	return tdm_dev_stat(d, op, l, kind, desc, {false, base}, if_pfe_ds1_ifdstat);
}

int
if_pfe_ct3_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	return tdm_dev_stat(d, op, l, kind, desc, {false, true}, if_pfe_ct3_ifdstat);
}

int
if_pfe_coc3_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	return tdm_dev_stat(d, op, l, kind, desc, {true, true}, if_pfe_coc3_ifdstat);
}

} // namespace kernel
