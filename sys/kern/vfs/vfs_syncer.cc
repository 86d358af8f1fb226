// The syncer's requests from the rest of the system: speeding the wheel
// up, and the length of its work list as the file systems see it.

#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/vnode_syncer.h"

namespace kernel {

int rushjob;
int stat_rush_requests;
int sync_vnode_count;
int syncdelay = 30;
SYSCTL_INT(_debug, OID_AUTO, rush_requests, CTLFLAG_RW, &stat_rush_requests, 0,
    "Number of times I/O speeded up (rush requests)");
SYSCTL_INT(_kern, OID_AUTO, filedelay, CTLFLAG_RW, &filedelay, 0, "");
SYSCTL_INT(_kern, OID_AUTO, dirdelay, CTLFLAG_RW, &dirdelay, 0, "");
SYSCTL_INT(_kern, OID_AUTO, metadelay, CTLFLAG_RW, &metadelay, 0, "");

// The syncer sleeps on this channel between its once-a-second rounds.
int syncer_wakeup_chan;

int
speedup_syncer()
{
	wakeup(&syncer_wakeup_chan);
	mtx_guard g(&sync_mtx);
	if (rushjob < syncdelay / 2) {
		rushjob++;
		stat_rush_requests++;
		return 1;
	}
	return 0;
}

int
sysctl_vfs_worklist_len(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int len;
	{
		mtx_guard g(&sync_mtx);
		len = syncer_worklist_len - sync_vnode_count;
	}
	return sysctl_handle_int(oidp, &len, 0, req);
}
SYSCTL_PROC(_vfs, OID_AUTO, worklist_len, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_vfs_worklist_len, "I", "Syncer thread worklist length");

} // namespace kernel
