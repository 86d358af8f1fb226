// The 802.3ad receive machine, its record functions, the selection logic
// and the engine's entry points (see if_lacp.h).

#include "net/agg/if_lacp.h"

#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "net/agg/if_802_3ad.h"
#include "net/if_var.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Feeds received PDUs, timer expiries and bundle or port events into one run of
// lacp_state_machines_all, which steps the receive, selection, mux, periodic and transmit machines
// in that order. An event is passed as a flag on the port that is cleared again after the run. The
// record functions keep the partner's data and compare it with each PDU to decide on deselection,
// synchronization and a new transmission. Ports of a bundle share its aggregator record and its
// count of selected ports. The last part loads state from an option buffer, setting machine states
// directly.
const char *const cto_rcv_states[6] = {"INITIALIZE", "PORT_DISABLED", "EXPIRED",
    "LACP_DISABLED", "DEFAULTED", "CURRENT"};

// Read afresh by actor_view and by the LACPDU builder. After a change here the partner's echo no
// longer matches, and update_ntt asks for a new frame.
lacp_system_vars_rec lacp_system_vars;

namespace {

// Seconds, three times the sending periods of 1 and 30, so a partner is given up after about three
// missed PDUs.
constexpr int SHORT_TIMEOUT = 3;
constexpr int LONG_TIMEOUT = 90;

bool
peer_equal(const lacp_peer_info &a, const lacp_peer_info &b)
{
	// State bits are left out on purpose: callers compare the bits they care about separately, so
	// a change in the partner's sync bit alone does not make it a different peer.
	return a.port == b.port && a.port_prio == b.port_prio && a.sys_prio == b.sys_prio &&
	    a.key == b.key && memcmp(a.system, b.system, 6) == 0;
}

// The actor's own view as a partner would hold it.
lacp_peer_info
actor_view(const lacp_port *p)
{
	lacp_peer_info v = {};
	memcpy(v.system, lacp_system_vars.mac, 6);
	v.sys_prio = lacp_system_vars.priority;
	v.key = p->lp_actor_oper_key;
	v.port = p->lp_actor_port;
	v.port_prio = p->lp_actor_port_prio;
	v.state = p->lp_actor_oper_state;
	return v;
}

void
trace_state(const lacp_port *p, const char *where)
{
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: begin %d, lacp %d, port %d, actor state 0x%x, partner state 0x%x\n",
		    where, p->lp_begin, p->lp_lacp_enabled, int(p->lp_port_enabled),
		    p->lp_actor_oper_state, p->lp_partner_oper.state);
}

void
publish(ifd *d)
{
	if (d != nullptr)
		ifd_change(d, 1);
}

void
arm_current_while(lacp_port *p, int secs)
{
	// Remembers that the timer was armed on a replica. The expiry handler then grants one more
	// period before it declares the partner lost.
	p->lp_repl_armed = lacp_replicated() ? 1 : 0;
	(void)callout_reset(&p->lp_current_while, secs * hz, lacp_recv_expired_current_while_timer, p);
}

int
current_while_secs(const lacp_port *p)
{
	return (p->lp_actor_oper_state & LACP_STATE_TIMEOUT) ? SHORT_TIMEOUT : LONG_TIMEOUT;
}

void
bundle_partner_changed_publish(lacp_port *p, const char *from)
{
	aeifd_lacp *b = p->lp_bundle;
	// The selected count has to be tested before record_pdu_agg, because that call overwrites the
	// aggregator's partner. While some member is still selected, a port that lost its partner must
	// leave that record alone.
	if (b == nullptr || b->al_nselected != 0 || !record_pdu_agg(p))
		return;
	publish(b->al_ifd);
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: ifd change message sent from %s state\n", p->lp_name, from);
}

