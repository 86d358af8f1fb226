// A relayed commit-point operation on a replicating backup: the message's
// fields are checked, then handed to the pseudo peers' operations.

#include "netpfe/commit/pfe_commit_request.h"
#include "netpfe/commit/pfe_commit.h"
#include "sys/errno.h"

namespace kernel {

namespace {

constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;

} // namespace

int
rts_commit_proposal_request(uint8_t op, const rts_commit_msg *msg, size_t len)
{
	if (msg == nullptr || len < sizeof(rts_commit_msg))
		return EINVAL;
	if (msg->peer_type == PEER_TYPE_BACKUP_RE)
		return EINVAL;
	switch (op) {
	case RTS_COMMIT_OP_ATTACH:
		return rts_pseudo_pfe_peer_attach(msg->peer_type, msg->peer_index, msg->tnp_addr,
		    msg->slot, msg->peer_class, &msg->rcv_info, msg->start_time, msg->seqno,
		    msg->flags, uint8_t(msg->family));
	case RTS_COMMIT_OP_CHANGE:
		return rts_pseudo_pfe_peer_change(msg->peer_type, msg->peer_index, msg->flags,
		    msg->seqno);
	case RTS_COMMIT_OP_DETACH:
		return rts_pseudo_pfe_peer_detach(msg->peer_type, msg->peer_index);
	case RTS_COMMIT_OP_DETACH_ALL:
		return rts_pseudo_pfe_peer_detach_all();
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
