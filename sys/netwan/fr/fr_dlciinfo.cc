// A DLCI as the circuit requests and messages see it: a request names it
// by its address, which becomes its number; a reply carries its two
// counter blocks, the engines' and the routing engine's own traffic
// summed, current and as the last clear left them.

#include "netwan/fr/fr_var.h"

#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netrtsock/rtsock_ifvc.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t BLOCK_WORDS = IFVC_STATS_BYTES / 4;

// The reply's block i (0 current, 1 baseline), false when the DLCI keeps
// neither half of it.
bool
reply_block(const ifvc *vc, int i, ifvc_statblk *out)
{
	return ifvc_sum_stats(vc->ifvc_stats[i == 0 ? IFVC_PFE_CUR : IFVC_PFE_BASE],
	    vc->ifvc_stats2[i == 0 ? IFVC_LOCAL_CUR : IFVC_LOCAL_BASE], out);
}

} // namespace

int
fr_dlciinfo(ifvc *vc, uint8_t op, void *message, ifl *, uint32_t *word, int type, const void *)
{
	// Circuits of frame relay are made by the unit's configuration.
	if (type >= 1 && type <= 3)
		return 0;
	if (word != nullptr) {
		*word = (*word >> 26) << 4 | ((*word >> 20) & 0xf);
		return 0;
	}
	if (op != 0 || vc == nullptr)
		return 0;
	ifvc_statblk b[2];
	const bool has[2] = {reply_block(vc, 0, &b[0]), reply_block(vc, 1, &b[1])};
	auto *area = static_cast<rts_ifvc_area *>(message);
	if (area == nullptr)
		return int(BLOCK_WORDS * (uint32_t(has[0]) + uint32_t(has[1])));
	auto *msg = reinterpret_cast<rts_ifvcm *>(area->message);
	uint8_t *at = area->message + sizeof(rts_ifvcm) + area->offset;
	int n = 0;
	for (int i = 0; i < 2; i++) {
		msg->len8[i] = has[i] ? uint8_t(IFVC_STATS_BYTES) : 0;
		if (has[i]) {
			memcpy(at + n, &b[i], IFVC_STATS_BYTES);
			n += IFVC_STATS_BYTES;
		}
	}
	return n;
}

uint32_t
fr_ifvc_engine_key(const ifl *l, const ifvc *vc)
{
	return if_pfe_ifc_has_chans(l->ifl_ifd) ? fr_ifvc_chan(vc) : vc->ifvc_num;
}

int
if_pfe_fr_dlcistats(ifl *l, int op, ifvc *vc, uint8_t)
{
	// A clear moves the local baseline up here; the circuit layer moves
	// the engines' after.
	if (op == 6) {
		if (vc->ifvc_stats2[IFVC_LOCAL_CUR] != nullptr &&
		    vc->ifvc_stats2[IFVC_LOCAL_BASE] != nullptr)
			memcpy(vc->ifvc_stats2[IFVC_LOCAL_BASE], vc->ifvc_stats2[IFVC_LOCAL_CUR],
			    IFVC_STATS_BYTES);
		return 0;
	}
	return if_pfe_vcstats(l, op, vc, nullptr, fr_ifvc_engine_key(l, vc));
}

} // namespace kernel