void
rcv_enter(lacp_port *p, const uint8_t *pdu)
{
	// pdu is read only in CURRENT and may be null for the other states.
	switch (p->lp_rcv_state) {
	case LACP_RCV_INITIALIZE:
		callout_stop(&p->lp_current_while);
		p->lp_selected = LACP_UNSELECTED;
		record_default(p);
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_EXPIRED);
		break;
	case LACP_RCV_PORT_DISABLED:
		callout_stop(&p->lp_current_while);
		p->lp_partner_oper.state &= uint8_t(~LACP_STATE_SYNC);
		p->lp_actor_oper_state |= LACP_STATE_AGGREGATION;
		break;
	// Clearing the partner's SYNC takes the mux out of COLLECTING_DISTRIBUTING in the same run,
	// and setting its TIMEOUT makes us send at the fast rate to get an answer. With the long
	// timeout a silent partner reaches EXPIRED after 90 seconds and DEFAULTED 3 seconds later.
	case LACP_RCV_EXPIRED:
		p->lp_partner_oper.state &= uint8_t(~LACP_STATE_SYNC);
		p->lp_partner_oper.state |= LACP_STATE_TIMEOUT;
		arm_current_while(p, SHORT_TIMEOUT);
		p->lp_actor_oper_state |= LACP_STATE_EXPIRED;
		break;
	case LACP_RCV_LACP_DISABLED:
		// Deselecting comes first so that this port no longer counts when
		// bundle_partner_changed_publish looks for selected members.
		lacp_set_selected(p, false);
		record_default(p);
		bundle_partner_changed_publish(p, "LACP_DISABLED");
		p->lp_partner_oper.state &= uint8_t(~(LACP_STATE_AGGREGATION | LACP_STATE_EXPIRED));
		break;
	case LACP_RCV_DEFAULTED:
		// Has to run before record_default. Once the defaults are copied over the partner record,
		// the comparison inside would always find them equal.
		update_default_selected(p);
		record_default(p);
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_EXPIRED);
		bundle_partner_changed_publish(p, "DEFAULTED");
		break;
	case LACP_RCV_CURRENT:
		callout_stop(&p->lp_current_while);
		// Compares the PDU with the partner stored so far, so it has to come before record_pdu
		// replaces that partner.
		update_selected(pdu, p);
		update_ntt(pdu, p);
		record_pdu(pdu, p);
		// Each accepted PDU restarts the timer in full, at 3 or 90 seconds.
		arm_current_while(p, current_while_secs(p));
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_EXPIRED);
		break;
	default:
		kern_log(LOG_ERR, "%s: %s: unknown lacp recv state\n", p->lp_name, "process_recv_states");
		break;
	}
}

// The reference port of the selection: the first other occupied slot
// whose member is enabled and attached in some way.
const lacp_port *
reference_port(const lacp_port *p)
{
	const aeifd_lacp *b = p->lp_bundle;
	if (b == nullptr)
		return nullptr;
	// The smaller of the two limits keeps the scan inside al_ports.
	uint32_t n = agg_max_links < LACP_MAX_PORTS ? agg_max_links : LACP_MAX_PORTS;
	for (uint32_t i = 0; i < n; i++) {
		const lacp_port *o = &b->al_ports[i];
		if (o != p && o->lp_ifd != nullptr && o->lp_port_enabled &&
		    o->lp_mux_state != LACP_MUX_DETACHED)
			return o;
	}
	return nullptr;
}

bool
selectable(lacp_port *p)
{
	// Our own system address and key coming back mean that the link ends in this same bundle. A
	// link to our own system with another key passes this test.
	if (memcmp(p->lp_partner_oper.system, lacp_system_vars.mac, 6) == 0 &&
	    p->lp_partner_oper.key == p->lp_actor_oper_key) {
		if (p->lp_trace)
			kern_log(LOG_DEBUG, "%s: port is not selected due to loopback\n", p->lp_name);
		return false;
	}
	// With no other attached member there is nothing to match, so the first port sets the terms
	// for the rest.
	const lacp_port *r = reference_port(p);
	if (r == nullptr)
		return true;
	auto agg = [](uint8_t s) { return (s & LACP_STATE_AGGREGATION) != 0; };
	// Both ends of both ports must allow aggregation, and both keys and the partner system must
	// agree. If the reference port's partner has key 5 and this port's has key 7, the port is
	// refused.
	return agg(r->lp_actor_oper_state) && agg(r->lp_partner_oper.state) &&
	    agg(p->lp_actor_oper_state) && agg(p->lp_partner_oper.state) &&
	    r->lp_partner_oper.key == p->lp_partner_oper.key &&
	    r->lp_actor_oper_key == p->lp_actor_oper_key &&
	    memcmp(r->lp_partner_oper.system, p->lp_partner_oper.system, 6) == 0;
}

} // namespace

