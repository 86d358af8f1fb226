// The kernel's view of an aggregate for the engines outside (pfe_agg_view.h).

#include "pfe_agg_view.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "pfe_engines.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Appends " text" to a line, keeping it bounded.
struct line {
	char buf[400];
	int at = 0;
	void add(const char *fmt, uint32_t a, uint32_t b = 0)
	{
		// The longest piece, " %u/%u" with two ten-digit numbers, takes 22 characters, so one
		// begun at 375 ends at 397 and its NUL still fits. Entries past that are dropped whole,
		// not cut.
		if (at < int(sizeof(buf)) - 24)
			at += snprintf(buf + at, sizeof(buf) - size_t(at), fmt, a, b);
	}
};

} // namespace

// Without an agg_info there are no parent lines, but the engine lines and the end line still come.
void
pfe_agg_print_view(const char *who, const char *bundle, const char *step)
{
	ifd *d = ifd_find(bundle, int(strlen(bundle)));
	ifl *agg = d != nullptr ? ifl_find(d, 0) : nullptr;
	agg_info *ai = rt_pfe_agg_info(agg);
	uint32_t at = 0, next = 0;
	const uint32_t *after = nullptr;
	while (ai != nullptr) {
		auto *p = static_cast<agg_parent *>(
		    itable32_getnext(ai->ai_parents, after, &next, ITABLE_WALK_ALL));
		if (p == nullptr)
			break;
		// The walk resumes after the key that after points to; the copy keeps that key apart from
		// next, which the following call writes.
		at = next;
		after = &at;
		line l;
		l.at = snprintf(l.buf, sizeof(l.buf), "selftest: %s view %s parent %u children",
		    who, step, p->ap_nh->rnh_index);
		for (agg_child *c = p->ap_children; c != nullptr; c = c->ac_pnext)
			l.add(" %u/%u", c->ac_nh->rnh_index, c->ac_member->am_ifl->ifl_index);
		printf("%s\n", l.buf);
	}
	char unit0[24];
	(void)snprintf(unit0, sizeof(unit0), "%s.0", bundle);
	agg_bnode *b = agg_get_bnode_from_name(unit0);
	for (uint32_t i = 0; i < uint32_t(PFE_LISTENERS); i++) {
		pfe_peer *p = pfe_listeners[i];
		// Empty listener slots fail this test too, so p can be read below.
		if (!pfe_engine_online(p))
			continue;
		// The listener slot picks the engine's bit: slot 3 tests 0x8.
		uint32_t bit = 1u << (i % 32);
		line l;
		// What the engine was sent so far: it compares its view after just
		// as many messages of the interface and next-hop types.
		uint32_t sent = 0;
		for (const pfe_ipc_stat &st : p->pfe_ipc_stats[IPC_MSG_TYPE_IFM])
			sent += st.tx;
		for (const pfe_ipc_stat &st : p->pfe_ipc_stats[IPC_MSG_TYPE_NHDB])
			sent += st.tx;
		l.at = snprintf(l.buf, sizeof(l.buf), "selftest: %s view %s peer %u/%u sent %u told",
		    who, step, p->pfe_type, p->pfe_index, sent);
		// With no bnode, or without the engine's bit in ab_peers, the line ends at "told".
		for (uint32_t k = 0; b != nullptr && (b->ab_peers & bit) && k < AGG_BNODE_SLOTS; k++) {
			const agg_bslot &s = b->ab_slots[k];
			// A member also needs the engine's bit in its own slot; one with no families, or with
			// flag 0x200 on the family ifl_families points to, is left out.
			if (s.as_ifl != nullptr && (s.as_peers & bit) && s.as_ifl->ifl_families != nullptr &&
			    !(s.as_ifl->ifl_families->iff_flags & 0x200))
				l.add(" %u", s.as_ifl->ifl_index);
		}
		printf("%s\n", l.buf);
	}
	printf("selftest: %s view %s end\n", who, step);
}


} // namespace kernel
