#pragma once
// The five TCP timers, their settings (net.inet.tcp.keepinit and the
// others, kept in ticks), the back-off tables and the time-wait lists.

#include "netinet/tcp/tcp_var.h"

namespace kernel {

constexpr int TCP_MAXRXTSHIFT = 12;	// largest back-off index
constexpr int TCP_RTT_SHIFT = 5;	// t_srtt is ticks x 32
constexpr int TCP_RTTVAR_SHIFT = 4;	// t_rttvar is ticks x 16
constexpr int TCPTV_PERSMIN_S = 5;	// persist interval bounds, seconds
constexpr int TCPTV_PERSMAX_S = 60;
constexpr int TCPTV_SRTTBASE = 0;	// no RTT measured yet
constexpr int TCPTV_RTOBASE_S = 3;	// first retransmit timeout, seconds
constexpr int TCPTV_REXMTMAX_S = 64;

extern const int tcp_backoff[TCP_MAXRXTSHIFT + 1];
extern const int tcp_syn_backoff[TCP_MAXRXTSHIFT + 1];
extern const int tcp_totbackoff;	// 2559

extern int tcp_keepinit, tcp_keepidle, tcp_keepintvl, tcp_delacktime, tcp_msl;
extern int tcp_rexmit_min, tcp_rexmit_slop, always_keepalive;
extern int tcp_keepcnt, tcp_maxidle, tcp_maxpersistidle;

// t_rxtcur bounded by [lo, hi].
inline int TCPT_RANGESET(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }
// The retransmit timeout of the current estimate, before back-off.
inline int TCP_REXMTVAL(const tcpcb *tp)
{
	return (tp->t_srtt >> TCP_RTT_SHIFT) + tp->t_rttvar + tcp_rexmit_slop;
}

// Tells the backup engine, before a timer drops a replicated connection on
// the primary, to close its twin with the same error.
void kvr_psrm_send_async_close_msg(socket *so, int error);
// The replication service's sender of that notice; null while there is none.
extern void (*kvr_psrm_async_close_hook)(socket *so, int error);
// The replication service's note that the daemon read from a replicated
// secondary: the service tells the master the room it made. Null while
// there is no service.
extern void (*kvr_psrm_rcvd_hook)(socket *so);
// The replication service's bound on the window a replicated primary
// offers: the receive space the backup last reported, or -1 for none.
// Null while there is no service.
extern long (*kvr_prl_window_hook)(socket *so);
// space, no more than that bound: what both engines can take.
long kvr_tcp_window_bound(socket *so, long space);

// The sentinels of the two time-wait lists (0: up to one MSL, 1: longer).
extern tcptw twl_2msl[2];

void tcp_timer_init();
void tcp_timer_delack(void *tp);
void tcp_timer_2msl(void *tp);
void tcp_timer_keep(void *tp);
void tcp_timer_persist(void *tp);
void tcp_timer_rexmt(void *tp);
void tcp_slowtimo();
void tcp_timer_2msl_reset(tcptw *tw, int interval);
void tcp_timer_2msl_stop(tcptw *tw);
tcptw *tcp_timer_2msl_tw(int reuse);

// Timer arming shorthands: ticks 0 stops it.
void tcp_timer_activate(callout *c, int ticks, void (*fn)(void *), tcpcb *tp);
inline bool tcp_timer_active(const callout *c) { return callout_active(c); }

} // namespace kernel
