// Publication of CoS changes, twice: to the classic sockets listening to
// class of service (report bit 16) through ten reporter registries, one
// per kind, and to the change queue through the object's ifstate record.
// The store's clean-up publishes each delete through the same functions.

#include "netrtsock/rtsock_cos_report.h"

#include "net/cos/cos_store.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_cos_ifstate.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

#define COS_REGISTRY(kind)                                                       \
	cos_listener_pair rts_cos_##kind##_reporters[RTS_MAX_REPORTERS];          \
	uint32_t rts_cos_##kind##_listeners;                                       \
	int rts_cos_##kind##_register(int flag, void *fn, void *arg)               \
	{                                                                         \
		return rts_register(rts_cos_##kind##_reporters, &rts_cos_##kind##_listeners, \
		    flag, fn, arg);                                               \
	}
COS_REGISTRY(info)
COS_REGISTRY(fabric)
COS_REGISTRY(class)
COS_REGISTRY(fragmap)
COS_REGISTRY(policy)
COS_REGISTRY(red)
COS_REGISTRY(rewrt)
COS_REGISTRY(policer)
COS_REGISTRY(shaper)
COS_REGISTRY(global)
#undef COS_REGISTRY

namespace {

// Calls every reporter of a registry in order; the first non-zero result.
template <typename Fn, typename... A>
int
report_all(cos_listener_pair *slots, uint32_t count, A... args)
{
	for (uint32_t i = 0; i < count; i++) {
		if (slots[i].fn == nullptr)
			continue;
		if (int r = reinterpret_cast<Fn>(slots[i].fn)(slots[i].arg, args...))
			return r;
	}
	return 0;
}

// Whether any socket of the list would take a message of the type.
bool
someone_takes(rts_list *list, int type)
{
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e))
		if (e->rl_rtcb == nullptr || !rts_own_suppressed(e->rl_rtcb, type))
			return true;
	return false;
}

// Builds len bytes with build(buffer) and broadcasts them to the list.
template <typename Build>
int
broadcast(void *arg, uint8_t type, uint32_t len, const char *mismatch, Build build)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || !someone_takes(list, type))
		return 0;
	auto *flat = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT | M_ZERO));
	if (flat != nullptr && build(flat) != len)
		panic("%s", mismatch);
	mbuf *m = flat != nullptr ? rts_plain_chain_of(flat, len) : nullptr;
	if (m == nullptr) {
		rts_bumpseq(list, 0, type);
		return 0;
	}
	return rts_input(m, list, 0, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

uint32_t
index_of(const ifl *l)
{
	return l != nullptr ? l->ifl_index : 0;
}

} // namespace

int
rts_cosregister(int flag, void *, void *list)
{
	struct row {
		int (*reg)(int, void *, void *);
		void *reporter;
	};
	auto fn = [](auto f) { return reinterpret_cast<void *>(f); };
	const row rows[] = {
	    {rts_cos_info_register, fn(rts_cos_info_reporter)},
	    {rts_cos_fabric_register, fn(rts_cos_fabric_reporter)},
	    {rts_cos_class_register, fn(rts_cos_class_reporter)},
	    {rts_cos_fragmap_register, fn(rts_cos_fragmap_reporter)},
	    {rts_cos_policy_register, fn(rts_cos_policy_reporter)},
	    {rts_cos_red_register, fn(rts_cos_red_reporter)},
	    {rts_cos_rewrt_register, fn(rts_cos_rewrt_reporter)},
	    {rts_cos_policer_register, fn(rts_cos_policer_reporter)},
	    {rts_cos_shaper_register, fn(rts_cos_shaper_reporter)},
	    {rts_cos_global_register, fn(rts_cos_global_reporter)},
	};
	for (const row &r : rows)
		if (r.reg(flag, r.reporter, list) == 0)
			return 0;
	return 1;
}

// ----- reporters

int
rts_cos_info_reporter(void *list, int op, uint32_t value)
{
	return broadcast(list, RTS_COS_INFO, rts_cosinfomlen(), "rts_cos_info_reporter length mismatch",
	    [&](uint8_t *b) { return rts_cosinfomput(uint8_t(op), 0, value, b); });
}

int
rts_cos_fabric_reporter(void *list, int op, cos_fabric_table *t)
{
	return broadcast(list, RTS_COS_FABRIC, rts_cosfabricmlen(t->count),
	    "rts_cos_fabric_reporter length mismatch",
	    [&](uint8_t *b) { return rts_cosfabricmput(uint8_t(op), 0, t, b); });
}

