// Listener registries of the route-level families, their report functions,
// the reporters of route tables, routes and next hops, and the table of
// register functions behind the report bits.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_if_report.h"
#include "netrtsock/rtsock_ifmm.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_mgr_msg.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_registry.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a small fixed table of reporter and argument pairs per message family and calls them when
// the family's report function runs. The reporters here take their argument as a listener list,
// check that some socket would accept the object, build one message and hand it to rts_input_idl.
// rts_bit_registrations ties a report bit to its register function and reporter, and is empty
// until rts_bit_registrations_init has run. Used slots stay packed at the front of a table in
// registration order, and the listeners count marks their end.
#define RTS_REGISTRY_DEFINE(name)                                             \
	rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];            \
	uint32_t rts_##name##listeners
RTS_REGISTRY_DEFINE(rtb);
RTS_REGISTRY_DEFINE(rt);
RTS_REGISTRY_DEFINE(rtc);
RTS_REGISTRY_DEFINE(rtif);
RTS_REGISTRY_DEFINE(nh);
RTS_REGISTRY_DEFINE(mgr);
RTS_REGISTRY_DEFINE(ifmm);
RTS_REGISTRY_DEFINE(ifrtb);
#undef RTS_REGISTRY_DEFINE
rts_reporter_slot rts_nh_comp_reporters[RTS_MAX_REPORTERS];
uint32_t rts_nh_comp_listeners;
rts_reporter_slot rts_rtclass_reporters[RTS_MAX_REPORTERS];
uint32_t rts_rtclass_listeners;

int
rts_register(rts_reporter_slot *slots, uint32_t *count, int flag, void *fn, void *arg)
{
	// Adding does not look for duplicates: a pair added twice is called twice per report and takes
	// two removals.
	if (flag == 0) {
		if (*count >= RTS_MAX_REPORTERS)
			return 0;
		slots[(*count)++] = {fn, arg};
		return 1;
	}
	for (uint32_t i = 0; i < *count; i++) {
		if (slots[i].fn != fn || slots[i].arg != arg)
			continue;
		// Closes the gap so that order is kept and the used slots stay contiguous. Removing B from
		// A, B, C, D moves C to slot 1 and D to slot 2, then the count drops to 3 and slot 3 is
		// cleared.
		for (uint32_t j = i + 1; j < *count; j++)
			slots[j - 1] = slots[j];
		slots[--*count] = {};
		return 1;
	}
	return 0;
}

// The name is pasted directly before "reporters" and "listeners", hence the trailing underscore in
// two of the uses: nh_comp_ gives rts_nh_comp_reporters, while nh gives rts_nhreporters.
#define RTS_REGISTER_FN(fname, name)                                          \
	int fname(int flag, void *fn, void *arg)                                \
	{                                                                      \
		return rts_register(rts_##name##reporters, &rts_##name##listeners, \
		    flag, fn, arg);                                            \
	}
RTS_REGISTER_FN(rts_rtbregister, rtb)
RTS_REGISTER_FN(rts_rtregister, rt)
RTS_REGISTER_FN(rts_rtcregister, rtc)
RTS_REGISTER_FN(rts_rtifregister, rtif)
RTS_REGISTER_FN(rts_nhregister, nh)
RTS_REGISTER_FN(rts_nh_comp_register, nh_comp_)
RTS_REGISTER_FN(rts_mgrregister, mgr)
RTS_REGISTER_FN(rts_ifrtbregister, ifrtb)
RTS_REGISTER_FN(rts_rtclass_register, rtclass_)
#undef RTS_REGISTER_FN

int
rts_ifmmregister(int flag, void *fn, void *arg)
{
	int r = rts_register(rts_ifmmreporters, &rts_ifmmlisteners, flag, fn, arg);
	// Runs after the table is updated, and only for a change that took effect: a full table or an
	// unknown pair does not reach the callback.
	if (r && rts_ifmmregister_callback != nullptr)
		rts_ifmmregister_callback(flag);
	return r;
}

