// The flush of public TCP clones when this routing engine becomes master:
// the backup's clones were made from replayed state and may point at
// peers this engine cannot reach the same way.

#include "netinet/pcb/in_pcb.h"

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rmx.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_mastership.h"

namespace kernel {

inpcb_info tcbinfo;

int
in_pcb_flush_public_clones(inpcb_info *info)
{
	int cnt = 0;
	if (info->listhead == nullptr)
		return 0;	// the protocol has not started
	INP_INFO_LOCK(info);
	for (inpcb *inp = info->listhead->first(); inp != nullptr; inp = inpcb_list::next(inp)) {
		rt *r = inp->inp_rt;
		auto *c = r != nullptr ? reinterpret_cast<in_rmx *>(r->rt_data) : nullptr;
		if (c == nullptr || c->rmx_kind != RMX_KIND_PCB || r->rt_tableid == 1 ||
		    rnh_is_private(r->rt_nh))
			continue;
		INP_LOCK(inp);
		in_rtfree(inp, 1);
		INP_UNLOCK(inp);
		cnt++;
	}
	INP_INFO_UNLOCK(info);
	return cnt;
}

void
rt_cleanup_public_tcp_clones()
{
	timeval start, end;
	microuptime(&start);
	int cnt = in_pcb_flush_public_clones(&tcbinfo);
	in_cleanup_rttimo_list();
	microuptime(&end);
	long sec = long(end.tv_sec - start.tv_sec);
	long usec = long(end.tv_usec - start.tv_usec);
	if (usec < 0) {
		sec--;
		usec += 1000000;
	}
	if (sec >= 1 || usec > 1000)
		kern_log(LOG_DEBUG, "%s: cnt %d, Total time %ld secs, %ld usecs\n",
		    "rt_cleanup_public_tcp_clones", cnt, sec, usec);
}

void
in_pcb_board_install(void *)
{
	mastership_tcp_clones_cleanup = rt_cleanup_public_tcp_clones;
}
// Before the first mastership change.
SYSINIT(in_pcb_board, SI_SUB_CONFIGURE, SI_ORDER_FIRST, in_pcb_board_install, nullptr);

} // namespace kernel
