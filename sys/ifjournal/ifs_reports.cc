// What the routing socket and the forwarding-engine peers keep for each
// other, stored below both: the hooks one side installs and the other
// calls (ifs_rtsock_report.h), and the state one side sets and the other
// reads (ifs_peer_report.h). Neither side defines what the other uses.

#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "ifjournal/ifs_sample_records.h"
#include "ifjournal/ifs_stp_records.h"

namespace kernel {

// ----- ifs_rtsock_report.h: the routing socket installs, the peers call

uint8_t (*rts_pfe_connect_gate)();
const rts_msg_builder_ops *rts_msg_builders;
const rts_sample_ops *rts_sample_hooks;
const rts_stp_ops *rts_stp_hooks;
const pfe_sample_owner_ops *pfe_sample_owner;

// ----- ifs_rtsock_report.h: the peers install, the routing socket calls

int (*rts_veto)(const rts_msghdr *hdr);
rts_global_stats_t rts_global_stats;
void (*rts_ifmmregister_callback)(int flag);

// ----- ifs_peer_report.h: the peers install and set, the routing socket
// calls and reads

const peer_request_ops *peer_request_hooks;
const peer_route_ops *peer_route_hooks;
const peer_sysconf_ops *peer_sysconf_hooks;

int pfe_multi_chassis;

} // namespace kernel
