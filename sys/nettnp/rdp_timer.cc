// RDP timers: the 200 ms retransmission and close tick, the 500 ms
// keepalive expiry check, and the keepalive senders of 500 ms and 100 ms.

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Drives what RDP connections do on their own: resending, giving up, closing and keepalives.
// rdp_fasttimo counts down rc_timer and calls fire, which acts on the connection's state.
// Keepalives are split by rc_on_fastlist: rdp_hpri_timo ages and probes ordinary connections and
// rdp_slowtimo expires them, while rdp_hpri_fast_timo does both for the fast list. The two
// keepalive callouts rearm themselves once rdp_init has started them.
rdp_conn *rdp_fastlist_head();
void rdp_fastlist_reset();

static callout rdp_hpri_callout, rdp_hpri_fast_callout;
static int rdp_retransmit_log_ticks;
static bool rdp_timers_armed;

namespace {

bool
keepalive_on(rdp_conn *rc)
{
	socket *so = rc->rc_tcb->tcb_socket;
	return rc->rc_state == RDP_STATE_OPEN && (rc->rc_peer_options & RDP_OPT_KEEPALIVE) &&
	    so != nullptr && (so->so_options & SO_KEEPALIVE);
}

// Detaches nothing itself: entering CLOSE_WAIT sets rc_timer to 5, so the fifth rdp_fasttimo tick,
// about a second later, removes the control block.
void
keepalive_drop(rdp_conn *rc)
{
	tcb *cb = rc->rc_tcb;
	if (cb->tcb_socket != nullptr)
		cb->tcb_socket->so_error = EHOSTDOWN;
	rdp_conn_set_state(rc, RDP_STATE_CLOSE_WAIT);
	if (cb->tcb_socket != nullptr)
		soisdisconnected(cb->tcb_socket);
	kern_log(LOG_ERR,
	    "rdp keepalive expired, connection dropped - src 0x%08x:%d dest 0x%08x:%d\n",
	    cb->tcb_laddr.stnp_addr, tnp_ntohs(cb->tcb_laddr.stnp_port), cb->tcb_raddr.stnp_addr,
	    tnp_ntohs(cb->tcb_raddr.stnp_port));
}

// rc_timer still stands at 1 here, so a case that neither rearms nor clears it, such as a SYN that
// found no mbuf, fires again on the next tick.
void
fire(tcb *cb)
{
	rdp_conn *rc = cb->tcb_conn;
	socket *so = cb->tcb_socket;
	switch (rc->rc_state) {
	case RDP_STATE_SYN_SENT:
	case RDP_STATE_SYN_RCVD:
		// Counting from 0, eleven expiries resend the SYN and the twelfth gives up.
		if (rc->rc_retransmits++ <= 10) {
			bool rcvd = rc->rc_state == RDP_STATE_SYN_RCVD;
			(void)rdp_send_syn(rc, rcvd, rcvd ? rc->rcv_cur : 0);
			return;
		}
		if (so != nullptr)
			so->so_error = ECONNREFUSED;
		rdp_conn_set_state(rc, RDP_STATE_CLOSED);
		if (so != nullptr)
			soisdisconnected(so);
		tcb_detach(cb);
		return;
	case RDP_STATE_OPEN: {
		if (rc->snd_una != rc->rc_last_una) {
			rc->rc_last_una = rc->snd_una;
			rc->rc_retransmits = 0;
		}
		int error = rdp_retransmit(cb);
		// One limit shared by all connections: at most one message in two seconds.
		if (error != 0 && ticks - rdp_retransmit_log_ticks >= 2 * hz) {
			rdp_retransmit_log_ticks = ticks;
			kern_log(LOG_ERR,
			    "rdp retransmit error: %s (%d) src 0x%08x:%d dest 0x%08x:%d\n",
			    tnp_errtext(error), error, cb->tcb_laddr.stnp_addr,
			    tnp_ntohs(cb->tcb_laddr.stnp_port), cb->tcb_raddr.stnp_addr,
			    tnp_ntohs(cb->tcb_raddr.stnp_port));
		}
		return;
	}
	case RDP_STATE_CLOSE_WAIT:
		tcb_detach(cb);
		return;
	default:
		rc->rc_timer = 0;
		return;
	}
}

} // namespace

