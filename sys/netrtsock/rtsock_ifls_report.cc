// The last counters of departing logical interfaces: the statistics
// reporters of listen kind 41, and the reporter that sends them as a
// logical-interface statistics message (type 16).

#include "netrtsock/rtsock_service_registry.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_ifstats.h"
#include "netrtsock/rtsock_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

rts_reporter_slot rts_stats_reporters[RTS_MAX_REPORTERS];
uint32_t rts_stats_listeners;

int
rts_stats_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_stats_reporters, &rts_stats_listeners, flag, fn, arg);
}

int
rts_stats_report(int op, int type, ifl *l, uint32_t extra)
{
	int result = 0;
	for (uint32_t i = 0; i < rts_stats_listeners; i++)
		if (rts_stats_reporters[i].fn != nullptr)
			result = reinterpret_cast<rts_stats_reporter_t>(rts_stats_reporters[i].fn)(
			    rts_stats_reporters[i].arg, op, type, l, extra);
	return result;
}

int
rts_iflsreporter(void *arg, int op, int type, ifl *l, uint32_t)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || l == nullptr || type != RTS_IFLS_TYPE)
		return 0;
	// The counters the kernel holds: the interface is going, and the
	// engines are not asked again.
	if_stats_desc desc = {};
	desc.counters = l->ifl_counters;
	desc.baseline = l->ifl_counters_base;
	mbuf *msg = nullptr;
	if (int e = rts_iflsmputgeneric(op, 0, 0, l, 0, &desc, &msg))
		return e;
	if (msg == nullptr)
		return 0;
	return rts_input(msg, list, 0, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

} // namespace kernel
