// Per-peer statistics of the statistics peers: on the platforms where
// several engines of one type answer for the same device, each engine's
// reply about a device, unit or circuit is kept in its own slot and
// summed into the object's total when the peer's share is saved.

#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/syslog.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "sys/mul_checked.h"

namespace kernel {

namespace {

// Keeps the latest reply of each statistics peer in a slot of its own and, when a peer's share of
// a device is saved, adds that slot into the device's total and zeroes it. The config functions
// make the storage (operation 1) and free it (operation 3): a device's hangs off its PFE context,
// while units and circuits have records in two lists searched by object pointer. The slot arrays
// are made and freed with nstats_peers as their length, so that number must stay the same while
// any storage exists. A circuit's record can also be made by its first reply.
if_pfe_peer_ifd_stats *
stats_of(const ifd *d)
{
	if_pfe_context *ctx = if_pfe_ctx(d);
	return ctx != nullptr ? static_cast<if_pfe_peer_ifd_stats *>(ctx->pc_peer_counters) :
	    nullptr;
}

// The peer's slot among the statistics peers, or -1.
int
peer_slot(const pfe_peer *peer)
{
	// The index is used directly in arrays of nstats_peers entries, so it must lie below that
	// number: with four peers, index 3 is slot 3 and index 4 gives -1.
	if (peer == nullptr || peer->pfe_type != stats_peer_type || peer->pfe_index >= nstats_peers)
		return -1;
	return int(peer->pfe_index);
}

// The counters a statistics reply carries, and where.
constexpr struct {
	uint8_t c;
	uint16_t off;
} ifd_reply_map[] = {
	{0, 144}, {1, 152}, {2, 128}, {3, 136}, {4, 168}, {5, 184}, {6, 160}, {7, 176},
	{10, 248}, {11, 256},
};
// The furthest field read is counter 11 at 256, and 256 + 8 = 264.
constexpr uint32_t IFD_REPLY_MIN = 264;

// Unit replies into the peer's block: (counter, payload offset).
struct pair_map {
	uint8_t c;
	uint8_t off;
};
// The unit and circuit reply functions get no length, so their callers must supply the bytes these
// maps reach: 72 for a unit (64 + 8), 48 for an aggregate link (40 + 8) and 40 for a circuit (32 +
// 8).
constexpr pair_map ifl_reply_map[] = {
	{0, 16}, {1, 32}, {2, 8}, {3, 24}, {4, 48}, {5, 64}, {6, 40}, {7, 56},
};
constexpr pair_map agg_link_reply_map[] = {{0, 16}, {1, 40}, {2, 8}, {3, 32}};
constexpr pair_map ifvc_reply_map[] = {{0, 16}, {1, 32}, {2, 8}, {3, 24}};

// Units and circuits with per-peer storage, by object. Few objects have
// it (only on the platforms of statistics peers), so a list serves.
if_pfe_peer_ifl_stats *ifl_stats_list;
// Records are matched by address alone, so operation 3 must run before the unit or circuit is
// freed; otherwise a new object at the same address would find the old counters.
if_pfe_peer_ifvc_stats *ifvc_stats_list;

// Returns the link that points at the record rather than the record, so the caller can unlink it
// with one assignment, at the head of the list as well as further down.
if_pfe_peer_ifl_stats **
ifl_entry(const ifl *l)
{
	for (if_pfe_peer_ifl_stats **pp = &ifl_stats_list; *pp != nullptr; pp = &(*pp)->next)
		if ((*pp)->l == l)
			return pp;
	return nullptr;
}

if_pfe_peer_ifvc_stats **
ifvc_entry(const ifvc *vc)
{
	for (if_pfe_peer_ifvc_stats **pp = &ifvc_stats_list; *pp != nullptr; pp = &(*pp)->next)
		if ((*pp)->vc == vc)
			return pp;
	return nullptr;
}

// A zeroed array of count pointers (room for one when count is 0), or
// null when it cannot be had or its size does not fit.
template <typename T>
T **
ptr_array_alloc(uint32_t count)
{
	unsigned long bytes;
	// Room for one pointer at count 0 keeps the result of a successful call non-null, so
	// blocks_alloc can take null to mean failure.
	if (!mul_checked<unsigned long>(sizeof(T *), count ? count : 1, &bytes))
		return nullptr;
	return static_cast<T **>(malloc(bytes, M_IFSTAT, M_NOWAIT | M_ZERO));
}

// The per-peer blocks of one statistics type: count zeroed blocks of T
// behind an array of pointers to them, all or none.
template <typename T>
void
blocks_free(uint32_t count, T **slot)
{
	if (slot == nullptr)
		return;
	for (uint32_t i = 0; i < count; i++)
		if (slot[i] != nullptr)
			free(slot[i], M_IFSTAT);
	free(slot, M_IFSTAT);
}

template <typename T>
int
blocks_alloc(uint32_t count, T ***out)
{
	*out = nullptr;
	T **a = ptr_array_alloc<T>(count);
	if (a == nullptr)
		return ENOMEM;
	for (uint32_t i = 0; i < count; i++) {
		a[i] = static_cast<T *>(malloc(sizeof(T), M_IFSTAT, M_NOWAIT | M_ZERO));
		if (a[i] == nullptr) {
			// Only the i blocks already made are freed: when the third fails, i is 2 and blocks 0
			// and 1 go, then the array. The caller's pointer stays null.
			blocks_free(i, a);
			return ENOMEM;
		}
	}
	*out = a;
	return 0;
}

void
counters_free(if_pfe_counters **a, uint32_t count)
{
	if (a == nullptr)
		return;
	for (uint32_t i = 0; i < count; i++)
		if_pfe_counters_block_free(a[i]);
	free(a, M_IFSTAT);
}

} // namespace

const if_pfe_peer_ifd_stats *
if_pfe_peer_ifd_stats_of(const ifd *d)
{
	return stats_of(d);
}

int
if_pfe_peer_ifstats_alloc(uint32_t count, if_pfe_peer_ifstats ***out)
{
	return blocks_alloc(count, out);
}

void
if_pfe_peer_ifstats_free(uint32_t count, if_pfe_peer_ifstats **slot)
{
	blocks_free(count, slot);
}

int
if_pfe_platform_spec_ifd_config(ifd *d, int op)
{
	if (op != 1 && op != 3)
		return EOPNOTSUPP;
	if_pfe_context *ctx = if_pfe_ctx(d);
	// The per-peer storage hangs off the PFE context, so a device
	// without one keeps none.
	if (ctx == nullptr || !if_pfe_ifd_engine_served(d))
		return 0;
	auto *s = static_cast<if_pfe_peer_ifd_stats *>(ctx->pc_peer_counters);
	if (op == 3) {
		if (s != nullptr) {
			// The queue counters must go first: if_pfe_peer_counters_free finds them through
			// pc_peer_counters, which is cleared below.
			if_pfe_peer_counters_free(d, nstats_peers);
			if_pfe_peer_ifstats_free(nstats_peers, s->peer);
			free(s->total, M_IFSTAT);
			free(s, M_IFSTAT);
			ctx->pc_peer_counters = nullptr;
		}
		return 0;
	}
	// A repeated operation 1 keeps the storage and its counts.
	if (s != nullptr)
		return 0;
	s = static_cast<if_pfe_peer_ifd_stats *>(malloc(sizeof(*s), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	s->total = static_cast<if_pfe_peer_ifstats *>(
	    malloc(sizeof(if_pfe_peer_ifstats), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (s->total == nullptr || if_pfe_peer_ifstats_alloc(nstats_peers, &s->peer) != 0) {
		if (s->total != nullptr)
			free(s->total, M_IFSTAT);
		free(s, M_IFSTAT);
		return ENOMEM;
	}
	// Must be set before the next call, since if_pfe_peer_counters_alloc looks the storage up
	// through the context and would return EINVAL without it. The failure path below therefore
	// clears it again.
	ctx->pc_peer_counters = s;
	if (if_pfe_peer_counters_alloc(d, d->ifd_nqueues, nstats_peers) != 0) {
		if_pfe_peer_ifstats_free(nstats_peers, s->peer);
		free(s->total, M_IFSTAT);
		free(s, M_IFSTAT);
		ctx->pc_peer_counters = nullptr;
		return ENOMEM;
	}
	return 0;
}

int
if_pfe_peer_counters_alloc(ifd *d, uint16_t q, uint32_t count)
{
	if_pfe_peer_ifd_stats *s = stats_of(d);
	if (s == nullptr)
		return EINVAL;
	if (s->counters != nullptr)
		return 0;
	if_pfe_counters **a = ptr_array_alloc<if_pfe_counters>(count);
	if (a == nullptr)
		return ENOMEM;
	for (uint32_t i = 0; i < count; i++) {
		auto *b = static_cast<if_pfe_counters *>(
		    malloc(sizeof(if_pfe_counters), M_IFSTAT, M_NOWAIT | M_ZERO));
		// Stored before the checks so that counters_free reaches this block too. Freeing i + 1
		// entries takes in the one that failed, and with it an egress array whose chassis partner
		// could not be had.
		a[i] = b;
		if (b == nullptr ||
		    (b->pc_egress = if_pfe_queue_counters_alloc(M_IFSTAT, q)) == nullptr ||
		    (b->pc_chassis = if_pfe_queue_counters_alloc(M_IFSTAT, q)) == nullptr) {
			counters_free(a, i + 1);
			return ENOMEM;
		}
	}
	// Set only when the blocks of all peers are complete; until then s->counters stays null and a
	// later call can try again.
	s->counters = a;
	return 0;
}

void
if_pfe_peer_counters_free(ifd *d, uint32_t count)
{
	if_pfe_peer_ifd_stats *s = stats_of(d);
	if (s == nullptr)
		return;
	counters_free(s->counters, count);
	// Cleared so that a second free finds nothing and a later allocation starts afresh.
	s->counters = nullptr;
}

int
if_pfe_peer_ifvcstats_alloc(uint32_t count, ifvc_statblk ***out)
{
	return blocks_alloc(count, out);
}

void
if_pfe_peer_ifvcstats_free(uint32_t count, ifvc_statblk **slot)
{
	blocks_free(count, slot);
}

const if_pfe_peer_ifl_stats *
if_pfe_peer_ifl_stats_of(const ifl *l)
{
	if_pfe_peer_ifl_stats **pp = ifl_entry(l);
	return pp != nullptr ? *pp : nullptr;
}

const if_pfe_peer_ifvc_stats *
if_pfe_peer_ifvc_stats_of(const ifvc *vc)
{
	if_pfe_peer_ifvc_stats **pp = ifvc_entry(vc);
	return pp != nullptr ? *pp : nullptr;
}

int
if_pfe_platform_spec_ifl_config(ifd *d, ifl *l, int op)
{
	if (op != 1 && op != 3)
		return EOPNOTSUPP;
	if_pfe_peer_ifl_stats **pp = ifl_entry(l);
	// Freeing comes before the engine-served test, so a unit's record goes even when its device is
	// no longer served by engines.
	if (op == 3) {
		if (pp != nullptr) {
			if_pfe_peer_ifl_stats *e = *pp;
			*pp = e->next;
			if_pfe_peer_ifstats_free(nstats_peers, e->peer);
			free(e->total, M_IFSTAT);
			free(e, M_IFSTAT);
		}
		return 0;
	}
	if (pp != nullptr || !if_pfe_ifd_engine_served(d))
		return 0;
	auto *e = static_cast<if_pfe_peer_ifl_stats *>(
	    malloc(sizeof(if_pfe_peer_ifl_stats), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	e->l = l;
	e->total = static_cast<if_pfe_peer_ifstats *>(
	    malloc(sizeof(if_pfe_peer_ifstats), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (e->total == nullptr || if_pfe_peer_ifstats_alloc(nstats_peers, &e->peer) != 0) {
		if (e->total != nullptr)
			free(e->total, M_IFSTAT);
		free(e, M_IFSTAT);
		return ENOMEM;
	}
	// Linked last, so a lookup never meets a record without its total or its slots.
	e->next = ifl_stats_list;
	ifl_stats_list = e;
	return 0;
}

int
if_pfe_platform_spec_ifvc_config(ifvc *vc, int op)
{
	if (op != 1 && op != 3)
		return EOPNOTSUPP;
	if_pfe_peer_ifvc_stats **pp = ifvc_entry(vc);
	if (op == 3) {
		if (pp != nullptr) {
			if_pfe_peer_ifvc_stats *e = *pp;
			*pp = e->next;
			if_pfe_peer_ifvcstats_free(nstats_peers, e->peer);
			free(e->total, M_IFSTAT);
			free(e, M_IFSTAT);
		}
		return 0;
	}
	ifd *d = vc->ifvc_ifl != nullptr ? vc->ifvc_ifl->ifl_ifd : nullptr;
	if (pp != nullptr || !if_pfe_ifd_engine_served(d))
		return 0;
	auto *e = static_cast<if_pfe_peer_ifvc_stats *>(
	    malloc(sizeof(if_pfe_peer_ifvc_stats), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (e != nullptr)
		e->total = static_cast<ifvc_statblk *>(
		    malloc(sizeof(ifvc_statblk), M_IFSTAT, M_NOWAIT | M_ZERO));
	// The order of the tests matters: e is known to be there before its total is read, and the
	// slots are tried last, so a failure leaves at most e and its total to free.
	if (e == nullptr || e->total == nullptr ||
	    if_pfe_peer_ifvcstats_alloc(nstats_peers, &e->peer) != 0) {
		kern_log(LOG_CRIT, "Unable to allocate memory for ifvc stats\n");
		if (e != nullptr) {
			if (e->total != nullptr)
				free(e->total, M_IFSTAT);
			free(e, M_IFSTAT);
		}
		return ENOMEM;
	}
	e->vc = vc;
	e->next = ifvc_stats_list;
	ifvc_stats_list = e;
	return 0;
}

void
if_pfe_ifd_stats_platform_reply(ifd *d, pfe_peer *peer, const uint8_t *pl, uint32_t len)
{
	if_pfe_peer_ifd_stats *s = stats_of(d);
	int slot = peer_slot(peer);
	if (s == nullptr || slot < 0 || pl == nullptr || len < IFD_REPLY_MIN)
		return;
	// Each reply replaces the slot's counters instead of adding to them: replies of 100 and then
	// 120 before a save leave 120.
	for (auto e : ifd_reply_map)
		s->peer[slot]->c[e.c] = be64_get(pl + e.off);
}

void
if_pfe_ifl_stats_platform_reply(ifl *l, pfe_peer *peer, const uint8_t *pl)
{
	if_pfe_peer_ifl_stats **pp = ifl_entry(l);
	int slot = peer_slot(peer);
	if (pp == nullptr || slot < 0 || pl == nullptr)
		return;
	for (auto e : ifl_reply_map)
		(*pp)->peer[slot]->c[e.c] = be64_get(pl + e.off);
}

void
if_pfe_agg_link_ifl_stats_platform_reply(ifl *l, pfe_peer *peer, const uint8_t *pl)
{
	if_pfe_peer_ifl_stats **pp = ifl_entry(l);
	int slot = peer_slot(peer);
	if (pp == nullptr || slot < 0 || pl == nullptr)
		return;
	// Only counters 0 to 3 are written; the slot's other counters keep what they held.
	for (auto e : agg_link_reply_map)
		(*pp)->peer[slot]->c[e.c] = be64_get(pl + e.off);
}

void
if_pfe_ifvc_stats_platform_reply(ifvc *vc, pfe_peer *peer, const void *msg)
{
	int slot = peer_slot(peer);
	if (vc == nullptr || slot < 0 || msg == nullptr)
		return;
	// The circuit's records are made on its first reply.
	if (ifvc_entry(vc) == nullptr && if_pfe_platform_spec_ifvc_config(vc, 1) != 0)
		return;
	// Looked up again because the config call also returns 0 when it makes nothing, as for a
	// circuit whose device no engine serves.
	if_pfe_peer_ifvc_stats **pp = ifvc_entry(vc);
	if (pp == nullptr)
		return;
	// Here msg points at the message header, unlike the device and unit functions, which are given
	// the payload itself.
	const auto *pl = static_cast<const uint8_t *>(msg) + sizeof(ipc_msg_hdr);
	for (auto e : ifvc_reply_map)
		(*pp)->peer[slot]->c[e.c] = be64_get(pl + e.off);
}

void
if_pfe_ifd_stats_platform_save(pfe_peer *peer, ifd *d)
{
	if_pfe_peer_ifd_stats *s = stats_of(d);
	int slot = peer_slot(peer);
	if (s == nullptr || slot < 0)
		return;
	if_pfe_peer_ifstats *p = s->peer[slot];
	// Controllers (encapsulation 38) count nothing of their own.
	if (d->ifd_encaps != 38)
		for (auto e : ifd_reply_map)
			s->total->c[e.c] += p->c[e.c];
	// Zeroed so that the same reply is not counted twice: after a reply of 100, two saves in a row
	// add 100 and then 0. A controller's slot is cleared too, though it adds nothing to the total.
	memset(p, 0, sizeof(*p));
}

} // namespace kernel