bool
lacp_replicated()
{
	// Evaluated on every call, so a change of role takes effect at the next timer expiry or event.
	// Without a capability record the answer is no.
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

lacp_peer_info
lacpdu_peer(const uint8_t *pdu, int off)
{
	// off is the place of the system priority, two bytes into the TLV, so these offsets are two
	// less than those in put_info. Fifteen bytes from off on must be readable.
	lacp_peer_info v = {};
	v.sys_prio = be16_get(pdu + off);
	memcpy(v.system, pdu + off + 2, 6);
	v.key = be16_get(pdu + off + 8);
	v.port_prio = be16_get(pdu + off + 10);
	v.port = be16_get(pdu + off + 12);
	v.state = pdu[off + 14];
	return v;
}

aeifd_lacp *
aeifd_lacp_of(ifd *bundle)
{
	return bundle != nullptr && bundle->ifd_ae != nullptr ? bundle->ifd_ae->ae_lacp : nullptr;
}

lacp_port *
lacp_port_of(ifd *member)
{
	if (member == nullptr)
		return nullptr;
	aeifd_lacp *b = aeifd_lacp_of(member->ifd_bundle);
	if (b == nullptr || member->ifd_agg_slot >= LACP_MAX_PORTS)
		return nullptr;
	// The slot's owner is checked as well as its number, so a member with an outdated slot number
	// does not get another member's port.
	lacp_port *p = &b->al_ports[member->ifd_agg_slot];
	return p->lp_ifd == member ? p : nullptr;
}

void
lacp_set_selected(lacp_port *p, bool selected)
{
	// al_nselected changes only here, and only when the port really enters or leaves SELECTED, so
	// repeated calls do not count twice. Code that writes lp_selected directly leaves the count
	// alone.
	aeifd_lacp *b = p->lp_bundle;
	if (selected && p->lp_selected != LACP_SELECTED) {
		p->lp_selected = LACP_SELECTED;
		if (b != nullptr)
			b->al_nselected++;
	} else if (!selected && p->lp_selected == LACP_SELECTED) {
		p->lp_selected = LACP_UNSELECTED;
		if (b != nullptr && b->al_nselected > 0)
			b->al_nselected--;
	}
}

// ----- records

void
record_admin_default(lacp_port *p)
{
	// The lp_cfg_ fields must be filled in first. The assumed partner gets our own admin key and
	// port number, and record_default later copies it into use whenever nothing has been learned.
	lacp_peer_info &a = p->lp_partner_admin;
	memset(&a, 0, sizeof(a));
	a.sys_prio = 1;
	a.key = p->lp_cfg_admin_key;
	a.port = p->lp_cfg_port;
	a.port_prio = 1;
	a.state = 0x46;
	p->lp_actor_admin_key = p->lp_cfg_admin_key;
	p->lp_actor_oper_key = p->lp_cfg_admin_key;
	p->lp_actor_admin_state = 0x44;
	p->lp_actor_oper_state |= LACP_STATE_AGGREGATION;
}

void
record_admin_default_agg(aeifd_lacp *b)
{
	b->al_agg.flag = 1;
	// With equal admin keys these values match the port defaults, so a port falling back to its
	// defaults on a fresh bundle is not reported as a partner change.
	b->al_agg.key1 = b->al_agg.key2 = b->al_agg.partner_key = b->al_admin_key;
	memset(b->al_agg.partner_system, 0, 6);
	b->al_agg.partner_sys_prio = 1;
}

void
record_default(lacp_port *p)
{
	// Replaces the whole partner record, state bits included, so anything learned from PDUs is
	// gone.
	p->lp_partner_oper = p->lp_partner_admin;
	p->lp_actor_oper_state |= LACP_STATE_DEFAULTED;
}

void
record_pdu(const uint8_t *pdu, lacp_port *p)
{
	// The roles swap on receipt: the sender's actor is our partner, and the sender's partner is
	// its view of us.
	const lacp_peer_info actor = lacpdu_peer(pdu, LACPDU_ACTOR_SYS_PRIO);
	const lacp_peer_info partner = lacpdu_peer(pdu, LACPDU_PARTNER_SYS_PRIO);
	// Taken before the record is overwritten, so that only a change into sync is counted below.
	const bool was_sync = p->lp_partner_oper.state & LACP_STATE_SYNC;
	p->lp_partner_oper = actor;
	p->lp_actor_oper_state &= uint8_t(~LACP_STATE_DEFAULTED);
	// Tells whether the sender describes us correctly. If it still echoes key 0 while ours is 5,
	// the mismatch is counted, SYNC stays clear and the mux cannot start distributing until a
	// later PDU has the right key.
	const bool matched = peer_equal(partner, actor_view(p)) &&
	    (partner.state & LACP_STATE_AGGREGATION) == (p->lp_actor_oper_state & LACP_STATE_AGGREGATION);
	if (!matched)
		p->lp_partner_mismatch++;
	// Either the sender is active, or we are and the sender has already noticed it.
	const bool active = (actor.state & LACP_STATE_ACTIVITY) ||
	    ((p->lp_actor_oper_state & LACP_STATE_ACTIVITY) && (partner.state & LACP_STATE_ACTIVITY));
	const bool sync = actor.state & LACP_STATE_SYNC;
	// A sender that does not aggregate only has to be in sync itself. For the others the echo has
	// to match too.
	const bool in_sync = (matched && sync) || (sync && !(actor.state & LACP_STATE_AGGREGATION));
	// The partner's copy was just overwritten with the PDU's actor state;
	// its Synchronization bit is ours to decide.
	p->lp_partner_oper.state &= uint8_t(~LACP_STATE_SYNC);
	if (active && in_sync) {
		p->lp_partner_oper.state |= LACP_STATE_SYNC;
		if (!was_sync)
			p->lp_partner_sync_trans++;
	}
}

bool
record_pdu_agg(lacp_port *p)
{
	aeifd_lacp *b = p->lp_bundle;
	if (b == nullptr)
		return false;
	lacp_aggregator &a = b->al_agg;
	const lacp_peer_info &o = p->lp_partner_oper;
	// Returning false for an unchanged partner spares the callers a needless publish. On true the
	// aggregator has already been updated.
	if (memcmp(a.partner_system, o.system, 6) == 0 && a.partner_sys_prio == o.sys_prio &&
	    a.partner_key == o.key)
		return false;
	memcpy(a.partner_system, o.system, 6);
	a.partner_sys_prio = o.sys_prio;
	a.partner_key = o.key;
	return true;
}

void
update_selected(const uint8_t *pdu, lacp_port *p)
{
	const lacp_peer_info actor = lacpdu_peer(pdu, LACPDU_ACTOR_SYS_PRIO);
	if (peer_equal(actor, p->lp_partner_oper) &&
	    (actor.state & LACP_STATE_AGGREGATION) == (p->lp_partner_oper.state & LACP_STATE_AGGREGATION))
		return;
	// Reselection takes several runs. From COLLECTING_DISTRIBUTING this run moves the mux to
	// ATTACHED and the next to DETACHED, where lp_ready is set. The run after that can select the
	// port and enter WAITING.
	lacp_set_selected(p, false);
	p->lp_unselect_events++;
	publish(p->lp_ifd);
}

void
update_default_selected(lacp_port *p)
{
	const lacp_peer_info &a = p->lp_partner_admin;
	lacp_peer_info &o = p->lp_partner_oper;
	// A port whose recorded partner already equals the admin defaults keeps its selection. Any
	// other port loses it.
	if (peer_equal(a, o) && (a.state & LACP_STATE_AGGREGATION) == (o.state & LACP_STATE_AGGREGATION))
		o.state |= LACP_STATE_SYNC;
	else
		lacp_set_selected(p, false);
}

void
update_ntt(const uint8_t *pdu, lacp_port *p)
{
	const lacp_peer_info partner = lacpdu_peer(pdu, LACPDU_PARTNER_SYS_PRIO);
	// Only these bits of the echoed state are compared. If the sender has them wrong, or has our
	// identity wrong, it needs a fresh LACPDU.
	constexpr uint8_t low = LACP_STATE_ACTIVITY | LACP_STATE_TIMEOUT | LACP_STATE_AGGREGATION;
	if (!peer_equal(partner, actor_view(p)) ||
	    (partner.state & low) != (p->lp_actor_oper_state & low))
		p->lp_ntt = 1;
}

void
update_operational_mode(lacp_port *p, uint16_t mode)
{
	// Any other mode leaves the bits as they are. Turning LACP off is left to update_lacp_enabled.
	if (mode == LACP_MODE_ACTIVE) {
		p->lp_actor_admin_state |= LACP_STATE_ACTIVITY;
		p->lp_actor_oper_state |= LACP_STATE_ACTIVITY;
	} else if (mode == LACP_MODE_PASSIVE) {
		p->lp_actor_admin_state &= uint8_t(~LACP_STATE_ACTIVITY);
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_ACTIVITY);
	}
}

