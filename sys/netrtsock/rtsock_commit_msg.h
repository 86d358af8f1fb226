#pragma once
// The commit-proposal message (routing-socket type 49, encoded): the
// master's word to its backup about one forwarding engine's commit point.
// On the backup it is written by the relaying daemon and carried out on
// the engine's pseudo peer by the peers.

namespace kernel {

struct mbuf;
struct rtcb;

// The encoded dispatch entry of type 49: privileged writers only; EPERM
// otherwise, EOPNOTSUPP before the peers are set up, else the peers'
// answer.
int rts_commit_proposalmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
