// The 802.3ad mux, periodic-transmission and transmit machines and the
// LACPDU builder (see if_lacp.h).

#include "net/agg/if_lacp.h"

#include "net/ether/ethernet.h"
#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Runs the mux and periodic machines of a port and builds and sends its LACPDUs. Both machines
// first choose a next state from the port's flags and then, only if it differs, run an entry
// action that arms timers and updates actor state. Timer callbacks raise an expired flag for a
// single machine run. Entry actions ask for a frame through lp_ntt, which lacp_xmit_machine serves
// and clears. Sending is rate limited by time windows, and a frame that has to wait is retried
// from the lp_ntt_held callout.
int Aggregate_Wait_Time = 2;
// These times are in seconds and are multiplied by hz when a callout is armed.
int Fast_Periodic_Time = 1;
int Slow_Periodic_Time = 30;
const uint8_t I802_SLOW_PROTOCOLS_MULTICAST_ADDR[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};

// Indexed by lp_mux_state, so the order has to follow the LACP_MUX_ values.
const char *const cto_mux_states[4] = {"DETACHED", "WAITING", "ATTACHED",
    "COLLECTING_DISTRIBUTING"};
const char *const cto_xmit_states[4] = {"NO_PERIODIC", "FAST_PERIODIC", "SLOW_PERIODIC",
    "PERIODIC_TX"};

namespace {

constexpr uint8_t COLL_DIST = LACP_STATE_COLLECTING | LACP_STATE_DISTRIBUTING;

void
set_coll_dist(lacp_port *p, bool on)
{
	lacp_linkstate_ifd_change(p);
	const uint8_t before = p->lp_actor_oper_state & COLL_DIST;
	if (on)
		p->lp_actor_oper_state |= COLL_DIST;
	else
		p->lp_actor_oper_state &= uint8_t(~COLL_DIST);
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: port lacp collecting distributing %s\n", p->lp_name,
		    on ? "enabled" : "disabled");
	// Publishes only a real change. Turning on counts unless both bits were already set, and
	// turning off counts if either was, so a port with just one bit set is published in both
	// directions.
	if ((on ? before != COLL_DIST : before != 0) && p->lp_ifd != nullptr)
		ifd_change(p->lp_ifd, 1);
}

void
mux_enter(lacp_port *p)
{
	switch (p->lp_mux_state) {
	case LACP_MUX_DETACHED:
		callout_stop(&p->lp_wait_while);
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_SYNC);
		set_coll_dist(p, false);
		p->lp_ntt = 1;
		// lp_ready lets lacp_selection_logic pick the port again. It is set on the way into
		// DETACHED and cleared in ATTACHED, so a port is reselected only after it has been fully
		// detached.
		if (p->lp_selected == LACP_UNSELECTED)
			p->lp_ready = 1;
		break;
	// The expiry of this timer is the only thing that raises lp_ww_expired, so without it a
	// selected port would never get from WAITING to ATTACHED.
	case LACP_MUX_WAITING:
		(void)callout_reset(&p->lp_wait_while, Aggregate_Wait_Time * hz,
		    process_wait_while_timer_expired, p);
		if (p->lp_trace)
			kern_log(LOG_DEBUG, "%s: lacp wait while timer armed current state %s\n",
			    p->lp_name, cto_mux_states[p->lp_mux_state]);
		break;
	case LACP_MUX_ATTACHED:
		// Counts only a change from out of sync to in sync. Falling back from
		// COLLECTING_DISTRIBUTING leaves SYNC set and is not counted again.
		if (!(p->lp_actor_oper_state & LACP_STATE_SYNC))
			p->lp_actor_sync_trans++;
		p->lp_actor_oper_state |= LACP_STATE_SYNC;
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_COLLECTING);
		set_coll_dist(p, false);
		p->lp_ntt = 1;
		p->lp_ready = 0;
		break;
	case LACP_MUX_COLLECTING_DISTRIBUTING:
		set_coll_dist(p, true);
		p->lp_ntt = 1;
		break;
	default:
		kern_log(LOG_ERR, "%s: %s: unknown lacp mux state\n", p->lp_name, "process_mux_states");
		break;
	}
}