bool
update_operational_timer(lacp_port *p, uint16_t periodic)
{
	const uint8_t before = p->lp_actor_oper_state & LACP_STATE_TIMEOUT;
	if (periodic == LACP_PERIODIC_FAST) {
		p->lp_actor_admin_state |= LACP_STATE_TIMEOUT;
		p->lp_actor_oper_state |= LACP_STATE_TIMEOUT;
	} else if (periodic == LACP_PERIODIC_SLOW) {
		p->lp_actor_admin_state &= uint8_t(~LACP_STATE_TIMEOUT);
		p->lp_actor_oper_state &= uint8_t(~LACP_STATE_TIMEOUT);
	}
	// True only for a change from fast to slow, where a running 3-second timer has to be stretched
	// to 90. In the other direction the long timer runs on until the next PDU rearms it with the
	// short one.
	return before != (p->lp_actor_oper_state & LACP_STATE_TIMEOUT) &&
	    periodic == LACP_PERIODIC_SLOW;
}

void
update_lacp_enabled(lacp_port *p, uint16_t mode)
{
	p->lp_lacp_enabled = mode != LACP_MODE_OFF ? 1 : 0;
}

void
update_port_enabled(lacp_port *p)
{
	// Enabled takes an attached ifd with both low flag bits clear.
	p->lp_port_enabled = p->lp_ifd != nullptr && (p->lp_ifd->ifd_ifflags & 0x3) == 0 ? 1 : 0;
	// Gives up the selection at once so that the bundle's count does not include a disabled port.
	if (!p->lp_port_enabled)
		lacp_set_selected(p, false);
	trace_state(p, "update_port_enabled");
}

// ----- receive machine

