// The timer settings under net.inet.tcp: shown and set in milliseconds,
// kept in ticks.

#include "netinet/tcp/tcp_timer.h"

#include "sys/sysctl.h"

namespace kernel {

// Publishes the timer variables as sysctl nodes, the durations through a handler that converts on
// the way in and out, so that with hz at 100 a keepinit of 30000 is stored as 3000.
SYSCTL_DECL(_net_inet_tcp);
SYSCTL_PROC(_net_inet_tcp, 10, keepinit, CTLTYPE_INT | CTLFLAG_RW, &tcp_keepinit, 0,
    sysctl_msec_to_ticks, "I", "");
SYSCTL_PROC(_net_inet_tcp, 6, keepidle, CTLTYPE_INT | CTLFLAG_RW, &tcp_keepidle, 0,
    sysctl_msec_to_ticks, "I", "");
SYSCTL_PROC(_net_inet_tcp, 7, keepintvl, CTLTYPE_INT | CTLFLAG_RW, &tcp_keepintvl, 0,
    sysctl_msec_to_ticks, "I", "");
SYSCTL_PROC(_net_inet_tcp, 12, delacktime, CTLTYPE_INT | CTLFLAG_RW, &tcp_delacktime, 0,
    sysctl_msec_to_ticks, "I", "Time before a delayed ACK is sent");
SYSCTL_PROC(_net_inet_tcp, OID_AUTO, msl, CTLTYPE_INT | CTLFLAG_RW, &tcp_msl, 0,
    sysctl_msec_to_ticks, "I", "Maximum segment lifetime");
SYSCTL_PROC(_net_inet_tcp, OID_AUTO, rexmit_min, CTLTYPE_INT | CTLFLAG_RW, &tcp_rexmit_min, 0,
    sysctl_msec_to_ticks, "I", "Minimum Retransmission Timeout");
// TCP_REXMTVAL adds this to the estimate: t_srtt 3200, t_rttvar 40 and a slop of 20 ticks give 100
// + 40 + 20 = 160.
SYSCTL_PROC(_net_inet_tcp, OID_AUTO, rexmit_slop, CTLTYPE_INT | CTLFLAG_RW, &tcp_rexmit_slop,
    0, sysctl_msec_to_ticks, "I", "Retransmission Timer Slop");
// A flag, not a duration, so it bypasses the tick conversion.
SYSCTL_INT(_net_inet_tcp, OID_AUTO, always_keepalive, CTLFLAG_RW, &always_keepalive, 0,
    "Assume SO_KEEPALIVE on all TCP connections");

} // namespace kernel
