// The dialer activity filter (dialer.h): per unit the causes of its
// connection and the families that carried interesting traffic, the
// monitor list of watched units, and the 5-second timer that ages them
// and withdraws the kernel's connect request after the idle time.

#include "netwan/dialer/dialer.h"

#include "net/if_filter.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/if_mlppp.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_DIALERFLTLIST, "dialer_flt_list", "dialer units watched for idle time");

dflt_list ifl_dflt_active_list = {nullptr, &ifl_dflt_active_list.tqh_first};
bool dflt_timer_running;

namespace {

callout dflt_idle_timeout_thandle;

void
arm_callout()
{
	static bool ready;
	if (!ready) {
		callout_init(&dflt_idle_timeout_thandle, 0);
		ready = true;
	}
	(void)callout_reset(&dflt_idle_timeout_thandle, int(DFLT_TICK) * hz,
	    dflt_idle_timeout_handler, nullptr);
}

const char *
af_name(int af)
{
	switch (af) {
	case 2: return "Inet";
	case 28: return "Inet6";
	case 37: return "Tag";
	}
	return "Unknown";
}

const char *
caller_name(int caller)
{
	return caller == DFLT_CALLER_PFE ? "PFE" : caller == DFLT_CALLER_KERNEL ? "Kernel" :
	    "Unknown";
}

const char *
event_name(int event)
{
	return event == DFLT_EV_CONNECT ? "Connect" : event == DFLT_EV_DISCONNECT ? "Disconnect" :
	    "Unknown";
}

bool
debug()
{
	return (kernel_debug_flags & 0x2) != 0;
}

void
unlink(dflt_entry *e)
{
	ifl_dflt_active_list.remove(e);
	free(e, M_DIALERFLTLIST);
}

// The idle time-out of a dialer unit or multilink dialer bundle.
uint32_t
idle_timeout_of(const ifl *l)
{
	const dialer_options *o = if_get_dialer_options(l);
	return o != nullptr ? o->idle_timeout : 0;
}

uint16_t
family_dialer_filter(const iff *f)
{
	uint16_t v;
	memcpy(&v, f->iff_filters + offsetof(iff_filter_block, iffb_dialer), sizeof v);
	return v;
}

void
refused(const char *func, int loc, uint32_t index, const char *why, int caller, int event)
{
	kern_log(LOG_ERR, "%s (%d) - ifl index %d %s. Caller %s, event %s\n", func, loc,
	    int(index), why, caller_name(caller), event_name(event));
}

} // namespace

void (*dflt_idle_arm)() = arm_callout;

void
dflt_reset_idle(dialer_filter_state *st)
{
	st->dfi_flags = uint8_t((st->dfi_flags & ~DFI_FAMILIES) | DFLT_IDLE);
	st->dfi_timer = 0;
}

void
dflt_mark_family(dialer_filter_state *st, int af)
{
	st->dfi_flags = uint8_t((st->dfi_flags | dflt_family_bit(af)) & ~DFLT_IDLE);
	st->dfi_timer = 0;
}

dialer_filter_state *
dflt_filter_of(const ifl *l)
{
	if (l == nullptr)
		return nullptr;
	const ifd *d = l->ifl_ifd;
	const uint16_t pt = d != nullptr ? d->ifd_type : 0;
	if (pt == DIALER_PORTTYPE) {
		dialer_ifl *u = dialer_ifl_of(l);
		return u != nullptr ? &u->dl_filter : nullptr;
	}
	if (pt == ML_DIALER_PORTTYPE) {
		ml_dialer_block *b = ml_dialer_block_of(l);
		return b != nullptr ? &b->filter : nullptr;
	}
	kern_log(LOG_ERR, "%s(%d) - ifl index %u Port tye %u not supported on dialer filters\n",
	    __func__, 1242, unsigned(l->ifl_index), unsigned(pt));
	return nullptr;
}

dflt_entry *
dflt_find_ifl_in_list(uint32_t ifl_index)
{
	for (dflt_entry *e = ifl_dflt_active_list.first(); e != nullptr; e = dflt_list::next(e))
		if (e->de_ifl_index == ifl_index)
			return e;
	return nullptr;
}

dflt_entry *
dflt_list_add(uint32_t ifl_index)
{
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s:  ifl not found \n", __func__);
		return nullptr;
	}
	if (dflt_filter_of(l) == nullptr) {
		kern_log(LOG_ERR, "%s (%d) - Non dialer interface with ifl %d\n", __func__, 825,
		    int(ifl_index));
		return nullptr;
	}
	if (dflt_entry *e = dflt_find_ifl_in_list(ifl_index))
		return e;
	auto *e = static_cast<dflt_entry *>(malloc(sizeof(dflt_entry), M_DIALERFLTLIST,
	    M_NOWAIT | M_ZERO));
	if (e == nullptr) {
		kern_log(LOG_ERR, "%s: Could not allocate memory for dialer filter list", __func__);
		return nullptr;
	}
	e->de_ifl_index = ifl_index;
	ifl_dflt_active_list.insert_tail(e);
	if (!dflt_timer_running) {
		dflt_timer_running = true;
		dflt_idle_arm();
	}
	return e;
}

