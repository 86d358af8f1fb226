// Per-peer device statistics of the statistics peers: on the platforms
// where several engines of one type answer for the same device, each
// engine's reply is kept in its own slot and summed into the device's
// total when the peer's share is saved.

#include "netpfe/if_pfe_ctx.h"
#include "netpfe/if_pfe_platform.h"
#include "netpfe/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/malloc.h"

namespace kernel {

namespace {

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
constexpr uint32_t IFD_REPLY_MIN = 264;

} // namespace

const if_pfe_peer_ifd_stats *
if_pfe_peer_ifd_stats_of(const ifd *d)
{
	return stats_of(d);
}

int
if_pfe_peer_ifstats_alloc(uint32_t count, if_pfe_peer_ifstats ***out)
{
	*out = nullptr;
	auto **a = static_cast<if_pfe_peer_ifstats **>(
	    malloc(sizeof(void *) * (count ? count : 1), M_IFSTAT, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return ENOMEM;
	for (uint32_t i = 0; i < count; i++) {
		a[i] = static_cast<if_pfe_peer_ifstats *>(
		    malloc(sizeof(if_pfe_peer_ifstats), M_IFSTAT, M_NOWAIT | M_ZERO));
		if (a[i] == nullptr) {
			if_pfe_peer_ifstats_free(i, a);
			return ENOMEM;
		}
	}
	*out = a;
	return 0;
}

void
if_pfe_peer_ifstats_free(uint32_t count, if_pfe_peer_ifstats **slot)
{
	if (slot == nullptr)
		return;
	for (uint32_t i = 0; i < count; i++)
		if (slot[i] != nullptr)
			free(slot[i], M_IFSTAT);
	free(slot, M_IFSTAT);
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
			if_pfe_peer_ifstats_free(nstats_peers, s->peer);
			free(s->total, M_IFSTAT);
			free(s, M_IFSTAT);
			ctx->pc_peer_counters = nullptr;
		}
		return 0;
	}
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
	ctx->pc_peer_counters = s;
	return 0;
}

// Units and circuits keep no per-peer storage yet: their records have no
// place for it.
int
if_pfe_platform_spec_ifl_config(ifd *, ifl *, int op)
{
	return op == 1 || op == 3 ? 0 : EOPNOTSUPP;
}

int
if_pfe_platform_spec_ifvc_config(ifvc *, int op)
{
	return op == 1 || op == 3 ? 0 : EOPNOTSUPP;
}

void
if_pfe_ifd_stats_platform_reply(ifd *d, pfe_peer *peer, const uint8_t *pl, uint32_t len)
{
	if_pfe_peer_ifd_stats *s = stats_of(d);
	int slot = peer_slot(peer);
	if (s == nullptr || slot < 0 || pl == nullptr || len < IFD_REPLY_MIN)
		return;
	for (auto e : ifd_reply_map)
		s->peer[slot]->c[e.c] = be64_get(pl + e.off);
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
	memset(p, 0, sizeof(*p));
}

} // namespace kernel
