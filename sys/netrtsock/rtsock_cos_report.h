#pragma once
// CoS reporters, reports and publication: each change goes to the classic
// sockets listening to class of service (report bit 16), then to the
// change queue through the object's ifstate record.

#include "netrtsock/rtsock_cos_fwd.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct cos_msg;
struct ifl;

// One {reporter, argument} pair of a CoS registry, as every family's.
using cos_listener_pair = rts_reporter_slot;

#define COS_REGISTRY(kind)                                                       \
	extern cos_listener_pair rts_cos_##kind##_reporters[RTS_MAX_REPORTERS];   \
	extern uint32_t rts_cos_##kind##_listeners;                                \
	int rts_cos_##kind##_register(int flag, void *fn, void *arg)
COS_REGISTRY(info);
COS_REGISTRY(fabric);
COS_REGISTRY(class);
COS_REGISTRY(fragmap);
COS_REGISTRY(policy);
COS_REGISTRY(red);
COS_REGISTRY(rewrt);
COS_REGISTRY(policer);
COS_REGISTRY(shaper);
COS_REGISTRY(global);
#undef COS_REGISTRY

// The same add (flag 0) or remove on all ten registries, each with its own
// reporter and the listener list; stops at the first that fails (0).
int rts_cosregister(int flag, void *ignored, void *list);

// Reporters: the listener list, op, then the report's arguments.
int rts_cos_info_reporter(void *list, int op, uint32_t value);
int rts_cos_fabric_reporter(void *list, int op, cos_fabric_table *t);
int rts_cos_class_reporter(void *list, int op, const ifl *l, uint16_t number, int type,
    uint32_t count, cos_class_table *t);
int rts_cos_fragmap_reporter(void *list, int op, const ifl *l, uint16_t number, uint32_t count,
    cos_fragmap_table *t);
int rts_cos_policy_reporter(void *list, int op, cos_policy_table *p);
int rts_cos_red_reporter(void *list, int op, cos_red_table *t);
int rts_cos_rewrt_reporter(void *list, int op, cos_rewrt_table *t, uint16_t number,
    const ifl *l, int type, int slot, uint32_t count);
int rts_cos_policer_reporter(void *list, int op, cos_policer_table *p, const ifl *l);
int rts_cos_shaper_reporter(void *list, int op, cos_shaper_table *s, const ifl *l);
int rts_cos_global_reporter(void *list, int op, cos_global_container *g);

int rts_cos_info_report(int op, uint32_t value);
int rts_cos_fabric_report(int op, cos_fabric_table *t);
int rts_cos_class_report(int op, const ifl *l, uint16_t number, int type, uint32_t count,
    cos_class_table *t);
int rts_cos_fragmap_report(int op, const ifl *l, uint16_t number, uint32_t count,
    cos_fragmap_table *t);
int rts_cos_policy_report(int op, cos_policy_table *p);
int rts_cos_red_report(int op, cos_red_table *t);
int rts_cos_rewrt_report(int op, cos_rewrt_table *t, uint16_t number, const ifl *l, int type,
    int slot, uint32_t count);
int rts_cos_policer_report(int op, cos_policer_table *p, const ifl *l);
int rts_cos_shaper_report(int op, cos_shaper_table *s, const ifl *l);
int rts_cos_global_report(int op, cos_global_container *g);

// Publication: the report's result (0 without listeners); the ifstate
// step runs whatever the report gave.
int rts_cos_fabric_attach(cos_fabric_table *t);
int rts_cos_fabric_change(cos_fabric_table *t);
int rts_cos_fabric_detach(cos_fabric_table *t);
int rts_cos_class_attach(const cos_msg &m, const ifl *l, uint16_t number, cos_class_table *t);
int rts_cos_class_change(const cos_msg &m, const ifl *l, uint16_t number, cos_class_table *t);
int rts_cos_class_detach(const ifl *l, uint16_t number, int type, uint32_t count,
    cos_class_table *t);
int rts_cos_fragmap_attach(const cos_msg &m, const ifl *l, uint16_t number,
    cos_fragmap_table *t);
int rts_cos_fragmap_change(const cos_msg &m, const ifl *l, uint16_t number,
    cos_fragmap_table *t);
int rts_cos_fragmap_detach(const ifl *l, uint16_t number, uint32_t count, cos_fragmap_table *t);
int rts_cos_rewrt_attach(const cos_msg &m, cos_rewrt_table *t, const ifl *l);
int rts_cos_rewrt_change(const cos_msg &m, cos_rewrt_table *t, const ifl *l);
int rts_cos_rewrt_detach(const ifl *l, uint16_t number, int type, int slot, uint32_t count,
    cos_rewrt_table *t);
int rts_cos_policy_attach(const cos_msg &m, cos_policy_table *p);
int rts_cos_policy_change(const cos_msg &m, cos_policy_table *p);
int rts_cos_policy_detach(cos_policy_table *p);
int rts_cos_red_attach(const cos_msg &m, cos_red_table *t);
int rts_cos_red_change(const cos_msg &m, cos_red_table *t);
int rts_cos_red_detach(cos_red_table *t);
int rts_cos_policer_attach(const cos_msg &m, cos_policer_table *p, const ifl *l);
int rts_cos_policer_change(const cos_msg &m, cos_policer_table *p, const ifl *l);
int rts_cos_policer_detach(cos_policer_table *p, const ifl *l);
int rts_cos_shaper_attach(const cos_msg &m, cos_shaper_table *s, const ifl *l);
int rts_cos_shaper_change(const cos_msg &m, cos_shaper_table *s, const ifl *l);
int rts_cos_shaper_detach(cos_shaper_table *s, const ifl *l);
int rts_cos_info_detach(const cos_msg &request);

// Installs the store's publication hooks (start-up).
void rts_cos_report_init(void *);

} // namespace kernel
