// What an APS group tells the engines of a controller's FPC slot (the
// active circuit, the streams to enable, line AIS on a vanished
// controller), the bulk move of the channels' multilink bundles, and the
// switchover statistics.

#include "netwan/if_aps_group.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Tested in ifd_ifflags by the group update, which sends nothing for a device with this bit set.
constexpr uint32_t IFD_DISABLED = 0x1;

// One message to the PFE-class peers holding the device's FPC slot; fill
// writes the payload.
template <typename F>
int
slot_send(ifd *d, uint16_t subtype, uint32_t size, F fill)
{
	// Peers are picked first, then the message is built, filled, sent and flushed; the first step
	// to fail ends it and its error goes to the caller.
	uint64_t mask = 0;
	if (int e = peer_get_multi_slot_ifs_mask(IPC_MSG_TYPE_IFM, subtype, d->ifd_fpc, 1, &mask,
	    d->ifd_ifstate))
		return e;
	// With no peer to tell, the send counts as done: 0 is returned and fill never runs.
	if (mask == 0)
		return 0;
	auto *p = static_cast<uint8_t *>(
	    peer_build_ipc_slot_multi_msg(IPC_MSG_TYPE_IFM, subtype, size, d->ifd_fpc, &mask));
	if (p == nullptr)
		return ENOMEM;
	// Clearing the rounded length lets fill write just the bytes it needs; padding and unset
	// fields go out as zeros.
	memset(p, 0, ipc_round4(size));
	fill(p);
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	if (int e = peer_send_multi(lo, hi, p))
		return e;
	return peer_flush_multi(lo, hi);
}

// The result is dropped, so a unit the multilink layer refuses does not end the walk over the
// others.
void
active_down_ifl(void *, ifl *l)
{
	(void)ml_handle_sonet_aps_active_down(l);
}

} // namespace

void
if_pfe_sonet_apsg_update_pfe(ifd *d, uint16_t flags, uint16_t id)
{
	static const char FN[] = "if_pfe_sonet_apsg_update_pfe";
	if (d == nullptr)
		return;
	const bool t = if_pfe_traced(d);
	if (t)
		kern_log(LOG_DEBUG, "%s: ifd %s (ifd_flags 0x%x) Flags 0x%x ID %d\n", FN, d->ifd_name,
		    unsigned(d->ifd_ifflags), unsigned(flags), int(id));
	// A disabled device is skipped before any peer is looked up. This line is logged even when the
	// device is not traced, while a failed send below is logged just for traced ones.
	if (d->ifd_ifflags & IFD_DISABLED) {
		kern_log(LOG_DEBUG, "%s: IFD cannot be updated\n", FN);
		return;
	}
	const uint32_t index = d->ifd_index;
	const int error = slot_send(d, IF_MSG_IFD_APS_GROUP_UPDATE, 8, [&](uint8_t *p) {
		// Eight bytes: index at 0, group id at 4, flags at 6. Bit 0x4 is set whatever the caller
		// passed.
		be32_put(p, index);
		be16_put(p + 4, id);
		be16_put(p + 6, uint16_t(flags | 0x4));
	});
	if (error != 0 && t)
		kern_log(LOG_DEBUG, "%s: Failed with error %d\n", FN, error);
}

void
if_pfe_sonet_apsg_ifd_stream_bulk_enable(ifd *d, apsg_info *g, int is_working)
{
	static const char FN[] = "if_pfe_sonet_apsg_ifd_stream_bulk_enable";
	// is_working tells which side d is, so the opposite name is taken: a working d leads to the
	// protect controller. Both the FPC slot and the index in the message are then the other
	// controller's, not d's.
	const char *name = is_working ? g->ag_protect : g->ag_working;
	const size_t n = strnlen(name, APSG_NAME_LEN);
	ifd *other = n != 0 ? ifd_find(name, int(n)) : nullptr;
	if (other == nullptr) {
		kern_log(LOG_DEBUG, "%s: Could not find the inactive IFD for %s\n", FN, d->ifd_name);
		return;
	}
	const uint32_t index = other->ifd_index;
	const int error = slot_send(other, IF_MSG_BULK_ENABLE_IFD_STREAMS, 4,
	    [&](uint8_t *p) { be32_put(p, index); });
	if (error != 0)
		kern_log(LOG_INFO, "%s: Bulk enabling IFD streams failed with error %d - Active IFD "
		    "%s, Inactive IFD %s\n", FN, error, d->ifd_name, other->ifd_name);
}

void
if_pfe_sonet_apsg_insert_sonet_error(ifd *d, int op)
{
	static const char FN[] = "if_pfe_sonet_apsg_insert_sonet_error";
	// Just the delete of a controller whose hardware is no longer present gets this far; adds,
	// changes and deletes with the hardware in place send nothing.
	if (d == nullptr || op != APSG_OP_DELETE || (d->ifd_hwstate & IFD_HW_PRESENT))
		return;
	kern_log(LOG_DEBUG, "%s: Inserting SONET LAIS for %s\n", FN, d->ifd_name);
	const uint32_t index = d->ifd_index;
	const int error = slot_send(d, IF_MSG_SONET_SET_BOOLEAN, 12, [&](uint8_t *p) {
		be32_put(p, index);
		be32_put(p + 4, SONET_OPT_AIS_INSERT);
		p[8] = 1;
	});
	if (error != 0)
		kern_log(LOG_DEBUG, "%s: Inserting LAIS for %s failed with error %d\n", FN,
		    d->ifd_name, error);
}

bool
if_pfe_sonet_apsg_is_link_switchover_done(const ifd *d, const apsg_info *g)
{
	// The last recorded switchover must have ended on this device; the count test keeps a group
	// without any switchover from matching.
	return d != nullptr && g != nullptr && g->ag_stats.as_count != 0 &&
	    strncmp(g->ag_stats.as_to, d->ifd_name, APSG_NAME_LEN) == 0;
}

void
if_pfe_sonet_apsg_switchover_update(ifd *d, apsg_info *g, int is_working, const timeval *start,
    const timeval *end)
{
	apsg_stats &s = g->ag_stats;
	// Worked in 64-bit microseconds so that a smaller tv_usec at the end borrows correctly:
	// 10.900000 to 11.150000 gives 1000000 - 750000 = 250000, so 250 ms. A clock that stepped back
	// gives 0.
	const int64_t us = (int64_t(end->tv_sec) - start->tv_sec) * 1000000 +
	    (int64_t(end->tv_usec) - start->tv_usec);
	const uint32_t ms = us > 0 ? uint32_t(us / 1000) : 0;
	s.as_count++;
	s.as_start_sec = uint32_t(start->tv_sec);
	s.as_start_usec = uint32_t(start->tv_usec);
	s.as_last_ms = ms;
	// A minimum of 0 means none recorded yet, so the first switchover sets it.
	s.as_min_ms = (s.as_min_ms == 0 || ms < s.as_min_ms) ? ms : s.as_min_ms;
	s.as_max_ms = ms > s.as_max_ms ? ms : s.as_max_ms;
	s.as_total_ms += ms;
	strlcpy(s.as_from, d->ifd_name, APSG_NAME_LEN);
	// d is the controller being left, and is_working describes d; the destination is therefore the
	// group's other name.
	strlcpy(s.as_to, is_working ? g->ag_protect : g->ag_working, APSG_NAME_LEN);
}

void
if_pfe_sonet_apsg_active_down_ifd(void *, ifd *d)
{
	ifl_walk(d, active_down_ifl, nullptr);
}

} // namespace kernel
