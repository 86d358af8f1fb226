// net.kvr.stats and net.kvr.clearstats.

#include "netkvr/kvr_stats.h"

#include "netkvr/kvr_log.h"

namespace kernel {

kvrstat kvr_stats;

void
kvr_stats_clear()
{
	for (int i = KVRSTAT_FIRST_CLEARED; i < KVRSTAT_WORDS; i++)
		kvr_stats.w[i] = 0;
}

namespace {

int
sysctl_kvr_clearstats(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = 0;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	kvr_stats_clear();
	return 0;
}

} // namespace

SYSCTL_STRUCT(_net_kvr, OID_AUTO, stats, CTLFLAG_RD, &kvr_stats, kvrstat,
    "KVR statistics (struct kvrstat, netkvr/kvr_iha.h)");
SYSCTL_PROC(_net_kvr, OID_AUTO, clearstats, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kvr_clearstats, "I", "Function for clearing velorin socket replication stats");

} // namespace kernel
