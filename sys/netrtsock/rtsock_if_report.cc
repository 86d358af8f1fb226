// Reports of the interface families to classic listeners.

#include "netrtsock/rtsock_if_report.h"
#include "ifjournal/ifs_if_watch.h"
#include "ifjournal/ifs_monitor_records.h"
#include "netrtsock/rtsock_ifstats.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_ifvc.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_registry.h"
#include "netrtsock/rtsock_var.h"

namespace kernel {

namespace {

// Filter kinds of the interface families.
enum : int { IFD_FILTER = 0, IFL_FILTER = 1, IFF_FILTER = 2, IFA_FILTER = 3 };

// The first entry that qualifies: of the family (when the family counts)
// and not the sender's own message unless it asked for those.
bool
if_list_wants(rts_list *list, int family, int type, bool by_family)
{
	// A family of 0 on either side matches: a report of family 2 finds listeners whose rl_proto is
	// 0 or 2 and passes over the rest. With by_family false the listener's family is not looked
	// at.
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e))
		if ((!by_family || family == 0 || e->rl_proto == 0 || e->rl_proto == family) &&
		    !rts_own_suppressed(e->rl_rtcb, type))
			return true;
	// A false answer lets the reporter return before it builds anything, so no buffer is spent and
	// no sequence number is bumped.
	return false;
}

// Slots keep their functions as void pointers, so Fn must be the type the function was registered
// with. Slots 0 to count - 1 are called without a null test, so the used slots have to stay packed
// at the front of the array.
template <typename Fn, typename... A>
void
if_report_all(rts_reporter_slot *slots, uint32_t count, A... args)
{
	for (uint32_t i = 0; i < count; i++)
		reinterpret_cast<Fn>(slots[i].fn)(slots[i].arg, args...);
}

// A null interface counts as not local. hook_iff therefore sends a family without an interface to
// the ordinary registry, where rts_iffreporter drops it.
bool
on_local(const ifl *l)
{
	return l != nullptr && l->ifl_ifd == &ifd_local;
}

} // namespace

// For ifd this yields rts_ifdreporters and rts_ifdlisteners. Both have static storage and start at
// zero, so the hooks below skip reporting until a listener registers.
#define RTS_IF_REGISTRY_DEFINE(name)                                          \
	rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];            \
	uint32_t rts_##name##listeners
RTS_IF_REGISTRY_DEFINE(ifd);
RTS_IF_REGISTRY_DEFINE(ifl);
RTS_IF_REGISTRY_DEFINE(iff);
RTS_IF_REGISTRY_DEFINE(iffl);
RTS_IF_REGISTRY_DEFINE(ifa);
RTS_IF_REGISTRY_DEFINE(ifal);
#undef RTS_IF_REGISTRY_DEFINE

// Each wrapper ties an array to its own count, and the report functions walk the array by that
// count, so the two must always be passed as a pair. The wrappers share one signature, which lets
// rts_if_bit_registrations_init store them in a single table.
int rts_ifdregister(int flag, void *fn, void *arg) { return rts_register(rts_ifdreporters, &rts_ifdlisteners, flag, fn, arg); }
int rts_iflregister(int flag, void *fn, void *arg) { return rts_register(rts_iflreporters, &rts_ifllisteners, flag, fn, arg); }
int rts_iffregister(int flag, void *fn, void *arg) { return rts_register(rts_iffreporters, &rts_ifflisteners, flag, fn, arg); }
int rts_ifflocalregister(int flag, void *fn, void *arg) { return rts_register(rts_ifflreporters, &rts_iffllisteners, flag, fn, arg); }
int rts_ifaregister(int flag, void *fn, void *arg) { return rts_register(rts_ifareporters, &rts_ifalisteners, flag, fn, arg); }
int rts_ifalocalregister(int flag, void *fn, void *arg) { return rts_register(rts_ifalreporters, &rts_ifallisteners, flag, fn, arg); }

void
rts_ifdreport(int op, ifd *d, uint32_t flags)
{
	for (uint32_t i = 0; i < rts_ifdlisteners; i++)
		reinterpret_cast<rts_ifd_reporter_t>(rts_ifdreporters[i].fn)(rts_ifdreporters[i].arg, op, d, flags);
}