int
rts_cos_class_reporter(void *list, int op, const ifl *l, uint16_t number, int type,
    uint32_t, cos_class_table *t)
{
	return broadcast(list, RTS_COS_CLASS, rts_cosclassmlen(t, type),
	    "rts_cos_class_reporter length mismatch", [&](uint8_t *b) {
		    return rts_cosclassmput(uint8_t(op), 0, t, number, index_of(l), type, b);
	    });
}

int
rts_cos_fragmap_reporter(void *list, int op, const ifl *l, uint16_t number, uint32_t,
    cos_fragmap_table *t)
{
	return broadcast(list, RTS_COS_FRAGMAP, rts_cosfragmapmlen(t),
	    "rts_cos_fragmap_reporter length mismatch", [&](uint8_t *b) {
		    return rts_cosfragmapmput(uint8_t(op), 0, t, number, index_of(l), b);
	    });
}

int
rts_cos_policy_reporter(void *list, int op, cos_policy_table *p)
{
	return broadcast(list, RTS_COS_POLICY, rts_cospolicymlen(p->num_queues, p->num_adap_shapers),
	    "rts_cos_policy_reporter length mismatch",
	    [&](uint8_t *b) { return rts_cospolicymput(uint8_t(op), 0, p, b); });
}

int
rts_cos_red_reporter(void *list, int op, cos_red_table *t)
{
	return broadcast(list, RTS_COS_RED, rts_cosredmlen(t->count),
	    "rts_cos_red_reporter length mismatch",
	    [&](uint8_t *b) { return rts_cosredmput(uint8_t(op), 0, t, b); });
}

int
rts_cos_rewrt_reporter(void *list, int op, cos_rewrt_table *t, uint16_t number, const ifl *l,
    int type, int slot, uint32_t)
{
	return broadcast(list, RTS_COS_REWRT, rts_cosrewrtmlen(t),
	    "rts_cos_rewrt_reporter length mismatch", [&](uint8_t *b) {
		    return rts_cosrewrtmput(uint8_t(op), 0, t, number, index_of(l), type, slot, b);
	    });
}

int
rts_cos_policer_reporter(void *list, int op, cos_policer_table *p, const ifl *)
{
	return broadcast(list, RTS_COS_POLICER, rts_cospolicermlen(),
	    "rts_cos_policer_reporter length mismatch",
	    [&](uint8_t *b) { return rts_cospolicermput(uint8_t(op), 0, p, b); });
}

int
rts_cos_shaper_reporter(void *list, int op, cos_shaper_table *s, const ifl *)
{
	return broadcast(list, RTS_COS_SHAPER, rts_cosshapermlen(),
	    "rts_cos_shaper_reporter length mismatch",
	    [&](uint8_t *b) { return rts_cosshapermput(uint8_t(op), 0, s, b); });
}

int
rts_cos_global_reporter(void *list, int op, cos_global_container *g)
{
	if (op != RTS_COS_DELETE && (g == nullptr || g->fcq == nullptr)) {
		kern_log(LOG_ERR, "%s: No container or table\n", "rts_cos_global_reporter");
		return 0;
	}
	uint32_t len = op == RTS_COS_DELETE ? rts_cos_globaldelmlen()
	                                    : rts_cosglobalmlen(g->fcq->count);
	return broadcast(list, RTS_COS_GLOBAL, len, "rts_cos_global_reporter length mismatch",
	    [&](uint8_t *b) {
		    return op == RTS_COS_DELETE ? rts_cos_globaldelmput(b)
		                                : rts_cosglobalmput(uint8_t(op), 0, g, b);
	    });
}

// ----- reports

int
rts_cos_info_report(int op, uint32_t value)
{
	return report_all<int (*)(void *, int, uint32_t)>(rts_cos_info_reporters,
	    rts_cos_info_listeners, op, value);
}

int
rts_cos_fabric_report(int op, cos_fabric_table *t)
{
	return report_all<int (*)(void *, int, cos_fabric_table *)>(rts_cos_fabric_reporters,
	    rts_cos_fabric_listeners, op, t);
}

int
rts_cos_class_report(int op, const ifl *l, uint16_t number, int type, uint32_t count,
    cos_class_table *t)
{
	return report_all<int (*)(void *, int, const ifl *, uint16_t, int, uint32_t,
	    cos_class_table *)>(rts_cos_class_reporters, rts_cos_class_listeners, op, l, number,
	    type, count, t);
}