// Calls every registered reporter of a registry with its argument first.
template <class Fn, class... A>
static void
rts_report_all(rts_reporter_slot *slots, uint32_t count, A... args)
{
	// The slot holds an untyped pointer, so Fn must be the type the reporter was defined with;
	// calling through a different function type is undefined.
	for (uint32_t i = 0; i < count; i++)
		reinterpret_cast<Fn>(slots[i].fn)(slots[i].arg, args...);
}

void
rts_rtbreport(rtb *t, int op)
{
	rts_report_all<rts_rtb_reporter_t>(rts_rtbreporters, rts_rtblisteners, t, op);
}

void
rts_rtreport(rtb *t, rt *r, int op, rnh *oldnh, rnh *newnh, const uint8_t *data)
{
	rts_report_all<rts_rt_reporter_t>(rts_rtreporters, rts_rtlisteners, t, r, op, oldnh, newnh,
	    data);
}

void
rts_rtcreport(rtb *t, rt *r, int op, rnh *nh)
{
	// There is one next hop here, so it fills both the old and the new argument of the signature
	// shared with route reports.
	rts_report_all<rts_rt_reporter_t>(rts_rtcreporters, rts_rtclisteners, t, r, op, nh, nh,
	    static_cast<const uint8_t *>(nullptr));
}

void
rts_rtifreport(rtb *t, rt *r, int op, rnh *oldnh, rnh *newnh)
{
	rts_report_all<rts_rt_reporter_t>(rts_rtifreporters, rts_rtiflisteners, t, r, op, oldnh,
	    newnh, static_cast<const uint8_t *>(nullptr));
}

void
rts_nhreport(int op, rnh *nh)
{
	// Composite next hops have a registry of their own, so reporters registered through
	// rts_nhregister do not see them. rts_nhreporter relies on this split and panics on a
	// composite.
	if (nh->rnh_type == RNH_COMPOSITE)
		rts_report_all<rts_nh_reporter_t>(rts_nh_comp_reporters, rts_nh_comp_listeners, op, nh);
	else
		rts_report_all<rts_nh_reporter_t>(rts_nhreporters, rts_nhlisteners, op, nh);
}

void
rts_mgrreport(int op, uint8_t family, rt *r)
{
	if (r != nullptr)
		rts_report_all<rts_mgr_reporter_t>(rts_mgrreporters, rts_mgrlisteners, op, family, r);
}

void
rts_ifmmreport(int16_t family, uint32_t iflidx, uint16_t bits, const uint8_t *addr)
{
	rts_report_all<rts_ifmm_reporter_t>(rts_ifmmreporters, rts_ifmmlisteners, family, iflidx,
	    bits, addr);
}

void
rts_ifrtbreport(int op, uint8_t family, uint32_t iflidx, rtb *t)
{
	rts_report_all<rts_ifrtb_reporter_t>(rts_ifrtbreporters, rts_ifrtblisteners, op, family,
	    iflidx, t);
}

void
rts_rtclass_report(int op, uint8_t tableid, void *entry)
{
	rts_report_all<rts_rtclass_reporter_t>(rts_rtclass_reporters, rts_rtclass_listeners, op,
	    tableid, entry);
}

// ----- reporters

// Whether any socket of the list would take an object of the family, so
// that nothing is built for no one.
static bool
rts_list_wants(rts_list *list, int family, int type)
{
	// Family 0 on either side matches any family: an object of family 2 is wanted by a listener
	// whose rl_proto is 0 or 2. A listener for which rts_own_suppressed holds does not count, and
	// the walk goes on to the next.
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e))
		if ((family == 0 || e->rl_proto == 0 || e->rl_proto == family) &&
		    !rts_own_suppressed(e->rl_rtcb, type))
			return true;
	return false;
}

