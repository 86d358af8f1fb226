// The modem device's statistics: the engines' counters of the device as
// every engine-backed device reports them, then the modem's status.

#include "netwan/modem/modem.h"

#include "net/if_var.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// Reports the modem's counters, address and status as one run of TLVs. modem_stat filters requests
// by kind and unit, and modem_ifdstat refreshes the counters and passes stat_tlvs_op the callbacks
// that clear or write them.
constexpr uint16_t TLV_ADDR = 5;

bool
stat_tlvs(ifd *d, modem_ifd *md, tlv_writer &w, uint32_t *stats)
{
	if (!put_device_counters(w, d, &md->ctx))
		return false;
	*stats = w.len;
	// The length returned in stats was taken before this, so it covers the counters alone.
	w.put(TLV_ADDR, md->ctx.pc_addr, sizeof md->ctx.pc_addr);
	w.put(IFTLV_TYPE_MODEM_STATUS, &md->md_status, sizeof md->md_status);
	return !w.full;
}

} // namespace

int
modem_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	modem_ifd *md = modem_of(d);
	if (md == nullptr || md->ctx.pc_stat_tlv == nullptr)
		return -1;
	// A clear skips the refresh and works on the counters already held.
	if (op != RTM_CLEAR) {
		if (int e = ifd_pfestat_refresh_device(d, &md->stat_time,
		        "if_pfe_usbmodem_ifdstat: timed out\n"))
			return e;
	}
	return stat_tlvs_op(d, "modem_ifdstat", &md->ctx, op, desc,
	    [d, md] {
		    // The current values are copied to the saved set.
		    if_pfe_copy_counters(d, &md->ctx.pc_cur, &md->ctx.pc_saved);
		    if_pfe_clear_encap_stats(d);
	    },
	    [d, md](tlv_writer &w, uint32_t *stats) { return stat_tlvs(d, md, w, stats); });
}

int
modem_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	if (kind == IFSTAT_KIND_KERNEL || kind > IFSTAT_KIND_BASE)
		return -1;
	if (kind == IFSTAT_KIND_BASE && (d == nullptr || d->ifd_type != MODEM_PORTTYPE))
		return if_pfe_ifd_stat(d, op, l, kind, desc);
	// Requests for a unit succeed without reporting anything.
	if (l != nullptr)
		return 0;
	return modem_ifdstat(d, op, kind, desc);
}

} // namespace kernel
