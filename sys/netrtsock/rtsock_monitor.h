#pragma once
// The routing socket's face of passive monitoring: the monitor (43) and
// monitoring-state (44) handlers, the two reporter families (report bits
// 20 and 23) and the instances' records in the ifstate queue (type 19).

#include "ifjournal/ifs_monitor_records.h"
#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

// Monitoring reporters: callback(argument, op, instance); state reporters:
// callback(argument, op, reply).
using rts_mon_reporter_t = void (*)(void *arg, int op, mon_node *node);
using rts_mon_state_reporter_t = void (*)(void *arg, int op, const mon_state_reply *reply);
extern rts_reporter_slot rts_monitor_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_mon_listeners;
extern rts_reporter_slot rts_mon_state_reporters[RTS_MAX_REPORTERS];
extern uint32_t rts_mon_state_listeners;
int rts_mon_register(int flag, void *fn, void *arg);
int rts_mon_state_register(int flag, void *fn, void *arg);
void rts_mon_report(int op, mon_node *node);
void rts_mon_state_report(int op, const mon_state_reply *reply);
void rts_mon_reporter(void *list, int op, mon_node *node);
void rts_mon_state_reporter(void *list, int op, const mon_state_reply *reply);

// The handlers of types 43 and 44 (classic): 0, an error, or -1 with the
// reply of a get in the reply slot. A state query of a blocking socket
// not in ifstate mode waits for the engine's answer, which reaches the
// socket as the reply; others get it later.
int rts_monitormproc(void *message, mbuf **reply, rtcb *cb);
int rts_mon_statemproc(void *message, mbuf **reply, rtcb *cb);

void rts_monitor_ifstate_attach(mon_node *node);
void rts_monitor_ifstate_change(mon_node *node);
void rts_monitor_ifstate_detach(mon_node *node);

// Registers type 19 and installs the owner's hooks (start-up).
void rts_monitor_ifstate_init(void *);

} // namespace kernel