int
rts_cos_fragmap_report(int op, const ifl *l, uint16_t number, uint32_t count,
    cos_fragmap_table *t)
{
	return report_all<int (*)(void *, int, const ifl *, uint16_t, uint32_t,
	    cos_fragmap_table *)>(rts_cos_fragmap_reporters, rts_cos_fragmap_listeners, op, l,
	    number, count, t);
}

int
rts_cos_policy_report(int op, cos_policy_table *p)
{
	return report_all<int (*)(void *, int, cos_policy_table *)>(rts_cos_policy_reporters,
	    rts_cos_policy_listeners, op, p);
}

int
rts_cos_red_report(int op, cos_red_table *t)
{
	return report_all<int (*)(void *, int, cos_red_table *)>(rts_cos_red_reporters,
	    rts_cos_red_listeners, op, t);
}

int
rts_cos_rewrt_report(int op, cos_rewrt_table *t, uint16_t number, const ifl *l, int type,
    int slot, uint32_t count)
{
	return report_all<int (*)(void *, int, cos_rewrt_table *, uint16_t, const ifl *, int, int,
	    uint32_t)>(rts_cos_rewrt_reporters, rts_cos_rewrt_listeners, op, t, number, l, type,
	    slot, count);
}

int
rts_cos_policer_report(int op, cos_policer_table *p, const ifl *l)
{
	return report_all<int (*)(void *, int, cos_policer_table *, const ifl *)>(
	    rts_cos_policer_reporters, rts_cos_policer_listeners, op, p, l);
}

int
rts_cos_shaper_report(int op, cos_shaper_table *s, const ifl *l)
{
	return report_all<int (*)(void *, int, cos_shaper_table *, const ifl *)>(
	    rts_cos_shaper_reporters, rts_cos_shaper_listeners, op, s, l);
}

int
rts_cos_global_report(int op, cos_global_container *g)
{
	return report_all<int (*)(void *, int, cos_global_container *)>(rts_cos_global_reporters,
	    rts_cos_global_listeners, op, g);
}

// ----- publication: the report, then the ifstate step

int
rts_cos_fabric_attach(cos_fabric_table *t)
{
	int r = rts_cos_fabric_report(RTS_COS_ADD, t);
	rts_cos_fabric_ifstate_attach(t);
	return r;
}

int
rts_cos_fabric_change(cos_fabric_table *t)
{
	int r = rts_cos_fabric_report(RTS_COS_CHANGE, t);
	rts_cos_fabric_ifstate_change(t);
	return r;
}

int
rts_cos_fabric_detach(cos_fabric_table *t)
{
	int r = rts_cos_fabric_report(RTS_COS_DELETE, t);
	rts_cos_fabric_ifstate_detach(t);
	return r;
}

namespace {

int
class_publish(int op, const cos_msg &m, const ifl *l, uint16_t number, cos_class_table *t)
{
	int type = m.u16(34);
	uint32_t count = m.u16(40);
	int r = rts_cos_class_report(op, l, number, type, count, t);
	if (count != 0 && type != COS_CLASS_FIXED && t != nullptr) {
		if (op == RTS_COS_ADD)
			rts_cos_class_table_ifstate_attach(t);
		else
			rts_cos_class_table_ifstate_change(t);
	}
	if (l != nullptr) {
		if (op == RTS_COS_ADD)
			rts_cos_class_iflmap_ifstate_attach(l, number, type);
		else
			rts_cos_class_iflmap_ifstate_change(l, number, type);
	}
	return r;
}

int
fragmap_publish(int op, const cos_msg &m, const ifl *l, uint16_t number, cos_fragmap_table *t)
{
	uint32_t count = m.u32(36);
	int r = rts_cos_fragmap_report(op, l, number, count, t);
	if (count != 0 && t != nullptr) {
		if (op == RTS_COS_ADD)
			rts_cos_fragmap_table_ifstate_attach(t);
		else
			rts_cos_fragmap_table_ifstate_change(t);
	}
	if (l != nullptr) {
		if (op == RTS_COS_ADD)
			rts_cos_fragmap_iflmap_ifstate_attach(l, number);
		else
			rts_cos_fragmap_iflmap_ifstate_change(l, number);
	}
	return r;
}

int
rewrt_publish(int op, const cos_msg &m, cos_rewrt_table *t, const ifl *l)
{
	uint16_t number = m.u16(32);
	int type = m.u16(34), slot = m.u16(36);
	uint32_t count = m.u16(42);
	int r = rts_cos_rewrt_report(op, t, number, l, type, slot, count);
	if (count != 0 && t != nullptr) {
		if (op == RTS_COS_ADD)
			rts_cos_rewrt_table_ifstate_attach(t);
		else
			rts_cos_rewrt_table_ifstate_change(t);
	}
	if (l != nullptr) {
		if (op == RTS_COS_ADD)
			rts_cos_rewrt_iflmap_ifstate_attach(l, number, type, slot);
		else
			rts_cos_rewrt_iflmap_ifstate_change(l, number, type, slot);
	}
	return r;
}

} // namespace