void
periodic_enter(lacp_port *p, bool send)
{
	switch (p->lp_periodic_state) {
	case LACP_NO_PERIODIC:
		callout_stop(&p->lp_periodic);
		break;
	case LACP_FAST_PERIODIC:
		// On a replica the callback only rearms itself. The period is a tenth of the normal one,
		// so with hz at 1000 it is 100 ticks rather than 1000.
		if (lacp_replicated())
			(void)callout_reset(&p->lp_periodic, Fast_Periodic_Time * hz / 10, process_timer_expired, p);
		else
			(void)callout_reset(&p->lp_periodic, Fast_Periodic_Time * hz, process_timer_expired, p);
		break;
	case LACP_SLOW_PERIODIC:
		callout_stop(&p->lp_periodic);
		(void)callout_reset(&p->lp_periodic, Slow_Periodic_Time * hz, process_timer_expired, p);
		break;
	case LACP_PERIODIC_TX:
		callout_stop(&p->lp_periodic);
		if (p->lp_trace)
			kern_log(LOG_DEBUG, "%s: %s: need to transmit lacpdu\n", p->lp_name,
			    "process_periodic_tx_state");
		// send is true only on the run made by the timer callback. A held frame returns false, and
		// lp_ntt then stays set for the retry.
		if (send && lacp_xmit_pdu(p))
			p->lp_ntt = 0;
		break;
	default:
		kern_log(LOG_ERR, "%s: %s: unknown lacp xmit state\n", p->lp_name,
		    "process_periodic_transmission_states");
		break;
	}
}

void
put_info(uint8_t *f, uint8_t type, const lacp_peer_info &v)
{
	// Fills one 20-byte TLV, whose length counts the type and length bytes too. Only 17 bytes are
	// written, so the caller has to have zeroed the last three.
	f[0] = type;
	f[1] = 20;
	be16_put(f + 2, v.sys_prio);
	memcpy(f + 4, v.system, 6);
	be16_put(f + 10, v.key);
	be16_put(f + 12, v.port_prio);
	be16_put(f + 14, v.port);
	f[16] = v.state;
}

} // namespace

// ----- mux

void
lacp_mux_machine(lacp_port *p)
{
	// Moves at most one state per run. A port that loses its selection while
	// COLLECTING_DISTRIBUTING therefore goes to ATTACHED in one run and to DETACHED in the next,
	// while a reset goes straight to DETACHED.
	const uint32_t old = p->lp_mux_state;
	uint32_t next = old;
	const bool reset = p->lp_begin || !p->lp_port_enabled;
	const bool selected = p->lp_selected == LACP_SELECTED;
	const bool psync = p->lp_partner_oper.state & LACP_STATE_SYNC;
	switch (old) {
	case LACP_MUX_DETACHED:
		if (!reset && selected)
			next = LACP_MUX_WAITING;
		break;
	// A lost selection is not acted on until the wait ends. The expiry then chooses between
	// ATTACHED and DETACHED.
	case LACP_MUX_WAITING:
		if (reset)
			next = LACP_MUX_DETACHED;
		else if (p->lp_ww_expired)
			next = selected ? LACP_MUX_ATTACHED : LACP_MUX_DETACHED;
		break;
	case LACP_MUX_ATTACHED:
		if (reset)
			next = LACP_MUX_DETACHED;
		else if (selected && psync)
			next = LACP_MUX_COLLECTING_DISTRIBUTING;
		else if (!selected)
			next = LACP_MUX_DETACHED;
		break;
	case LACP_MUX_COLLECTING_DISTRIBUTING:
		if (reset)
			next = LACP_MUX_DETACHED;
		else if (!selected || !psync)
			next = LACP_MUX_ATTACHED;
		break;
	// Returning here keeps the trace below from indexing the name table with an unknown state.
	default:
		kern_log(LOG_ERR, "%s: %s: unknown lacp mux state\n", p->lp_name, "lacp_mux_machine");
		return;
	}
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: lacp mux state transistion from %s to %s\n", p->lp_name,
		    cto_mux_states[old], cto_mux_states[next]);
	// Entry actions run on a change only, so repeated runs in WAITING do not restart the timer.
	if (next != old) {
		p->lp_mux_state = next;
		mux_enter(p);
	}
}

