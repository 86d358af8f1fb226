// The encapsulation and LMI statistics the media modules report beside
// their counters, and the pieces of device statistics blocks they share.
// The WAN media keep the encapsulation statistics (wan_media_ops); without the
// media module no device has any.

#include "netpfe/stats/if_pfe_stat_tlv.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "net/if_stp.h"
#include "net/net_request.h"

namespace kernel {

namespace {

// Writes the TLVs that device statistics blocks share: current and saved counters, encapsulation
// and LMI statistics, and the egress queues. The device's encapsulation selects the wan_media hook
// that supplies the figures, and without the module or the hook that TLV is left out. Pieces go
// through one tlv_writer first, then stat_tlvs_publish hands the finished buffer to the descriptor
// unless the writer is marked full.
constexpr uint16_t TLV_COUNTERS = 6, TLV_COUNTERS_BASE = 7, TLV_ENCAP_STATS = 31,
	TLV_QUEUES = 110, TLV_LMI_STATS = 144;

bool
ppp_encaps(uint16_t e)
{
	return pfe_type_in(e, {4, 6, 17, 25, 26, 27, 29});
}

bool
fr_encaps(uint16_t e)
{
	// Type 39 uses the fr_encap_stats hook but is not an LMI type, so put_encap_stats gives it TLV
	// 31 and no TLV 144.
	return e == 39 || if_pfe_lmi_encaps(e);
}

} // namespace

bool
if_pfe_lmi_encaps(uint16_t e)
{
	return pfe_type_in(e, {5, 10, 18, 28, 48, 49, 50, 65, 66, 67});
}

bool
if_pfe_encap_stats(ifd *d, int op, wan_encap_stats *out)
{
	if (d == nullptr || wan_media == nullptr || d->ifd_encaps == IFD_ENCAPS_CONTROLLER)
		return false;
	auto fn = ppp_encaps(d->ifd_encaps) ? wan_media->ppp_encap_stats :
	    fr_encaps(d->ifd_encaps) ? wan_media->fr_encap_stats : nullptr;
	// The module may leave a hook unset, and an encapsulation of neither group selects none; both
	// end as false.
	return fn != nullptr && fn(d, op, out);
}

const void *
if_pfe_lmi_stats(ifd *d, int op)
{
	if (d == nullptr || wan_media == nullptr || wan_media->lmi_stats == nullptr ||
	    d->ifd_encaps == IFD_ENCAPS_CONTROLLER)
		return nullptr;
	return wan_media->lmi_stats(d, op);
}

void
put_encap_stats(tlv_writer &w, ifd *d)
{
	wan_encap_stats e{};
	if (if_pfe_encap_stats(d, RTM_GET, &e))
		w.put(TLV_ENCAP_STATS, &e, sizeof(e));
	if (!if_pfe_lmi_encaps(d->ifd_encaps))
		return;
	if (const void *lmi = if_pfe_lmi_stats(d, RTM_GET))
		w.put(TLV_LMI_STATS, lmi, WAN_LMI_STATS_LEN);
}

bool
put_device_counters(tlv_writer &w, ifd *d, const if_pfe_context *c)
{
	put_counters(w, TLV_COUNTERS, c->pc_cur);
	put_counters(w, TLV_COUNTERS_BASE, c->pc_saved);
	put_encap_stats(w, d);
	// The result is that of the queue pair alone; whether the earlier pieces fitted shows in
	// w.full.
	return put_queue_pair(w, TLV_QUEUES, c->pc_cur.pc_egress, c->pc_saved.pc_egress);
}

int
stat_tlvs_publish(ifd *d, const char *name, if_pfe_context *c, const tlv_writer &w,
    uint32_t stats, if_stats_desc *desc)
{
	// Tested before the descriptor is touched, so a block cut short is never published.
	if (w.full) {
		kern_log(LOG_ERR, "%s: statistics block larger than its buffer (%u bytes)\n",
		    d->ifd_name, unsigned(w.room));
		return -1;
	}
	if_pfe_check_tlv_buffer_overflow(name, c, w.len);
	stat_desc_publish(desc, c->pc_stat_tlv, stats, w.len);
	return 0;
}

void
put_stp_traffic_stats(tlv_writer &w, uint16_t stp_index)
{
	if (stp_index == 0 || w.full)
		return;
	uint8_t *cursor = w.buf + w.len;
	// The callee gets the writer's length by address and the room still left, for example 1000 -
	// 240 = 760 bytes. A failure marks the writer full, which makes stat_tlvs_publish refuse the
	// whole block.
	if (get_stp_traffic_stats(stp_by_index(stp_index), &cursor, &w.len, w.room - w.len) != 0)
		w.full = true;
}

void
if_pfe_clear_encap_stats(ifd *d)
{
	// The hook takes an output record for a clear as well; what it puts there is dropped.
	wan_encap_stats e{};
	(void)if_pfe_encap_stats(d, RTM_CLEAR, &e);
	if (if_pfe_lmi_encaps(d->ifd_encaps))
		(void)if_pfe_lmi_stats(d, RTM_CLEAR);
}

} // namespace kernel