void
lacp_receive_machine(lacp_port *p, const uint8_t *pdu)
{
	const uint32_t old = p->lp_rcv_state;
	uint32_t next = old;
	// lp_begin is left out because the states below test it first and then go to INITIALIZE.
	const bool disabled = !p->lp_begin && !p->lp_port_enabled;
	const bool enabled_lacp = p->lp_port_enabled && p->lp_lacp_enabled;
	// A PDU can only be acted on when one came with this run.
	const bool rcvd = p->lp_pdu_rcvd && pdu != nullptr;
	switch (old) {
	case LACP_RCV_INITIALIZE:
		if (!p->lp_begin)
			next = LACP_RCV_PORT_DISABLED;
		break;
	case LACP_RCV_PORT_DISABLED:
		if (p->lp_begin)
			next = LACP_RCV_INITIALIZE;
		else if (enabled_lacp)
			next = LACP_RCV_EXPIRED;
		else if (p->lp_port_enabled)
			next = LACP_RCV_LACP_DISABLED;
		break;
	case LACP_RCV_EXPIRED:
		if (p->lp_begin)
			next = LACP_RCV_INITIALIZE;
		else if (disabled)
			next = LACP_RCV_PORT_DISABLED;
		else {
			// A PDU that arrives in the same run as the expiry wins, since the later assignment
			// replaces DEFAULTED.
			if (p->lp_cw_expired)
				next = LACP_RCV_DEFAULTED;
			if (rcvd)
				next = LACP_RCV_CURRENT;
		}
		break;
	case LACP_RCV_LACP_DISABLED:
		if (p->lp_begin)
			next = LACP_RCV_INITIALIZE;
		else if (enabled_lacp)
			next = LACP_RCV_EXPIRED;
		else if (disabled)
			next = LACP_RCV_PORT_DISABLED;
		break;
	// No timer runs in this state. The port stays here until a PDU arrives or it is disabled or
	// restarted.
	case LACP_RCV_DEFAULTED:
		if (p->lp_begin)
			next = LACP_RCV_INITIALIZE;
		else if (disabled)
			next = LACP_RCV_PORT_DISABLED;
		else if (rcvd)
			next = LACP_RCV_CURRENT;
		break;
	case LACP_RCV_CURRENT:
		if (p->lp_begin)
			next = LACP_RCV_INITIALIZE;
		else if (disabled)
			next = LACP_RCV_PORT_DISABLED;
		else if (p->lp_cw_expired)
			next = LACP_RCV_EXPIRED;
		else if (p->lp_timeout_changed)
			arm_current_while(p, LONG_TIMEOUT);
		break;
	default:
		kern_log(LOG_ERR, "%s: %s: unknown lacp recv state\n", p->lp_name, "lacp_receive_machine");
		return;
	}
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: lacp recv state transistion from %s to %s\n", p->lp_name,
		    cto_rcv_states[old], cto_rcv_states[next]);
	// CURRENT is entered again for each PDU, otherwise neither the partner record nor the timer
	// would be refreshed. CURRENT is chosen only when rcvd is true, so rcv_enter never reads a
	// null pdu.
	if (next != old || (next == LACP_RCV_CURRENT && rcvd)) {
		p->lp_rcv_state = next;
		rcv_enter(p, pdu);
	}
}

void
lacp_recv_expired_current_while_timer(void *arg)
{
	auto *p = static_cast<lacp_port *>(arg);
	// A replica makes no decision on expiry. It keeps the timer going so that it is already
	// running when the role changes.
	if (lacp_replicated()) {
		arm_current_while(p, p->lp_rcv_state == LACP_RCV_EXPIRED ? SHORT_TIMEOUT : current_while_secs(p));
		return;
	}
	// First expiry after being a replica. The partner gets one more full period, so with the long
	// timeout it has another 90 seconds to be heard before the port goes to EXPIRED.
	if (p->lp_repl_armed) {
		arm_current_while(p, p->lp_rcv_state == LACP_RCV_EXPIRED ? SHORT_TIMEOUT : current_while_secs(p));
		p->lp_repl_armed = 0;
		return;
	}
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: lacp current while timer expired current state %s\n", p->lp_name,
		    p->lp_rcv_state < 6 ? cto_rcv_states[p->lp_rcv_state] : "?");
	p->lp_cw_expired = 1;
	// All the machines run, so that the loss of sync reaches the mux and the transmitter in the
	// same call.
	lacp_state_machines_all(p, nullptr);
	p->lp_cw_expired = 0;
}

void
lacp_recv_init(lacp_port *p)
{
	p->lp_rcv_state = LACP_RCV_INITIALIZE;
}

void
lacp_recv_state_init(lacp_port *p)
{
	p->lp_rcv_state = LACP_RCV_INITIALIZE;
	// Runs the INITIALIZE entry by hand and then takes one step. With lp_begin clear that step
	// ends in PORT_DISABLED.
	rcv_enter(p, nullptr);
	lacp_receive_machine(p, nullptr);
}

void
lacp_recv_cleanup(lacp_port *p)
{
	callout_stop(&p->lp_current_while);
	p->lp_rcv_state = LACP_RCV_INITIALIZE;
}

// ----- selection

void
lacp_selection_logic(lacp_port *p)
{
	// Only a detached, unselected port that has heard a PDU and is ready can be selected. After a
	// selection lp_selected alone stops this from running again.
	if (!p->lp_port_enabled || p->lp_mux_state != LACP_MUX_DETACHED ||
	    p->lp_selected != LACP_UNSELECTED || p->lp_rcv_state != LACP_RCV_CURRENT || !p->lp_ready)
		return;
	if (!selectable(p)) {
		if (p->lp_trace)
			kern_log(LOG_DEBUG, "%s: port is not selected. selected value %s mux state %s\n",
			    p->lp_name, "UNSELECTED", cto_mux_states[p->lp_mux_state]);
		return;
	}
	p->lp_ntt = 1;
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: port is selected\n", p->lp_name);
	lacp_set_selected(p, true);
	// The first port selected gives the bundle its partner. Later ports passed selectable with the
	// same partner system and key, so they seldom change it.
	if (record_pdu_agg(p)) {
		publish(p->lp_bundle != nullptr ? p->lp_bundle->al_ifd : nullptr);
		if (p->lp_trace)
			kern_log(LOG_DEBUG, "%s: ifd change message sent from CURRENT state\n", p->lp_name);
	}
}