void
process_wait_while_timer_expired(void *arg)
{
	auto *p = static_cast<lacp_port *>(arg);
	if (lacp_replicated())
		return;
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: lacp wait while timer expired current state %s\n", p->lp_name,
		    p->lp_mux_state < 4 ? cto_mux_states[p->lp_mux_state] : "?");
	// The flag is up for this one run, so a later run cannot take an old expiry for a new one.
	p->lp_ww_expired = 1;
	lacp_mux_machine(p);
	p->lp_ww_expired = 0;
}

void
lacp_mux_init(lacp_port *p)
{
	p->lp_mux_state = LACP_MUX_DETACHED;
}

void
lacp_mux_state_init(lacp_port *p)
{
	// The entry action is called by hand because the machine runs it only on a change. lp_selected
	// must already be UNSELECTED for lp_ready to be set, and clearing lp_ntt drops the request
	// that DETACHED raises.
	p->lp_mux_state = LACP_MUX_DETACHED;
	mux_enter(p);
	p->lp_ntt = 0;
}

void
lacp_mux_cleanup(lacp_port *p)
{
	callout_stop(&p->lp_wait_while);
	p->lp_mux_state = LACP_MUX_DETACHED;
}

void
lacp_linkstate_ifd_change(lacp_port *p)
{
	if (lacp_bundle != nullptr && lacp_bundle->linkstate != nullptr && p->lp_bundle != nullptr)
		lacp_bundle->linkstate(p->lp_bundle, p);
}

// ----- periodic transmission

void
lacp_periodic_transmission_machine(lacp_port *p, bool send)
{
	// Periodic sending needs at least one active end, so two passive ends stay in NO_PERIODIC.
	const bool off = p->lp_begin || !p->lp_lacp_enabled || !p->lp_port_enabled ||
	    !((p->lp_actor_oper_state | p->lp_partner_oper.state) & LACP_STATE_ACTIVITY);
	// The partner's timeout bit sets our sending rate. Our own bit sets how long we wait for the
	// partner, in current_while_secs.
	const bool pshort = p->lp_partner_oper.state & LACP_STATE_TIMEOUT;
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: begin %d, lacp enable %d, port %d, actor state 0x%x, partner state 0x%x\n",
		    "lacp_periodic_transmission_machine", p->lp_begin, p->lp_lacp_enabled,
		    int(p->lp_port_enabled), p->lp_actor_oper_state, p->lp_partner_oper.state);
	const uint32_t old = p->lp_periodic_state;
	uint32_t next = old;
	switch (old) {
	// The first step is to the fast period whatever the partner wants. A later run moves on to
	// SLOW_PERIODIC if the partner's timeout is long.
	case LACP_NO_PERIODIC:
		if (!off)
			next = LACP_FAST_PERIODIC;
		break;
	case LACP_FAST_PERIODIC:
		if (off)
			next = LACP_NO_PERIODIC;
		else if (!pshort)
			next = LACP_SLOW_PERIODIC;
		else if (p->lp_periodic_expired)
			next = LACP_PERIODIC_TX;
		break;
	case LACP_SLOW_PERIODIC:
		if (off)
			next = LACP_NO_PERIODIC;
		else if (pshort || p->lp_periodic_expired)
			next = LACP_PERIODIC_TX;
		break;
	case LACP_PERIODIC_TX:
		if (off)
			next = LACP_NO_PERIODIC;
		else
			next = pshort ? LACP_FAST_PERIODIC : LACP_SLOW_PERIODIC;
		break;
	default:
		kern_log(LOG_ERR, "%s: %s: unknown lacp xmit state\n", p->lp_name,
		    "lacp_periodic_transmission_machine");
		return;
	}
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: lacp xmit state transistion from %s to %s\n", p->lp_name,
		    cto_xmit_states[old], cto_xmit_states[next]);
	// Staying in a state does not rearm its timer. The timer starts again by passing through
	// PERIODIC_TX and back.
	if (next == old)
		return;
	p->lp_periodic_state = next;
	periodic_enter(p, send);
	if (next == LACP_PERIODIC_TX && !send) {
		// Reached from the other machines' run, not from the timer: the
		// partner asked for the fast period while we ran the slow one.
		// As IEEE 802.1AX's PERIODIC_TX does, NTT makes the transmit
		// machine that runs next send the LACPDU now, and the machine
		// goes on at once to the fast period, so the timer runs again.
		p->lp_ntt = 1;
		// The recursion is one level deep, because PERIODIC_TX never chooses itself as the next
		// state.
		lacp_periodic_transmission_machine(p, false);
	}
}