void
rts_iflreport(int op, ifl *l, uint32_t flags)
{
	for (uint32_t i = 0; i < rts_ifllisteners; i++)
		reinterpret_cast<rts_ifl_reporter_t>(rts_iflreporters[i].fn)(rts_iflreporters[i].arg, op, l, flags);
}

void rts_iffreport(int op, iff *f) { if_report_all<rts_iff_reporter_t>(rts_iffreporters, rts_ifflisteners, op, f); }
void rts_ifflreport(int op, iff *f) { if_report_all<rts_iff_reporter_t>(rts_ifflreporters, rts_iffllisteners, op, f); }
void rts_ifareport(int op, ifa *a) { if_report_all<rts_ifa_reporter_t>(rts_ifareporters, rts_ifalisteners, op, a); }
void rts_ifalreport(int op, ifa *a) { if_report_all<rts_ifa_reporter_t>(rts_ifalreporters, rts_ifallisteners, op, a); }

// The argument is the listener list given at registration. One qualifying listener is enough to
// build the message; the delivery then gets the whole list, with the filter kind and the device to
// filter by.
void
rts_ifdreporter(void *arg, int op, ifd *d, uint32_t flags)
{
	auto *list = static_cast<rts_list *>(arg);
	if (!if_list_wants(list, 0, RTS_IFD_TYPE, false))
		return;
	mbuf *msg = nullptr;
	if (rts_ifdmput(op, 0, d, flags, &msg) != 0) {
		rts_bumpseq(list, 0, RTS_IFD_TYPE);
		return;
	}
	rts_input_idl(msg, 0, list, LR_ID_UNSPEC, IFD_FILTER, d);
}

void
rts_iflreporter(void *arg, int op, ifl *l, uint32_t flags)
{
	auto *list = static_cast<rts_list *>(arg);
	// Interfaces of the local device stop here without a sequence bump, so classic listeners see
	// no gap. hook_ifl has already queued them for ifstate clients by then.
	if (on_local(l) || !if_list_wants(list, 0, RTS_IFL_TYPE, false))
		return;
	mbuf *msg = nullptr;
	if (rts_iflmput(op, 0, l, flags, &msg) != 0) {
		rts_bumpseq(list, 0, RTS_IFL_TYPE);
		return;
	}
	rts_input_idl(msg, 0, list, LR_ID_UNSPEC, IFL_FILTER, l);
}

// A builder that runs out of buffers loses the report, and the listeners
// see the gap in their sequence; the system goes on.
void
rts_iffreporter(void *arg, int op, iff *f)
{
	auto *list = static_cast<rts_list *>(arg);
	// A family that has no logical interface is dropped the same way, before its family is
	// compared with the listeners'.
	if (f->iff_ifl == nullptr || !if_list_wants(list, f->iff_af, RTS_IFF_TYPE, true))
		return;
	mbuf *msg = nullptr;
	if (rts_iffmput(op, 0, f, 1, 0, &msg) != 0) {
		rts_bumpseq(list, f->iff_af, RTS_IFF_TYPE);
		return;
	}
	rts_input_idl(msg, f->iff_af, list, LR_ID_UNSPEC, IFF_FILTER, f);
}

void
rts_ifareporter(void *arg, int op, ifa *a)
{
	auto *list = static_cast<rts_list *>(arg);
	// An address without a family is reported as family 0, which if_list_wants matches with
	// listeners of every family.
	int af = a->ifa_iff ? a->ifa_iff->iff_af : 0;
	if (!if_list_wants(list, af, RTS_IFA_TYPE, true))
		return;
	mbuf *msg = nullptr;
	if (rts_ifamput(op, 0, a, 0, &msg) != 0) {
		rts_bumpseq(list, af, RTS_IFA_TYPE);
		return;
	}
	rts_input_idl(msg, af, list, LR_ID_UNSPEC, IFA_FILTER, a);
}

void
rts_if_bit_registrations_init()
{
	// The row number is the report bit. The cast drops the reporter's type, and the report
	// function of the same registry casts it back, so a row must pair a registry with a reporter
	// of that registry's type. Rows 4 and 5 reuse the reporters of rows 2 and 3, because only the
	// registry differs for local objects.
	auto row = [](int bit, rts_register_t reg, auto reporter) {
		rts_bit_registrations[bit] = {reg, reinterpret_cast<void *>(reporter)};
	};
	row(0, rts_ifdregister, rts_ifdreporter);
	row(1, rts_iflregister, rts_iflreporter);
	row(2, rts_iffregister, rts_iffreporter);
	row(3, rts_ifaregister, rts_ifareporter);
	row(4, rts_ifflocalregister, rts_iffreporter);
	row(5, rts_ifalocalregister, rts_ifareporter);
}