// ----- entry points

void
lacp_init(lacp_port *p)
{
	p->lp_rcv_state = LACP_RCV_INITIALIZE;
	p->lp_mux_state = LACP_MUX_DETACHED;
	p->lp_periodic_state = LACP_NO_PERIODIC;
	// Selected is 0: a fresh slot must not count as a selected port.
	p->lp_selected = LACP_UNSELECTED;
}

void
lacp_state_init(const char *name, aeifd_lacp *b, lacp_port *p)
{
	// Clears the name before copying, so name must not point at p->lp_name itself. b must not be
	// null, as it is read further down.
	memset(p->lp_name, 0, sizeof(p->lp_name));
	if (name != nullptr)
		strlcpy(p->lp_name, name, sizeof(p->lp_name));
	p->lp_bundle = b;
	// A port that was in use must go through lacp_cleanup first, so that none of these callouts is
	// still pending when it is set up again.
	callout_init(&p->lp_current_while, 0);
	callout_init(&p->lp_periodic, 0);
	callout_init(&p->lp_wait_while, 0);
	p->lp_cw_expired = p->lp_periodic_expired = p->lp_ww_expired = p->lp_timeout_changed = 0;
	p->lp_actor_port = p->lp_cfg_port;
	p->lp_actor_port_prio = p->lp_cfg_port_prio;
	// Must come before lacp_recv_state_init, whose INITIALIZE entry copies lp_partner_admin into
	// use.
	record_admin_default(p);
	record_admin_default_agg(b);
	// The machines are reset with the port and LACP marked off. The real values are read
	// afterwards, and the final run then takes an enabled port with LACP on from PORT_DISABLED to
	// EXPIRED, where it has 3 seconds to hear a partner.
	p->lp_begin = 0;
	p->lp_port_enabled = 0;
	p->lp_lacp_enabled = 0;
	p->lp_selected = LACP_UNSELECTED;
	p->lp_ntt = 0;
	lacp_recv_state_init(p);
	lacp_mux_state_init(p);
	lacp_xmit_state_init(p);
	update_operational_mode(p, b->al_mode);
	(void)update_operational_timer(p, b->al_periodic);
	update_lacp_enabled(p, b->al_mode);
	update_port_enabled(p);
	trace_state(p, "lacp_state_init");
	lacp_state_machines_all(p, nullptr);
}

void
lacp_state_init_userspace(lacp_port *p)
{
	// Sets up identity and defaults only. No timers are prepared, since lacp_state_machines_all
	// does nothing while lacp_in_userspace is set.
	p->lp_actor_port = p->lp_cfg_port;
	p->lp_actor_port_prio = p->lp_cfg_port_prio;
	record_admin_default(p);
}

void
lacp_cleanup(lacp_port *p)
{
	// Does not adjust the bundle's selected count, so a selected port has to be released through
	// lacp_set_selected first.
	lacp_recv_cleanup(p);
	lacp_mux_cleanup(p);
	lacp_xmit_cleanup(p);
	p->lp_cw_expired = p->lp_periodic_expired = p->lp_ww_expired = p->lp_timeout_changed = 0;
	lacp_init(p);
}

void
lacp_process_aggr_event(lacp_port *p, const aeifd_lacp *o)
{
	update_operational_mode(p, o->al_mode);
	// Up for the one run below, where CURRENT uses it to rearm its timer with the long timeout.
	p->lp_timeout_changed = update_operational_timer(p, o->al_periodic) ? 1 : 0;
	update_port_enabled(p);
	update_lacp_enabled(p, o->al_mode);
	trace_state(p, "lacp_process_aggr_event");
	lacp_state_machines_all(p, nullptr);
	p->lp_timeout_changed = 0;
}

void
lacp_process_port_event(lacp_port *p)
{
	// Puts the defaults in place of the learned partner, so update_selected compares the next PDU
	// with the defaults.
	record_default(p);
	update_port_enabled(p);
	kern_log(LOG_WARNING, "%s: port status changed\n", p->lp_name);
	lacp_state_machines_all(p, nullptr);
}

void
lacp_process_lacpdu_receive_event(lacp_port *p, const uint8_t *pdu)
{
	// A PDU with actor port 0 is dropped before any machine runs, so it does not refresh the timer
	// either.
	if (be16_get(pdu + LACPDU_ACTOR_PORT) == 0)
		return;
	p->lp_pdu_rcvd = 1;
	if (p->lp_trace)
		kern_log(LOG_DEBUG, "%s: incoming lacp pdu\n", p->lp_name);
	lacp_state_machines_all(p, pdu);
	p->lp_pdu_rcvd = 0;
}

