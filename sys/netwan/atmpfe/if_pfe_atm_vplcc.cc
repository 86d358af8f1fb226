// A virtual path's statistics question passed on to the routing engines
// of the other chassis when the path's device lives there: the decoded
// path request, marked as relayed under this request's id, encoded once
// for every engine that has seen the path; each ends its share with its
// close message.

#include "netwan/atmpfe/if_pfe_atm.h"

#include "idl/ifvp_idl.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t IF_MSG_IFVP_LCC_STATS = 141;
constexpr uint16_t RELAY_MARK = 3;
constexpr uint8_t IFVP_MSG_TYPE = 46;
constexpr uint16_t PFESTAT_CLOSE_TYPE = 20, PFESTAT_CLOSE_SUBTYPE = 7;

} // namespace

int
if_msg_ifvp_lcc_stats(ifvp *vp, pfestat_req *req, ifvp_msg *msg)
{
	ifd *d = vp != nullptr ? vp->ifvp_ifd : nullptr;
	if (d == nullptr)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s(%s #%d)\n", "if_msg_ifvp_lcc_stats", d->ifd_name,
		    int(d->ifd_index));
	// A device in this chassis answers here.
	if (if_pfe_msg_ifd_present(d) == 0)
		return 0;
	// Without a request being served there is nothing to pass on.
	if (msg == nullptr)
		return 0;
	if (req == nullptr)
		return EINVAL;
	const ifvp_msg saved = *msg;
	msg->ifvpm_relay_id = req->id;
	msg->ifvpm_cflags = RELAY_MARK;
	// A clear there would lose the counters this chassis sums: it reads.
	if (msg->ifvpm_hdr.rtm_op == RTM_CLEAR)
		msg->ifvpm_hdr.rtm_op = RTM_GET;
	uint64_t mask = 0;
	const int error = peer_send_multi_stats_idl(&msg->ifvpm_hdr, IPC_MSG_TYPE_IFM,
	    IF_MSG_IFVP_LCC_STATS, 255, 0, &mask, vp->ifvp_ifstate);
	*msg = saved;
	if (error != 0 || mask == 0)
		return error;
	return pfestat_req_expect(req, PFESTAT_CLOSE_TYPE, PFESTAT_CLOSE_SUBTYPE, 0, mask);
}

ifvp_msg *
if_pfe_atm_served_vp_msg()
{
	// The routing socket keeps the decoded request it serves.
	rts_hdr *h = current_rtcb != nullptr ? current_rtcb->rtcb_curhdr : nullptr;
	return h != nullptr && h->rtm_type == IFVP_MSG_TYPE ? reinterpret_cast<ifvp_msg *>(h)
	    : nullptr;
}

} // namespace kernel
