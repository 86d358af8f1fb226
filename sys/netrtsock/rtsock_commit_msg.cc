// The commit-proposal message's handler: the decoded message goes to the
// peers through the operations they install.

#include "netrtsock/rtsock_commit_msg.h"

#include "idl/commit_idl.h"
#include "ifjournal/ifs_peer_report.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"

namespace kernel {

namespace {

constexpr uint8_t RTS_COMMIT_TYPE = 49;

} // namespace

int
rts_commit_proposalmproc(void *message, mbuf **, rtcb *cb)
{
	auto *msg = static_cast<const rts_commit_msg *>(message);
	int op = msg->rcm_hdr.rtm_op;
	rts_request_scope scope(cb, RTS_COMMIT_TYPE, op, false);
	// Commit points move what the forwarding engines are told: only the
	// privileged relay of the master may move them.
	if (cb == nullptr || !rtcb_privileged(cb))
		return EPERM;
	if (peer_request_hooks == nullptr || peer_request_hooks->commit_request == nullptr)
		return EOPNOTSUPP;
	return peer_request_hooks->commit_request(uint8_t(op), msg, sizeof(*msg));
}

} // namespace kernel