void
rdp_fasttimo()
{
	for (tcb *cb = tcblist, *next; cb != nullptr; cb = next) {
		// Read before fire, which may detach cb.
		next = cb->tcb_next;
		rdp_conn *rc = cb->tcb_conn;
		if (cb->tcb_proto != TNP_PROTO_RDP || rc == nullptr || rc->rc_timer == 0)
			continue;
		// A timer of 2 drops to 1 on the first tick and fires on the second.
		if (rc->rc_timer > 1) {
			rc->rc_timer--;
			continue;
		}
		fire(cb);
	}
}

void
rdp_slowtimo()
{
	if (tnp_debug_mode)
		return;
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next) {
		rdp_conn *rc = cb->tcb_conn;
		if (cb->tcb_proto != TNP_PROTO_RDP || rc == nullptr || rc->rc_on_fastlist ||
		    !keepalive_on(rc))
			continue;
		// Both are in 100 ms units: with the default timeout of 50 and steps of 5, an idle count
		// of 50 stays and 55 drops.
		if (rc->rc_idle > rc->rc_ka_timeout)
			keepalive_drop(rc);
	}
}

void
rdp_hpri_timo()
{
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next) {
		rdp_conn *rc = cb->tcb_conn;
		if (cb->tcb_proto != TNP_PROTO_RDP || rc == nullptr || rc->rc_on_fastlist ||
		    !keepalive_on(rc))
			continue;
		// Half a second is 5 units, so with the default interval of 10 the second silent run sends
		// a probe.
		rc->rc_idle = uint16_t(rc->rc_idle + 5);
		if (rc->rc_idle >= rc->rc_ka_interval)
			(void)rdp_send_keepalive(rc);
	}
}

void
rdp_hpri_fast_timo()
{
	for (rdp_conn *rc = rdp_fastlist_head(), *next; rc != nullptr; rc = next) {
		// keepalive_drop unlinks rc and clears its rc_fast_next, so the successor is taken first.
		next = rc->rc_fast_next;
		if (!keepalive_on(rc))
			continue;
		rc->rc_idle++;
		if (rc->rc_idle >= rc->rc_ka_interval)
			(void)rdp_send_keepalive(rc);
		if (rc->rc_idle > rc->rc_ka_timeout && !tnp_debug_mode)
			keepalive_drop(rc);
	}
}

static void
rdp_hpri_callout_fn(void *)
{
	rdp_hpri_timo();
	(void)callout_reset(&rdp_hpri_callout, hz / 2, rdp_hpri_callout_fn, nullptr);
}

static void
rdp_hpri_fast_callout_fn(void *)
{
	rdp_hpri_fast_timo();
	int t = hz / 10 > 0 ? hz / 10 : 1;
	(void)callout_reset(&rdp_hpri_fast_callout, t, rdp_hpri_fast_callout_fn, nullptr);
}

void
rdp_init()
{
	rdp_fastlist_reset();
	// A pending callout must not be initialised again, so a repeated call only empties the fast
	// list.
	if (rdp_timers_armed)
		return;
	rdp_timers_armed = true;
	callout_init(&rdp_hpri_callout, 0);
	callout_init(&rdp_hpri_fast_callout, 0);
	(void)callout_reset(&rdp_hpri_callout, hz / 2, rdp_hpri_callout_fn, nullptr);
	int t = hz / 10 > 0 ? hz / 10 : 1;
	(void)callout_reset(&rdp_hpri_fast_callout, t, rdp_hpri_fast_callout_fn, nullptr);
}

} // namespace kernel
