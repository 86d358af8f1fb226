#pragma once
// The system-configuration record of the ifstate queue. Flag bit i of a
// change is setting i: 1 redirect control, 2 discard sample, 4 transit
// knob, 8 private next hop, 16 TTP map, 32 TTP output mask.

#include "sys/types.h"

namespace kernel {

struct rts_ifstate;

constexpr int IFS_TYPE_SYSCONF = 21;
constexpr int RTS_SYSCONF_NFLAGS = 6;

// The one record, made at start-up and never freed.
extern rts_ifstate *sysconfig;

// Start-up: registers the type, makes the record, installs the interface
// layer's change hook and raises every flag once.
void rts_sysconf_ifstate_init(void *);
// Makes the record and queues it as an add for every client.
void rts_sysconf_ifstate_attach();
// Raises the flags for every client and moves the record to the tail as a
// change. Called with the queue's lock (Giant) held, as every producer.
void rts_sysconf_ifstate_change(uint32_t flags);

} // namespace kernel