namespace {

// The model's report points publish the object in the ifstate queue, then
// report it; the families and addresses of the local device go to the
// local registries. Logical interfaces are reported with
// the flags their attach uses.
constexpr uint32_t IFL_REPORT_FLAGS = 0x7b;

// Operations 1, 2 and 3 are attach, change and detach; another value skips the ifstate queue but
// is still reported. The mask reaches the queue only on a change. The null alarm fits masks
// without RTS_IFD_CHG_ALARM, the flag with which that argument is read.
void
hook_ifd(int op, ifd *d, uint32_t mask)
{
	switch (op) {
	case 1: rts_ifd_ifstate_attach(d); break;
	case 2: rts_ifd_ifstate_change(d, mask, nullptr); break;
	case 3: rts_ifd_ifstate_detach(d); break;
	}
	if (rts_ifdlisteners)
		rts_ifdreport(op, d, mask);
	// Watchers are told outside the listener test, so they hear of the device even when no classic
	// listener is registered.
	ifd_watchers_report(op, d, mask);
}

// The model gives no mask for logical interfaces, so the queue's change, the listeners and the
// watchers all get the same fixed flags.
void
hook_ifl(int op, ifl *l)
{
	switch (op) {
	case 1: rts_ifl_ifstate_attach(l); break;
	case 2: rts_ifl_ifstate_change(l, IFL_REPORT_FLAGS); break;
	case 3: rts_ifl_ifstate_detach(l); break;
	}
	if (rts_ifllisteners)
		rts_iflreport(op, l, IFL_REPORT_FLAGS);
	ifl_watchers_report(op, l, IFL_REPORT_FLAGS);
}

void
hook_iff(int op, iff *f)
{
	switch (op) {
	case 1: rts_iff_ifstate_attach(f); break;
	case 2: rts_iff_ifstate_change(f); break;
	case 3: rts_iff_ifstate_detach(f); break;
	}
	// The two registries exclude each other: a listener on bit 2 gets no local families, and one
	// on bit 4 gets only those. A listener that wants both has to register for both bits.
	if (on_local(f->iff_ifl)) {
		if (rts_iffllisteners)
			rts_ifflreport(op, f);
	} else if (rts_ifflisteners) {
		rts_iffreport(op, f);
	}
}

void
hook_ifa(int op, ifa *a, uint32_t mask)
{
	switch (op) {
	case 1: rts_ifa_ifstate_attach(a); break;
	case 2: rts_ifa_ifstate_change(a, mask); break;
	case 3: rts_ifa_ifstate_detach(a); break;
	}
	// The same flag picks the count and the report function, which keeps the test and the walk on
	// one registry. The mask stops at the ifstate queue, since address reporters take no flags.
	bool local = a->ifa_iff && on_local(a->ifa_iff->iff_ifl);
	if (local ? rts_ifallisteners : rts_ifalisteners)
		(local ? rts_ifalreport : rts_ifareport)(op, a);
}

// The hook table is constant, so it holds this function instead of a count, and each call reads
// the current number.
uint32_t
stats_listeners()
{
	return rts_stats_listeners;
}

// Operation 4 (get) of a logical-interface statistics message (type 16).
void
stats_departing(ifl *l)
{
	(void)rts_stats_report(RTM_GET, RTS_IFLS_TYPE, l, 0);
}

// The initialisers are positional and must follow the member order of if_report_hooks. The null
// entry leaves that hook unset.
const if_report_hooks rts_if_hooks = {hook_ifd, hook_ifl, hook_iff, hook_ifa,
    rts_ifd_alarm_hook, nullptr, rts_ifa_ifstate_change, rts_ifstate_sender_rtsid,
    stats_listeners, stats_departing};

} // namespace

void
rts_if_reports_install()
{
	// The hooks go in before the existing objects are published. In the other order, an object
	// attached between the two steps would be missed by both.
	if_reports = &rts_if_hooks;
	rts_if_ifstate_publish();
}

} // namespace kernel