void
dflt_list_remove(uint32_t ifl_index)
{
	dflt_entry *e = dflt_find_ifl_in_list(ifl_index);
	if (e == nullptr)
		return;
	if (dialer_filter_state *st = dflt_filter_of(ifl_by_index(ifl_index)))
		dflt_reset_idle(st);
	unlink(e);
}

void
dflt_idle_timeout_handler(void *)
{
	dflt_entry *next = nullptr;
	for (dflt_entry *e = ifl_dflt_active_list.first(); e != nullptr; e = next) {
		next = dflt_list::next(e);
		ifl *l = ifl_by_index(e->de_ifl_index);
		if (l == nullptr) {
			kern_log(LOG_ERR, "%s(%d) - ifl %u not found\n", __func__, 939,
			    unsigned(e->de_ifl_index));
			unlink(e);
			continue;
		}
		dialer_filter_state *st = dflt_filter_of(l);
		if (st == nullptr || if_get_dialer_options(l) == nullptr) {
			kern_log(LOG_ERR, "%s (%d) - Non dialer interface with ifl %d\n", __func__, 899,
			    int(e->de_ifl_index));
			unlink(e);
			continue;
		}
		st->dfi_timer += DFLT_TICK;
		const uint32_t limit = idle_timeout_of(l);
		if (limit == 0 || st->dfi_timer < limit)
			continue;
		dflt_reset_idle(st);
		if (debug())
			kern_log(LOG_DEBUG, "%s: Idle time out %u %u\n ", __func__,
			    unsigned(st->dfi_timer), unsigned(limit));
		(void)dflt_link_state_handler(DFLT_EV_DISCONNECT, DFLT_CALLER_KERNEL, l->ifl_index);
		unlink(e);
	}
	if (ifl_dflt_active_list.first() == nullptr)
		dflt_timer_running = false;
	else
		dflt_idle_arm();
}

namespace {

void
interesting_pkt(ifl *l, int af)
{
	// Traced under the name the filter paths call it by.
	constexpr const char *fn = "dflt_process_interesting_pkt_trigger";
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s (%d) - ifl not found. Af = %s\n", fn, 1102, af_name(af));
		return;
	}
	dialer_filter_state *st = dflt_filter_of(l);
	if (st == nullptr) {
		kern_log(LOG_ERR, "%s(%d) - ifl is not dialer type. ifl index %d, af = %s\n",
		    fn, 1059, int(l->ifl_index), af_name(af));
		return;
	}
	if (st->dfi_flags & DFLT_IDLE) {
		if (dflt_list_add(l->ifl_index) == nullptr) {
			kern_log(LOG_ERR, "%s(%d) - Add to list failed for ifl inddex %d\n", fn,
			    1081, int(l->ifl_index));
			return;
		}
		if (debug())
			kern_log(LOG_DEBUG, "%s(%d): dialer %s added  to monitor list\n", fn, 1071,
			    l->ifl_ifd->ifd_name);
		(void)dflt_link_state_handler(DFLT_EV_CONNECT, DFLT_CALLER_KERNEL, l->ifl_index);
		dflt_mark_family(st, af);
	} else if (st->dfi_flags & DFI_FAMILIES) {
		dflt_mark_family(st, af);
	} else {
		kern_log(LOG_ERR, "%s (%d) - ifl index: %u;Unknown dialer state = %d, af = %s\n",
		    fn, 1095, unsigned(l->ifl_index), int(st->dfi_flags), af_name(af));
	}
}

} // namespace