void
lacp_state_machines_all(lacp_port *p, const uint8_t *pdu)
{
	if (lacp_in_userspace)
		return;
	// The order matters. Receiving settles the partner and the selection, selecting needs the
	// CURRENT state, the mux needs both results, and the transmitter comes last so that one frame
	// answers every NTT raised on the way.
	lacp_receive_machine(p, pdu);
	lacp_selection_logic(p);
	lacp_mux_machine(p);
	lacp_periodic_transmission_machine(p, false);
	lacp_xmit_machine(p);
}

// ----- state from the daemon or the master

namespace {


void
partner_from_opts(aeifd_lacp *b, lacp_port *p, const uint8_t *o)
{
	lacp_peer_info &q = p->lp_partner_oper;
	q.port = lacp_opt16(o, LACP_OPT_PARTNER_PORT);
	q.port_prio = lacp_opt16(o, LACP_OPT_PARTNER_PORT_PRIO);
	memcpy(q.system, o + LACP_OPT_PARTNER_SYS, 6);
	q.sys_prio = lacp_opt16(o, LACP_OPT_PARTNER_SYS_PRIO);
	q.key = lacp_opt16(o, LACP_OPT_PARTNER_KEY);
	q.state = o[LACP_OPT_PARTNER_STATE];
	// The aggregator is overwritten without the comparison made by record_pdu_agg, and nothing is
	// published here.
	if (b != nullptr) {
		memcpy(b->al_agg.partner_system, q.system, 6);
		b->al_agg.partner_sys_prio = q.sys_prio;
		b->al_agg.partner_key = q.key;
	}
}

constexpr uint8_t COLL_DIST = LACP_STATE_COLLECTING | LACP_STATE_DISTRIBUTING;

} // namespace

void
lacp_update_state_userspace(aeifd_lacp *b, lacp_port *p, const uint8_t *o)
{
	const uint8_t actor = o[LACP_OPT_ACTOR_STATE];
	// Worked out before the actor state is overwritten below, as afterwards the two would always
	// be equal.
	const bool changed = (actor & COLL_DIST) != (p->lp_actor_oper_state & COLL_DIST);
	if (changed)
		kern_log(LOG_DEBUG, "%s: new state is %d cifd %s\n", "lacp_update_state_userspace",
		    (actor & COLL_DIST) >> 4, p->lp_name);
	const uint16_t flags = lacp_opt16(o, LACP_OPT_FLAGS);
	// Copies the states as they are, with no entry actions and no timers.
	if (flags & LACP_OPT_APPLY_MACHINES) {
		p->lp_actor_oper_state = actor;
		p->lp_partner_oper.state = o[LACP_OPT_PARTNER_STATE];
		p->lp_mux_state = lacp_opt16(o, LACP_OPT_MUX);
		p->lp_rcv_state = lacp_opt16(o, LACP_OPT_RCV);
		p->lp_periodic_state = lacp_opt16(o, LACP_OPT_PERIODIC);
	}
	if (!(flags & LACP_OPT_APPLY_STATE))
		return;
	// Either bit is enough to treat the port as up. A port that was already down and stays down is
	// left as it is.
	if (actor & COLL_DIST) {
		p->lp_actor_oper_state = actor;
		p->lp_mux_state = LACP_MUX_COLLECTING_DISTRIBUTING;
		lacp_set_selected(p, true);
		partner_from_opts(b, p, o);
	} else if (changed) {
		p->lp_actor_oper_state = actor;
		p->lp_mux_state = LACP_MUX_DETACHED;
		lacp_set_selected(p, false);
	}
	if (changed) {
		lacp_linkstate_ifd_change(p);
		publish(p->lp_ifd);
	}
}