void
process_timer_expired(void *arg)
{
	auto *p = static_cast<lacp_port *>(arg);
	// A replica sends nothing but keeps the callout alive, so the first expiry after
	// lacp_replicated turns false drives the machine again.
	if (lacp_replicated()) {
		if (p->lp_partner_oper.state & LACP_STATE_TIMEOUT)
			(void)callout_reset(&p->lp_periodic, Fast_Periodic_Time * hz / 10, process_timer_expired, p);
		else
			(void)callout_reset(&p->lp_periodic, Slow_Periodic_Time * hz, process_timer_expired, p);
		return;
	}
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: process timer expired on %p in %s state\n", p->lp_name,
		    static_cast<void *>(p),
		    p->lp_periodic_state < 4 ? cto_xmit_states[p->lp_periodic_state] : "?");
	p->lp_periodic_expired = 1;
	lacp_periodic_transmission_machine(p, true);
	p->lp_periodic_expired = 0;
	// This second run, with the expired flag down, leaves PERIODIC_TX and arms the next period.
	// Without it no periodic timer would be pending.
	if (p->lp_periodic_state == LACP_PERIODIC_TX)
		lacp_periodic_transmission_machine(p, false);
}

void
lacp_xmit_init(lacp_port *p)
{
	p->lp_periodic_state = LACP_NO_PERIODIC;
}

void
lacp_xmit_state_init(lacp_port *p)
{
	callout_stop(&p->lp_periodic);
	if (p->lp_trace && p->lp_periodic_state != LACP_NO_PERIODIC)
		kern_log(LOG_DEBUG, "%s: lacp xmit state machine not in %s", p->lp_name,
		    p->lp_periodic_state < 4 ? cto_xmit_states[p->lp_periodic_state] : "?");
}

void
lacp_xmit_cleanup(lacp_port *p)
{
	callout_stop(&p->lp_periodic);
	callout_stop(&p->lp_ntt_held);
	// Empty windows keep the next user of the slot from being held back by frames sent before the
	// cleanup.
	p->lp_lacpdu_window = {};
	p->lp_marker_window = {};
	p->lp_slow_window = {};
	p->lp_periodic_state = LACP_NO_PERIODIC;
}

// ----- transmit

void
lacp_xmit_machine(lacp_port *p)
{
	if ((p->lp_actor_oper_state | p->lp_partner_oper.state) & LACP_STATE_ACTIVITY) {
		if (p->lp_ntt) {
			if (p->lp_trace)
				kern_log(LOG_DEBUG, "%s: %s: transmitting lacpdu\n", p->lp_name, "lacp_xmit_machine");
			if (!lacp_xmit_pdu(p))
				return;	// held back: NTT stays for the retry
		}
	} else if (p->lp_trace) {
		kern_log(LOG_DEBUG, "%s: %s: not transmitting lacpdu - both ends are passive\n", p->lp_name,
		    "lacp_xmit_machine");
	}
	// Also reached when both ends are passive, in which case the request is dropped, not kept.
	p->lp_ntt = 0;
}

