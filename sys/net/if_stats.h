#pragma once
// Interface counters for the statistics requests: the owners find the
// device or logical interface, check the requesting socket's permission and
// fill a descriptor of counter blocks; a clear keeps a baseline copy that
// readers subtract. Devices without media counters get the kernel's own.

#include "net/if_var.h"

namespace kernel {

constexpr uint32_t IFSTAT_BASE_LEN = 140;	// base counters
constexpr uint32_t IFSTAT_EXTRA1_LEN = 48;
constexpr uint32_t IFSTAT_EXTRA2_LEN = 24;
constexpr uint32_t IFSTAT_POLICER_LEN = 88;
constexpr uint32_t IFSTAT_SNAPSHOT_LEN = IFSTAT_BASE_LEN + IFSTAT_EXTRA1_LEN + IFSTAT_EXTRA2_LEN;
static_assert(IFSTAT_SNAPSHOT_LEN == 212);

// The head of a device's or logical interface's base counter block, the
// counters the kernel's own senders keep.
struct if_traffic {
	uint64_t iftr_ipackets;
	uint64_t iftr_ibytes;
	uint64_t iftr_opackets;
	uint64_t iftr_obytes;
	uint32_t iftr_odrops;	// output drops
};
static_assert(offsetof(if_traffic, iftr_opackets) == 16);
static_assert(offsetof(if_traffic, iftr_odrops) == 32);
static_assert(sizeof(if_traffic) <= IFSTAT_BASE_LEN);

// One output drop on the device.
inline void
ifd_count_odrop(ifd *d)
{
	uint32_t drops;
	__builtin_memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	drops++;
	__builtin_memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, 4);
}
// Packets sent (or received) on a unit with a counter block.
inline void
ifl_count_output(ifl *l, uint64_t bytes, uint64_t packets, bool received = false)
{
	if (l->ifl_counters == nullptr)
		return;
	auto *c = static_cast<if_traffic *>(l->ifl_counters);
	(received ? c->iftr_ibytes : c->iftr_obytes) += bytes;
	(received ? c->iftr_ipackets : c->iftr_opackets) += packets;
}
inline void
ifl_count_input(ifl *l, uint64_t bytes, uint64_t packets)
{
	ifl_count_output(l, bytes, packets, true);
}

// Kind byte of a request.
enum : int { IFSTAT_KIND_ALL = 0, IFSTAT_KIND_KERNEL = 1, IFSTAT_KIND_MEDIA = 2,
	IFSTAT_KIND_BASE = 3 };

// What a reader gets: pointers into the owner's blocks (valid while the
// caller holds Giant), null for absent blocks.
struct if_stats_desc {
	uint8_t kernel_filled;	// 1 when the kernel's defaults were used
	uint8_t byte1, byte2;	// the media module's; 0 here
	uint16_t tlv_len;
	uint16_t a_len, b_len;	// lengths of the media module's A and B blocks
	const void *counters, *baseline;		// 140 bytes each
	const void *extra1, *extra1_base;		// 48 bytes each
	const void *extra2, *extra2_base;		// 24 bytes each
	const void *a, *a_base, *b, *b_base;
	const void *tlv;
};

// A device by name (index 0 and a name) or by index.
ifd *ifstats_find_ifd(uint16_t index, int namelen, const char *name);

// The next device after d (the first for null) that the requester may see
// (net/net_request.h: null, the kernel, sees every one).
struct net_request;
ifd *ifd_rtcb_getnext_ifd(const net_request *req, ifd *d);
// Operations 4, 5 and 6; 45 for others, 2 when the device is missing or
// hidden, 43 when kind 2 asks for media counters that do not exist, 12
// when a first clear cannot allocate its snapshot.
[[nodiscard]] int ifd_getstats(const net_request *req, int op, uint16_t index, int namelen,
    const char *name, int kind, if_stats_desc *desc, ifd **out);
[[nodiscard]] int ifl_getstats(const net_request *req, int op, uint32_t iflidx,
    uint16_t devindex, int namelen, const char *name, uint32_t unit, int kind, uint32_t ses_lo,
    uint32_t ses_hi, if_stats_desc *desc, ifl **out);
[[nodiscard]] int ifl_clearstats(ifd *d, int op, ifl *l, int kind);
[[nodiscard]] int ifl_clearpolstats(ifl *l);
MALLOC_DECLARE(M_IFLPOLSTAT);

// The statistics flags word at bytes 128-131 of a device's base counters.
constexpr uint32_t IFD_STATF_NO_FALLBACK = 0x10;	// units without counters get none
inline uint32_t
ifd_stat_flags(const ifd *d)
{
	uint32_t w;
	__builtin_memcpy(&w, d->ifd_counters + 128, 4);
	return w;
}

// A VPLS family's statistics through its procedure's slot: its counter
// block and an extra block of the procedure's own (null when none).
constexpr uint32_t IFF_STATS_DESC_LEN = 76;
constexpr uint32_t IFF_STATS_BLOCK_LEN = 68;
struct iff_stats_desc {
	uint8_t counters[IFF_STATS_BLOCK_LEN];
	uint16_t extra_len;
	uint16_t spare;
	const void *extra;
};
static_assert(sizeof(iff_stats_desc) == IFF_STATS_DESC_LEN);
static_assert(offsetof(iff_stats_desc, extra_len) == 68 && offsetof(iff_stats_desc, extra) == 72);
[[nodiscard]] int iff_getstats(const net_request *req, int op, uint32_t iflidx, int kind,
    void *desc, int af, iff **out);

// The link layers' statistics hooks: the per-unit ARP statistics (nothing
// to add here) and the device's spanning-tree traffic counters (op 2
// clears them).
void ifl_arp_stats_op(ifl *l, int op, if_stats_desc *desc);
void ifd_stp_traffic_stats_update(ifd *d, const uint32_t counters[8], int op);

} // namespace kernel

namespace kernel {

// MAC statistics and learned MAC databases through the device's slots.
[[nodiscard]] int ifd_getmacstats(const net_request *req, int op, uint32_t iflidx, int kind,
    void *desc, ifd **out);
[[nodiscard]] int ifd_getmacdb(const net_request *req, int op, uint16_t index, int namelen,
    const char *name, int kind, void *rq, uint32_t rqflags, uint32_t iflidx, ifd **out);
constexpr uint32_t IFMACDB_BY_IFL = 0x20;
[[nodiscard]] int ifd_clearmacstats(uint16_t index, uint32_t iflidx, int namelen,
    const char *name, uint32_t unit, int devonly);
[[nodiscard]] int ifd_clearmacdb(uint16_t index, uint32_t iflidx, int namelen, const char *name,
    uint32_t unit, const uint32_t words[3], int devonly);

// Device alarms: the kind and bits the media module's statistics TLVs
// carry, and the change that alarm listeners and ifstate clients hear.
[[nodiscard]] int ifdalarm_request(const net_request *req, int op, uint16_t index, int namelen,
    const char *name, uint8_t *kind, uint32_t *alarms, ifd **out);
void ifdalarm_change(ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed);

// Cached forwarding-engine statistics: 1 when they must be fetched again
// (always when the request asks for fresh ones).
extern uint32_t stats_agging_delta_time;	// tenths of a second
extern uint32_t stats_cache_hit, stats_cache_miss;
int stats_need_refresh(const net_request *req, uint32_t timestamp);
// The uptime in tenths of a second, the timestamps' unit.
uint32_t stats_uptime_tenths();

} // namespace kernel