int
rts_cos_class_attach(const cos_msg &m, const ifl *l, uint16_t number, cos_class_table *t)
{
	return class_publish(RTS_COS_ADD, m, l, number, t);
}

int
rts_cos_class_change(const cos_msg &m, const ifl *l, uint16_t number, cos_class_table *t)
{
	return class_publish(RTS_COS_CHANGE, m, l, number, t);
}

int
rts_cos_class_detach(const ifl *l, uint16_t number, int type, uint32_t count,
    cos_class_table *t)
{
	int r = rts_cos_class_report(RTS_COS_DELETE, l, number, type, count, t);
	if (l != nullptr)
		rts_cos_class_iflmap_ifstate_detach(l, type);
	else if (t != nullptr)
		rts_cos_class_table_ifstate_detach(t);
	return r;
}

int
rts_cos_fragmap_attach(const cos_msg &m, const ifl *l, uint16_t number, cos_fragmap_table *t)
{
	return fragmap_publish(RTS_COS_ADD, m, l, number, t);
}

int
rts_cos_fragmap_change(const cos_msg &m, const ifl *l, uint16_t number, cos_fragmap_table *t)
{
	return fragmap_publish(RTS_COS_CHANGE, m, l, number, t);
}

int
rts_cos_fragmap_detach(const ifl *l, uint16_t number, uint32_t count, cos_fragmap_table *t)
{
	int r = rts_cos_fragmap_report(RTS_COS_DELETE, l, number, count, t);
	if (l != nullptr)
		rts_cos_fragmap_iflmap_ifstate_detach(l);
	else if (t != nullptr)
		rts_cos_fragmap_table_ifstate_detach(t);
	return r;
}

int
rts_cos_rewrt_attach(const cos_msg &m, cos_rewrt_table *t, const ifl *l)
{
	return rewrt_publish(RTS_COS_ADD, m, t, l);
}

int
rts_cos_rewrt_change(const cos_msg &m, cos_rewrt_table *t, const ifl *l)
{
	return rewrt_publish(RTS_COS_CHANGE, m, t, l);
}

int
rts_cos_rewrt_detach(const ifl *l, uint16_t number, int type, int slot, uint32_t count,
    cos_rewrt_table *t)
{
	int r = rts_cos_rewrt_report(RTS_COS_DELETE, t, number, l, type, slot, count);
	if (l != nullptr)
		rts_cos_rewrt_iflmap_ifstate_detach(l, type, slot);
	else if (t != nullptr)
		rts_cos_rewrt_table_ifstate_detach(t);
	return r;
}

int
rts_cos_policy_attach(const cos_msg &, cos_policy_table *p)
{
	int r = rts_cos_policy_report(RTS_COS_ADD, p);
	rts_cos_policy_ifstate_attach(p);
	return r;
}

int
rts_cos_policy_change(const cos_msg &, cos_policy_table *p)
{
	int r = rts_cos_policy_report(RTS_COS_CHANGE, p);
	rts_cos_policy_ifstate_change(p);
	return r;
}

int
rts_cos_policy_detach(cos_policy_table *p)
{
	int r = rts_cos_policy_report(RTS_COS_DELETE, p);
	rts_cos_policy_ifstate_detach(p);
	return r;
}

int
rts_cos_red_attach(const cos_msg &, cos_red_table *t)
{
	(void)rts_cos_red_report(RTS_COS_ADD, t);
	rts_cos_red_ifstate_attach(t);
	return 0;
}

int
rts_cos_red_change(const cos_msg &, cos_red_table *t)
{
	int r = rts_cos_red_report(RTS_COS_CHANGE, t);
	rts_cos_red_ifstate_change(t);
	return r;
}

int
rts_cos_red_detach(cos_red_table *t)
{
	int r = rts_cos_red_report(RTS_COS_DELETE, t);
	rts_cos_red_ifstate_detach(t);
	return r;
}