namespace {

// The end of a hold: the transmit machine sends what NTT still asks for.
void
ntt_held_expired(void *arg)
{
	auto *p = static_cast<lacp_port *>(arg);
	if (lacp_in_userspace || lacp_replicated())
		return;
	lacp_xmit_machine(p);
}

} // namespace

bool
lacp_marker_response_fits(lacp_port *p)
{
	// Both windows are checked before either is recorded, so a refusal uses up nothing. A true
	// result has already spent a place in both.
	if (p->lp_marker_window.wait(ticks, hz) != 0 || p->lp_slow_window.wait(ticks, hz) != 0)
		return false;
	p->lp_marker_window.record(ticks);
	p->lp_slow_window.record(ticks);
	return true;
}

bool
lacp_xmit_pdu(lacp_port *p)
{
	// Returns false only when the frame is held back. A port with no ifd or a failed allocation
	// returns true, so the caller clears NTT and does not retry at once.
	ifd *d = p->lp_ifd;
	if (d == nullptr)
		return true;
	const int fast = Fast_Periodic_Time * hz;
	int wait = p->lp_lacpdu_window.wait(ticks, fast);
	// The longer wait wins: 40 ticks from one window and 70 from the other give 70.
	if (const int slow = p->lp_slow_window.wait(ticks, hz); slow > wait)
		wait = slow;
	if (wait != 0) {
		// The periodic path may get here without NTT set, and the retry sends only if it is. A
		// hold already pending is left alone so that new requests cannot push it back.
		p->lp_ntt = 1;
		if (!callout_pending(&p->lp_ntt_held))
			(void)callout_reset(&p->lp_ntt_held, wait, ntt_held_expired, p);
		return false;
	}
	p->lp_lacpdu_window.record(ticks);
	p->lp_slow_window.record(ticks);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return true;
	ifl *out = ifl_find(d, 32767);
	if (out == nullptr)
		out = reinterpret_cast<ifl *>(d->ifd_units.root);
	auto *f = reinterpret_cast<uint8_t *>(m->data);
	// Bytes not written below go out as zero, including the reserved parts of the TLVs and the
	// terminator at offset 72.
	memset(f, 0, LACPDU_FRAME_LEN);
	memcpy(f, I802_SLOW_PROTOCOLS_MULTICAST_ADDR, 6);
	// IEEE 802.1AX: a LACPDU leaves with the port's own individual
	// (permanent) address, not the bundle's that a member takes for its
	// traffic.
	if (const ether_ifd *e = ether_of(d))
		memcpy(f + 6, e->ed_hwaddr.sdl_data, 6);
	be16_put(f + 12, ETHERTYPE_SLOW);
	f[14] = 1;
	f[15] = 1;
	lacp_peer_info actor = {};
	memcpy(actor.system, lacp_system_vars.mac, 6);
	actor.sys_prio = lacp_system_vars.priority;
	actor.key = p->lp_actor_oper_key;
	actor.port_prio = p->lp_actor_port_prio;
	actor.port = p->lp_actor_port;
	actor.state = p->lp_actor_oper_state;
	// After the 14-byte header and two bytes of subtype and version, the actor TLV takes offsets
	// 16 to 35, the partner TLV 36 to 55 and the collector TLV 56 to 71.
	put_info(f + 16, 1, actor);
	put_info(f + 36, 2, p->lp_partner_oper);
	f[56] = 3;
	f[57] = 16;
	be16_put(f + 58, lacp_system_vars.collector_max_delay);
	m->len = LACPDU_FRAME_LEN;
	m_pkthdr(m).len = LACPDU_FRAME_LEN;
	if (lacp_mark_local_frame(m) != 0) {
		m_freem(m);
		return true;
	}
	m_pkthdr(m).lookup_ifl_index = out != nullptr ? out->ifl_index : 0;
	dump_lacp_details(p, f + ETHER_HDR_LEN);
	// The mbuf is not touched after it is handed to output. With no output function it is freed
	// here.
	if (d->ifd_m.output != nullptr)
		(void)d->ifd_m.output(d, m);
	else
		m_freem(m);
	p->lacpdu_tx++;
	return true;
}

} // namespace kernel
