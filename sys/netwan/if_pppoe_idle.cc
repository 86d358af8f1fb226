// The PPPoE idle check (if_pppoe.h): listed sessions are examined once a
// second, a bounded number at a time; a session ends when neither the
// engine (activity bit 0) nor this check (bit 1) has seen traffic for its
// idle timeout.

#include "netwan/if_pppoe.h"

#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netwan/if_spppsubr.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

tailq_head<pppoe_session, &pppoe_session::ps_link> ifl_pppoe_active_list = {
    nullptr, &ifl_pppoe_active_list.tqh_first};
uint32_t pppoe_total_node_count, pppoe_next_index, pppoe_timer_count;
bool pppoe_timer_running;

namespace {

// Units checked a second: a twentieth of the list, within these.
constexpr uint32_t CHECK_MIN = 20, CHECK_MAX = 50;
constexpr int LINK_ACTIVE = 3, LINK_IDLE = 4;	// link-state report types

callout pppoe_idle_timeout_thandle;

void
arm_callout(bool on)
{
	static bool ready;
	if (!ready) {
		callout_init(&pppoe_idle_timeout_thandle, 0);
		ready = true;
	}
	if (on)
		(void)callout_reset(&pppoe_idle_timeout_thandle, hz, pppoe_idle_timeout_handler,
		    nullptr);
	else
		(void)callout_stop(&pppoe_idle_timeout_thandle);
}

uint64_t
traffic(const ifl *l, const pppoe_session *s)
{
	const auto *c = static_cast<const if_traffic *>(l->ifl_counters);
	const uint64_t n = c != nullptr ? c->iftr_ipackets + c->iftr_opackets : 0;
	return n - s->ps_to_re;
}

// A listed unit by index: its record, null when it is not listed.
pppoe_session *
listed(uint32_t index, ifl **out)
{
	ifl *l = ifl_by_index(index);
	pppoe_session *s = pppoe_session_of(l);
	if (s == nullptr || !s->ps_on_list)
		return nullptr;
	*out = l;
	return s;
}

} // namespace

void (*pppoe_idle_arm)(bool on) = arm_callout;

void
pppoe_add_to_list(uint32_t index)
{
	ifl *l = ifl_by_index(index);
	pppoe_session *s = pppoe_session_of(l);
	if (s == nullptr || s->ps_on_list || !s->ps_up || s->ps_idle_timeout == 0)
		return;
	s->ps_last_count = traffic(l, s);
	s->ps_idle_time = 0;
	s->ps_last_tick = pppoe_timer_count;
	s->ps_idle_state = PPPOE_IDLE_ENGINE | PPPOE_IDLE_KERNEL;
	s->ps_on_list = 1;
	ifl_pppoe_active_list.insert_tail(s);
	pppoe_total_node_count++;
	if (!pppoe_timer_running) {
		pppoe_timer_running = true;
		pppoe_idle_arm(true);
	}
}

void
pppoe_remove_from_list(uint32_t index)
{
	ifl *l = nullptr;
	pppoe_session *s = listed(index, &l);
	if (s == nullptr)
		return;
	if (pppoe_next_index == index) {
		pppoe_session *n = ifl_pppoe_active_list.next(s);
		pppoe_next_index = n != nullptr ? n->ps_ifl_index : 0;
	}
	ifl_pppoe_active_list.remove(s);
	s->ps_on_list = 0;
	pppoe_total_node_count--;
}

bool
pppoe_idle_sync(ifl *l, uint32_t *idle_timeout)
{
	pppoe_session *s = pppoe_session_of(l);
	if (s == nullptr)
		return false;
	// The idle check watches only sessions with a time-out that are up.
	if (s->ps_idle_timeout == 0)
		pppoe_remove_from_list(l->ifl_index);
	else if (s->ps_up)
		pppoe_add_to_list(l->ifl_index);
	*idle_timeout = s->ps_idle_timeout;
	return true;
}

void
pppoe_check_stats(ifl *l, pppoe_session *s)
{
	const uint64_t now = traffic(l, s);
	if (s->ps_idle_timeout == 0 || now != s->ps_last_count) {
		if (s->ps_idle_state & PPPOE_IDLE_REPORTED) {
			s->ps_idle_state &= uint8_t(~PPPOE_IDLE_REPORTED);
			(void)pppoe_link_state_handler(LINK_ACTIVE, PPPOE_IDLE_KERNEL, l->ifl_index);
		}
		s->ps_idle_time = 0;
	} else {
		// The tick counts compare in 16 bits, as the idle time keeps them.
		s->ps_idle_time = uint16_t(s->ps_idle_time + uint16_t(pppoe_timer_count -
		    s->ps_last_tick));
		if (s->ps_idle_time >= s->ps_idle_timeout) {
			if (!(s->ps_idle_state & PPPOE_IDLE_REPORTED)) {
				s->ps_idle_state |= PPPOE_IDLE_REPORTED;
				(void)pppoe_link_state_handler(LINK_IDLE, PPPOE_IDLE_KERNEL, l->ifl_index);
			}
			s->ps_idle_time = 0;
		}
	}
	s->ps_last_count = now;
	s->ps_last_tick = pppoe_timer_count;
}

void
pppoe_idle_timeout_handler(void *)
{
	ifl *l = nullptr;
	pppoe_session *s = pppoe_next_index != 0 ? listed(pppoe_next_index, &l) : nullptr;
	if (s == nullptr)
		s = ifl_pppoe_active_list.first();
	pppoe_timer_count++;
	uint32_t budget = pppoe_total_node_count / 20;
	budget = budget < CHECK_MIN ? CHECK_MIN : budget > CHECK_MAX ? CHECK_MAX : budget;
	for (uint32_t n = 0; s != nullptr && n < budget; n++) {
		// The check may end the session: its successor first.
		pppoe_session *next = ifl_pppoe_active_list.next(s);
		if (ifl *u = ifl_by_index(s->ps_ifl_index))
			pppoe_check_stats(u, s);
		s = next;
	}
	pppoe_next_index = s != nullptr ? s->ps_ifl_index : 0;
	if (!ifl_pppoe_active_list.empty()) {
		pppoe_idle_arm(true);
		return;
	}
	pppoe_timer_running = false;
	pppoe_timer_count = 0;
}

int
pppoe_link_state_handler(uint32_t type, int bits, uint32_t index)
{
	if (type != LINK_ACTIVE && type != LINK_IDLE)
		return EINVAL;
	ifl *l = nullptr;
	pppoe_session *s = listed(index, &l);
	if (s == nullptr)
		return ENOENT;
	const uint8_t b = uint8_t(bits) & (PPPOE_IDLE_ENGINE | PPPOE_IDLE_KERNEL);
	if (type == LINK_ACTIVE) {
		s->ps_idle_state |= b;
		return 0;
	}
	s->ps_idle_state &= uint8_t(~b);
	if ((s->ps_idle_state & (PPPOE_IDLE_ENGINE | PPPOE_IDLE_KERNEL)) == 0 && s->ps_ppp_running) {
		kern_log(LOG_INFO, "PPPoE: Idle timer expired for ifl %s.%d\n", l->ifl_ifd->ifd_name,
		    int(l->ifl_unit));
		s->ps_ppp_running = 0;
		sppp_ifl_delete_common(l);
		if (sppp *sp = sppp_of(l->ifl_index))
			sp->pp_layer1 = 0;
		ifl_change(l, 16);
	}
	return 0;
}

} // namespace kernel