void
lacp_update_slave_state(ifd *member, const uint8_t *o)
{
	lacp_port *p = lacp_port_of(member);
	if (o == nullptr || lacp_opt16(o, LACP_OPT_MODE) == LACP_MODE_OFF || p == nullptr)
		return;
	aeifd_lacp *b = p->lp_bundle;
	if (lacp_in_userspace) {
		// Works on a copy because the input is const and both apply flags have to be set whatever
		// the sender put there.
		uint8_t copy[LACP_OPTS_LEN];
		memcpy(copy, o, sizeof(copy));
		const uint16_t all = LACP_OPT_APPLY_STATE | LACP_OPT_APPLY_MACHINES;
		memcpy(copy + LACP_OPT_FLAGS, &all, 2);
		lacp_update_state_userspace(b, p, copy);
		return;
	}
	const uint8_t actor = o[LACP_OPT_ACTOR_STATE];
	const bool changed = (actor & COLL_DIST) != (p->lp_actor_oper_state & COLL_DIST);
	if (actor & COLL_DIST) {
		// The actor and partner states are loaded before the timers are armed, because
		// current_while_secs reads the first and the periodic choice below reads the second.
		p->lp_actor_oper_state = actor;
		lacp_set_selected(p, true);
		partner_from_opts(b, p, o);
		callout_stop(&p->lp_current_while);
		p->lp_rcv_state = LACP_RCV_CURRENT;
		p->lp_cw_expired = 0;
		(void)callout_reset(&p->lp_current_while, current_while_secs(p) * hz,
		    lacp_recv_expired_current_while_timer, p);
		// Set by hand because the timer was not armed through arm_current_while. It earns the
		// partner one extra period at the first expiry outside the replica role.
		p->lp_repl_armed = 1;
		// The port must count as enabled, along with lp_lacp_enabled below, or the next run of the
		// machines would undo the state just loaded.
		p->lp_port_enabled = 1;
		callout_stop(&p->lp_wait_while);
		p->lp_ww_expired = 0;
		p->lp_mux_state = LACP_MUX_COLLECTING_DISTRIBUTING;
		p->lp_ready = 0;
		callout_stop(&p->lp_periodic);
		p->lp_periodic_expired = 0;
		if (p->lp_partner_oper.state & LACP_STATE_TIMEOUT) {
			p->lp_periodic_state = LACP_FAST_PERIODIC;
			(void)callout_reset(&p->lp_periodic, Fast_Periodic_Time * hz / 10,
			    process_timer_expired, p);
		} else {
			p->lp_periodic_state = LACP_SLOW_PERIODIC;
			(void)callout_reset(&p->lp_periodic, Slow_Periodic_Time * hz, process_timer_expired, p);
		}
		p->lp_lacp_enabled = 1;
		p->lp_ntt = 0;
		if (b != nullptr) {
			b->al_mode = lacp_opt16(o, LACP_OPT_MODE);
			// The bundle's period is derived from the actor's timeout bit, which keeps it in step
			// with the port state.
			b->al_periodic = (actor & LACP_STATE_TIMEOUT) ? LACP_PERIODIC_FAST : LACP_PERIODIC_SLOW;
		}
		if (changed)
			lacp_linkstate_ifd_change(p);
	} else if (changed) {
		// Must precede lacp_cleanup, which resets lp_selected without touching al_nselected and
		// would leave the count one too high.
		lacp_set_selected(p, false);
		// lacp_state_init clears lp_name before it reads its argument, so the name has to survive
		// in a local copy.
		char name[LACP_PORT_NAMELEN];
		memcpy(name, p->lp_name, sizeof(name));
		lacp_cleanup(p);
		lacp_state_init(name, b, p);
		lacp_linkstate_ifd_change(p);
	}
}

// ----- trace

void
dump_lacp_details(const lacp_port *p, const uint8_t *d)
{
	// d starts at the subtype, after the Ethernet header, so offsets are 14 less than in
	// lacp_xmit_pdu: the terminator at 72 there is at 58 here. Sixty bytes must be readable.
	if (!p->lp_trace)
		return;
	auto sys = [](const char *f, const uint8_t *s) {
		kern_log(LOG_DEBUG, f, s[0], s[1], s[2], s[3], s[4], s[5]);
	};
	kern_log(LOG_DEBUG, "lacp subtype %x", d[0]);
	kern_log(LOG_DEBUG, "lacp version number %x\n", d[1]);
	kern_log(LOG_DEBUG, "first tlv type %x ", d[2]);
	kern_log(LOG_DEBUG, "actor info len %x\n", d[3]);
	kern_log(LOG_DEBUG, "actor sys priority %x ", be16_get(d + 4));
	sys("actor sys %x:%x:%x:%x:%x:%x\n", d + 6);
	kern_log(LOG_DEBUG, "actor key %x ", be16_get(d + 12));
	kern_log(LOG_DEBUG, "actor port priority %x ", be16_get(d + 14));
	kern_log(LOG_DEBUG, "actor port %x ", be16_get(d + 16));
	kern_log(LOG_DEBUG, "actor state %x\n", d[18]);
	kern_log(LOG_DEBUG, "second tlv type %x ", d[22]);
	kern_log(LOG_DEBUG, "partner info len %x\n", d[23]);
	kern_log(LOG_DEBUG, "partner sys priority %x ", be16_get(d + 24));
	sys("partner sys %x:%x:%x:%x:%x:%x\n", d + 26);
	kern_log(LOG_DEBUG, "partner key %x ", be16_get(d + 32));
	kern_log(LOG_DEBUG, "partner port priority %x ", be16_get(d + 34));
	kern_log(LOG_DEBUG, "partner port %x ", be16_get(d + 36));
	kern_log(LOG_DEBUG, "partner state %x\n", d[38]);
	kern_log(LOG_DEBUG, "third tlv type %x ", d[42]);
	kern_log(LOG_DEBUG, "collector info len %x ", d[43]);
	kern_log(LOG_DEBUG, "collector max del %x ", be16_get(d + 44));
	kern_log(LOG_DEBUG, "fourth tlv type %x ", d[58]);
	kern_log(LOG_DEBUG, "terminator len %d\n", d[59]);
}

} // namespace kernel