void
rts_rtbreporter(void *arg, rtb *t, int op)
{
	auto *list = static_cast<rts_list *>(arg);
	if (!rts_list_wants(list, t->rtb_af, RTM_TYPE_RTB))
		return;
	mbuf *msg = nullptr;
	// Reporters return nothing, so a failed build cannot be passed back to the caller. The list
	// gets rts_bumpseq for the same family and type in place of the message.
	if (rts_rtbmput(op, 0, t, 0, &msg) != 0) {
		rts_bumpseq(list, t->rtb_af, RTM_TYPE_RTB);
		return;
	}
	rts_input_idl(msg, t->rtb_af, list, LR_ID_UNSPEC, RTS_BIT_RTB, t);
}

void
rts_rtreporter(void *arg, rtb *t, rt *r, int op, rnh *, rnh *, const uint8_t *data)
{
	auto *list = static_cast<rts_list *>(arg);
	// The type chosen here serves both the listener test and the failure path, so a report
	// carrying data is judged as RTM_TYPE_RT_DATA in both.
	int type = data != nullptr ? RTM_TYPE_RT_DATA : RTM_TYPE_RT;
	if (!rts_list_wants(list, t->rtb_af, type))
		return;
	mbuf *msg = nullptr;
	if (rts_rtmputgeneric(op, 0, t->rtb_af, t->rtb_index, r, data, 0, &msg) != 0) {
		rts_bumpseq(list, t->rtb_af, type);
		return;
	}
	rts_input_idl(msg, t->rtb_af, list, r->rt_lrid, RTS_BIT_RT, r);
}

void
rts_nhreporter(void *arg, int op, rnh *nh)
{
	if (nh->rnh_type == RNH_COMPOSITE)
		panic("rnh->rnh_type != RNH_COMPOSITE");
	auto *list = static_cast<rts_list *>(arg);
	// A next hop without an interface family gets 0, which rts_list_wants treats as matching every
	// listener's family.
	int family = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_af : 0;
	if (!rts_list_wants(list, family, RTM_TYPE_RNH))
		return;
	mbuf *msg = nullptr;
	if (rts_rnhmputgeneric(op, 0, nh, 0, &msg) != 0) {
		rts_bumpseq(list, family, RTM_TYPE_RNH);
		return;
	}
	rts_input_idl(msg, family, list, LR_ID_UNSPEC, RTS_BIT_NH, nh);
}

// Report bit -> the family's register function and reporter. The
// interface and other families add their rows when they land.
rts_bit_registration rts_bit_registrations[RTS_NLISTS];

void
rts_bit_registrations_init()
{
	// The reporter's type is lost in this cast. Each one must therefore have the signature that
	// its family's report function casts back to.
	auto row = [](int bit, rts_register_t reg, auto reporter) {
		rts_bit_registrations[bit] = {reg, reinterpret_cast<void *>(reporter)};
	};
	row(RTS_BIT_NH, rts_nhregister, rts_nhreporter);
	// The route, RTIF and RTC rows share one reporter but register it in separate tables. The RTIF
	// and RTC report functions pass null data, so their messages are of the plain route type.
	row(RTS_BIT_RT, rts_rtregister, rts_rtreporter);
	row(RTS_BIT_RTIF, rts_rtifregister, rts_rtreporter);
	row(RTS_BIT_RTC, rts_rtcregister, rts_rtreporter);
	row(RTS_BIT_RTB, rts_rtbregister, rts_rtbreporter);
	row(RTS_BIT_RTCLASS, rts_rtclass_register, rts_rtclass_reporter);
	row(RTS_MGR_BIT, rts_mgrregister, rts_mgrreporter);
	row(11, rts_ifmmregister, rts_ifmmreporter);
	rts_if_bit_registrations_init();
	rts_service_bit_registrations_init();
	rts_if_reports_install();
	rts_ifvc_reports_install();
}

} // namespace kernel
