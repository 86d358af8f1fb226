// The keepalive list and its one timer (if_sppp_keepalive.h).

#include "netwan/if_sppp_keepalive.h"

#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "net/if_var.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

sppp_ka_list sppp_list;
uint32_t sppp_expire_time;

namespace {

callout sppp_keepalive_expire_thandle;
bool thandle_ready;

uint32_t
uptime_tenths()
{
	timeval tv;
	getmicrouptime(&tv);
	return uint32_t(tv.tv_sec) * 10 + uint32_t(tv.tv_usec / 100000);
}

uint32_t
kernel_random()
{
	return uint32_t(random());
}

void
ka_timeout(void *)
{
	sppp_keepalive_expire_timer(sppp_ka_now());
}

void
ka_arm_callout(uint32_t tenths)
{
	if (!thandle_ready) {
		callout_init(&sppp_keepalive_expire_thandle, 0);
		thandle_ready = true;
	}
	const uint64_t t = uint64_t(tenths) * uint32_t(hz) / 10;
	callout_reset(&sppp_keepalive_expire_thandle, int(t > 0 ? t : 1), ka_timeout, nullptr);
}

void
insert_sorted(sppp *sp)
{
	sppp *after = sppp_list.tail;
	while (after != nullptr && after->pp_expiry > sp->pp_expiry)
		after = after->pp_prev;
	sp->pp_prev = after;
	sp->pp_next = after != nullptr ? after->pp_next : sppp_list.head;
	if (sp->pp_next != nullptr)
		sp->pp_next->pp_prev = sp;
	else
		sppp_list.tail = sp;
	if (after != nullptr)
		after->pp_next = sp;
	else
		sppp_list.head = sp;
	sp->pp_lflags |= PP_ADDED;
}

void
unlink(sppp *sp)
{
	if (sp->pp_prev != nullptr)
		sp->pp_prev->pp_next = sp->pp_next;
	else
		sppp_list.head = sp->pp_next;
	if (sp->pp_next != nullptr)
		sp->pp_next->pp_prev = sp->pp_prev;
	else
		sppp_list.tail = sp->pp_prev;
	sp->pp_next = sp->pp_prev = nullptr;
	sp->pp_lflags &= uint8_t(~PP_ADDED);
}

} // namespace

uint32_t (*sppp_ka_clock)() = uptime_tenths;
uint32_t (*sppp_ka_random)() = kernel_random;
void (*sppp_ka_arm)(uint32_t tenths) = ka_arm_callout;

uint32_t
sppp_ka_now()
{
	return sppp_ka_clock();
}

bool
sppp_is_backup()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

uint32_t
sppp_ka_delay(uint16_t interval, uint32_t r)
{
	const uint32_t t = 10u * (interval != 0 ? interval : 10);
	return t / 2 + t / 4 + r % (t / 2);
}

void
sppp_addifl_to_list(sppp *sp, uint32_t now)
{
	if (sp == nullptr || (sp->pp_lflags & PP_ADDED))
		return;
	const uint32_t delay = sppp_ka_delay(sp->pp_interval, sppp_ka_random());
	sp->pp_expiry = now + delay;
	insert_sorted(sp);
	if (sppp_list.head == sp && (sppp_expire_time == 0 || sppp_expire_time > sp->pp_expiry)) {
		sppp_expire_time = sp->pp_expiry;
		sppp_ka_arm(delay);
	}
}

void
sppp_delifl_from_list(sppp *sp)
{
	if (sp != nullptr && (sp->pp_lflags & PP_ADDED))
		unlink(sp);
}

void
sppp_keepalive_expire_timer(uint32_t now)
{
	sppp_expire_time = 0;
	while (sppp_list.head != nullptr && sppp_list.head->pp_expiry <= now) {
		sppp *sp = sppp_list.head;
		unlink(sp);
		sp->pp_expiry = now + sppp_ka_delay(sp->pp_interval, sppp_ka_random());
		insert_sorted(sp);
		if (!sppp_is_backup())
			sppp_ka_step(sp);
	}
	if (sppp_list.head != nullptr) {
		sppp_expire_time = sppp_list.head->pp_expiry;
		sppp_ka_arm(sppp_expire_time - now);
	}
}

void
sppp_ka_step(sppp *sp)
{
	ifl *l = ifl_by_index(sp->pp_ifl_index);
	if (l == nullptr || l->ifl_ifd == nullptr)
		return;
	ifd *d = l->ifl_ifd;
	const bool cisco = (sp->pp_mode & SPPP_MODE_CISCO) != 0;
	if (cisco) {
		if ((d->ifd_ifflags & UPPP_IFL_HARDDOWN) && !is_mp_ppp_ifl(l))
			d->ifd_devflags &= uint16_t(~UPPP_IFD_LOOPED);
		if (((l->ifl_flags | d->ifd_ifflags) & UPPP_IFL_NONEG) ||
		    (sp->ppp_mflags & SPPP_MF_NOKEEPALIVE) || (d->ifd_ifflags & UPPP_IFL_DOWN))
			return;
	}
	if (sppp_is_tcc_down(l))
		return;
	if (sp->pp_unanswered != 0xffff) {
		const uint16_t before = sp->pp_unanswered++;
		if (before >= sp->pp_downcount) {
			sp->pp_unanswered = 0xffff;
			kern_log(LOG_WARNING, "%s.%u down: no keepalive.\n", d->ifd_name, l->ifl_unit);
			if (cisco)
				sppp_down(l, SPPP_R_LINK);
			else
				uppp_ifl_set_linkup(l, false);
		}
	}
	if (cisco) {
		sp->pp_myseq++;
		sppp_cisco_send(l, sp, SLARP_KEEPALIVE);
	} else if (sp->pp_lcp == UPPP_ST_OPEN) {
		uppp_send_echo(l, sp);
	}
	sp->pp_sent++;
	sp->pp_lastsent = uint32_t(time_uptime);
}

} // namespace kernel
