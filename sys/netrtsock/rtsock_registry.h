#pragma once
// Listener registries of the route-level message families: up to eight
// {reporter, argument} pairs per family, in registration order. The
// routing socket registers a family's reporter with the report bit's
// listener list when the first socket sets the bit, and removes it when
// the last one clears it; the report functions call every registered
// reporter with its argument followed by their own arguments.

#include "ifjournal/ifs_rtsock_report.h"
#include "sys/types.h"

namespace kernel {

struct rnh;
struct rt;
struct rtb;
struct rts_list;

constexpr int RTS_MAX_REPORTERS = 8;

struct rts_reporter_slot {
	void *fn;
	void *arg;
};

// Each family's slots and the count of used ones.
#define RTS_REGISTRY(name)                                                    \
	extern rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];     \
	extern uint32_t rts_##name##listeners
RTS_REGISTRY(rtb);
RTS_REGISTRY(rt);
RTS_REGISTRY(rtc);
RTS_REGISTRY(rtif);
RTS_REGISTRY(nh);
RTS_REGISTRY(mgr);
RTS_REGISTRY(ifmm);
RTS_REGISTRY(ifrtb);
#undef RTS_REGISTRY
extern rts_reporter_slot rts_nh_comp_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_nh_comp_listeners;
extern rts_reporter_slot rts_rtclass_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_rtclass_listeners;

// One registry's register(flag, fn, arg) over its slots and count.
int rts_register(rts_reporter_slot *slots, uint32_t *count, int flag, void *fn, void *arg);

// register(flag, fn, arg): flag 0 adds (0 when full), any other removes the
// first equal pair (0 when none); 1 on success.
int rts_rtbregister(int flag, void *fn, void *arg);
int rts_rtregister(int flag, void *fn, void *arg);
int rts_rtcregister(int flag, void *fn, void *arg);
int rts_rtifregister(int flag, void *fn, void *arg);
int rts_nhregister(int flag, void *fn, void *arg);
int rts_nh_comp_register(int flag, void *fn, void *arg);
int rts_mgrregister(int flag, void *fn, void *arg);
int rts_ifmmregister(int flag, void *fn, void *arg);
int rts_ifrtbregister(int flag, void *fn, void *arg);
int rts_rtclass_register(int flag, void *fn, void *arg);

// Reporter signatures: the registered argument first.
using rts_rtb_reporter_t = void (*)(void *arg, rtb *t, int op);
using rts_rt_reporter_t = void (*)(void *arg, rtb *t, rt *r, int op, rnh *oldnh, rnh *newnh,
    const uint8_t *data);
using rts_nh_reporter_t = void (*)(void *arg, int op, rnh *nh);
using rts_mgr_reporter_t = void (*)(void *arg, int op, uint8_t family, rt *r);
using rts_ifmm_reporter_t = void (*)(void *arg, int16_t family, uint32_t iflidx,
    uint16_t bits, const uint8_t *addr);
using rts_ifrtb_reporter_t = void (*)(void *arg, int op, uint8_t family, uint32_t iflidx,
    rtb *t);
using rts_rtclass_reporter_t = void (*)(void *arg, int op, uint8_t tableid, void *entry);

// Report functions. A route's table travels with it: the route record
// names its table only by index.
void rts_rtbreport(rtb *t, int op);
void rts_rtreport(rtb *t, rt *r, int op, rnh *oldnh, rnh *newnh, const uint8_t *data);
void rts_rtcreport(rtb *t, rt *r, int op, rnh *nh);
void rts_rtifreport(rtb *t, rt *r, int op, rnh *oldnh, rnh *newnh);
void rts_nhreport(int op, rnh *nh);
void rts_mgrreport(int op, uint8_t family, rt *r);
void rts_ifmmreport(int16_t family, uint32_t iflidx, uint16_t bits, const uint8_t *addr);
void rts_ifrtbreport(int op, uint8_t family, uint32_t iflidx, rtb *t);
void rts_rtclass_report(int op, uint8_t tableid, void *entry);

// Reporters of the route-level families built here.
void rts_rtbreporter(void *list, rtb *t, int op);
void rts_rtreporter(void *list, rtb *t, rt *r, int op, rnh *oldnh, rnh *newnh,
    const uint8_t *data);
void rts_nhreporter(void *list, int op, rnh *nh);

} // namespace kernel