int
dflt_link_state_handler(int event, int caller, uint32_t ifl_index)
{
	if (debug())
		kern_log(LOG_DEBUG, "%s:  caller %u op %u \n", __func__, unsigned(caller),
		    unsigned(event));
	ifl *l = ifl_by_index(ifl_index);
	if (l == nullptr) {
		refused(__func__, 1139, ifl_index, "not found", caller, event);
		return 0;
	}
	dialer_filter_state *st = dflt_filter_of(l);
	if (st == nullptr) {
		refused(__func__, 1146, ifl_index, "not of type DIALER", caller, event);
		return 0;
	}
	const uint8_t bit = caller == DFLT_CALLER_PFE || caller == DFLT_CALLER_KERNEL ?
	    uint8_t(caller) : 0;
	auto announce = [&] {
		if (debug())
			kern_log(LOG_DEBUG, "%s: intf %s.%u opcode %u\n", "dflt_link_state_handler",
			    l->ifl_ifd->ifd_name,
			    unsigned(l->ifl_unit), unsigned(event));
		ifl_change(l, 16);
	};
	switch (event) {
	case DFLT_EV_CONNECT:
		if (bit == 0 || (st->dfi_flags & bit)) {
			refused(__func__, 1155, ifl_index, "duplicate request", caller, event);
			break;
		}
		if (!(st->dfi_flags & DFI_ACTIVE))
			announce();
		st->dfi_flags |= bit;
		if (debug())
			kern_log(LOG_DEBUG, "%s:  connect state %x \n", __func__,
			    unsigned(st->dfi_flags));
		break;
	case DFLT_EV_DISCONNECT:
		if (bit == 0 || !(st->dfi_flags & bit)) {
			refused(__func__, 1182, ifl_index, "duplicate request", caller, event);
			break;
		}
		st->dfi_flags &= uint8_t(~bit);
		if (!(st->dfi_flags & DFI_ACTIVE))
			announce();
		if (debug())
			kern_log(LOG_DEBUG, "%s:  Disconnect state %x \n", __func__,
			    unsigned(st->dfi_flags));
		break;
	default:
		refused(__func__, 1205, ifl_index, "unknown request", caller, event);
	}
	return 0;
}

uint32_t
dflt_get_time_to_disconnect(const ifl *l)
{
	if (l == nullptr || dflt_find_ifl_in_list(l->ifl_index) == nullptr)
		return 0;
	const uint16_t pt = l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_type : 0;
	if (pt != DIALER_PORTTYPE && pt != ML_DIALER_PORTTYPE) {
		kern_log(LOG_ERR, "%s - ifl index %u Port tye %u not supported on dialer filters\n",
		    __func__, unsigned(l->ifl_index), unsigned(pt));
		return 0;
	}
	const dialer_filter_state *st = dflt_filter_of(l);
	if (st == nullptr || !(st->dfi_flags & DFI_FAMILIES))
		return 0;
	return idle_timeout_of(l) - st->dfi_timer;
}

int
dflt_get_interesting_info(const ifl *l)
{
	bool filtered = false;
	for (const iff *f = l != nullptr ? l->ifl_families : nullptr; f != nullptr; f = f->iff_next)
		filtered = filtered || family_dialer_filter(f) != 0;
	if (!filtered)
		return 2;
	const dialer_filter_state *st = dflt_filter_of(l);
	return st != nullptr && (st->dfi_flags & DFI_ACTIVE) ? 1 : 0;
}

bool
dflt_monitor_families(ifl *l)
{
	dialer_filter_state *st = dflt_filter_of(l);
	if (st == nullptr)
		return false;
	bool first = true;
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next) {
		if (family_dialer_filter(f) == 0)
			continue;
		if (first) {
			(void)dflt_list_add(l->ifl_index);
			st->dfi_flags |= DFI_ACTIVE;
			ifl_change(l, 16);
			first = false;
		}
		if (debug())
			kern_log(LOG_DEBUG, "%s(%d): dialer %s added  to monitor list\n", __func__, 610,
			    l->ifl_ifd->ifd_name);
		dflt_mark_family(st, f->iff_af);
	}
	return !first;
}

void
dflt_unmonitor(ifl *l)
{
	dflt_list_remove(l->ifl_index);
	if (dialer_filter_state *st = dflt_filter_of(l)) {
		dflt_reset_idle(st);
		st->dfi_flags &= uint8_t(~DFI_ACTIVE);
	}
	if (debug())
		kern_log(LOG_DEBUG, "%s(%d): remove dialer %s from monitor list\n", __func__, 582,
		    l->ifl_ifd->ifd_name);
}

namespace {

dialer_filter_state *hook_filter(ifl *l) { return dflt_filter_of(l); }
bool hook_connected(ifl *l) { return dialer_connected_word(l) != 0; }

const if_dialer_hooks hooks = {
    [](uint32_t index) { (void)dflt_list_add(index); }, dflt_list_remove, hook_filter,
    hook_connected, interesting_pkt};

} // namespace

void
dialer_attach()
{
	if_dialer = &hooks;
	// Multilink dialers follow their bundles' members.
	ml_dialer_state_hook = dialer_ml_set_reset_state;
	// The engines' next hops on a dialer unit wait for its subordinate.
	dialer_subordinate_find = [](ifl *l) {
		ifl *sub = nullptr;
		(void)if_dl_get_subordinate(l, &sub);
		return sub;
	};
}

} // namespace kernel