int
rts_cos_policer_attach(const cos_msg &, cos_policer_table *p, const ifl *l)
{
	int r = rts_cos_policer_report(RTS_COS_ADD, p, l);
	rts_cos_policer_ifstate_attach(p);
	return r;
}

int
rts_cos_policer_change(const cos_msg &, cos_policer_table *p, const ifl *l)
{
	int r = rts_cos_policer_report(RTS_COS_CHANGE, p, l);
	rts_cos_policer_ifstate_change(p);
	return r;
}

int
rts_cos_policer_detach(cos_policer_table *p, const ifl *l)
{
	int r = rts_cos_policer_report(RTS_COS_DELETE, p, l);
	rts_cos_policer_ifstate_detach(p);
	return r;
}

int
rts_cos_shaper_attach(const cos_msg &, cos_shaper_table *s, const ifl *l)
{
	int r = rts_cos_shaper_report(RTS_COS_ADD, s, l);
	rts_cos_shaper_ifstate_attach(s);
	return r;
}

int
rts_cos_shaper_change(const cos_msg &, cos_shaper_table *s, const ifl *l)
{
	int r = rts_cos_shaper_report(RTS_COS_CHANGE, s, l);
	rts_cos_shaper_ifstate_change(s);
	return r;
}

int
rts_cos_shaper_detach(cos_shaper_table *s, const ifl *l)
{
	int r = rts_cos_shaper_report(RTS_COS_DELETE, s, l);
	rts_cos_shaper_ifstate_detach(s);
	return r;
}

int
rts_cos_info_detach(const cos_msg &request)
{
	return rts_cos_info_report(RTS_COS_DELETE, request.u32(24));
}

// ----- what the store lets go

namespace {

const ifl *
unit_of(const cos_info *ci)
{
	return ifl_by_index(ci->ifl_index);
}

const cos_report_hooks rts_cos_store_hooks = {
    [](cos_class_table *t) { return rts_cos_class_detach(nullptr, t->number, t->type, t->count, t); },
    [](cos_rewrt_table *t) {
	    return rts_cos_rewrt_detach(nullptr, t->number, t->type, 0, t->count, t);
    },
    [](cos_fragmap_table *t) { return rts_cos_fragmap_detach(nullptr, t->number, t->count, t); },
    [](cos_red_table *t) { return rts_cos_red_detach(t); },
    [](cos_fabric_table *t) { return rts_cos_fabric_detach(t); },
    // A binding whose unit is gone still has its record detached.
    [](cos_info *ci, int type) {
	    if (unit_of(ci) == nullptr) {
		    rts_cos_iflmap_ifstate_detach_index(IFS_TYPE_COS_CLASS_IFLMAP, ci->ifl_index, type, 0);
		    return 0;
	    }
	    return rts_cos_class_detach(unit_of(ci), ci->cls[type].number, type, 0, nullptr);
    },
    [](cos_info *ci, int type, int slot) {
	    if (unit_of(ci) == nullptr) {
		    rts_cos_iflmap_ifstate_detach_index(IFS_TYPE_COS_REWRT_IFLMAP, ci->ifl_index, type,
		        slot);
		    return 0;
	    }
	    return rts_cos_rewrt_detach(unit_of(ci), ci->rewrt[type][slot].number, type, slot, 0,
	        nullptr);
    },
    [](cos_info *ci) {
	    if (unit_of(ci) == nullptr) {
		    rts_cos_iflmap_ifstate_detach_index(IFS_TYPE_COS_FRAGMAP_IFLMAP, ci->ifl_index, 0,
		        0);
		    return 0;
	    }
	    return rts_cos_fragmap_detach(unit_of(ci), ci->fragmap.number, 0, nullptr);
    },
    [](cos_policy_table *p) { return rts_cos_policy_detach(p); },
    [](cos_policer_table *p) { return rts_cos_policer_detach(p, ifl_by_index(p->ifl_index)); },
    [](cos_shaper_table *s) { return rts_cos_shaper_detach(s, ifl_by_index(s->ifl_index)); },
    [](cos_global_container *g, int op) { return rts_cos_global_report(op, g); },
    [](cos_global_container *g) { rts_cos_global_ifstate_detach(g); return 0; },
};

} // namespace

void
rts_cos_report_init(void *)
{
	cos_reports = &rts_cos_store_hooks;
}
SYSINIT(rts_cos_report_init, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_cos_report_init, nullptr);

} // namespace kernel
