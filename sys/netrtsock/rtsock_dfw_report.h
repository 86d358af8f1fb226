#pragma once
// Reports of firewall-filter changes to classic listeners (report bit 15):
// the filter message (type 14, encoded) with the program's header, built
// per listener list and only when the list has a socket that takes it.

#include "netrtsock/rtsock_registry.h"

namespace kernel {

struct dfw_program_header;

extern rts_reporter_slot rts_dfwmreporters[RTS_MAX_REPORTERS];
extern uint32_t rts_dfwmlisteners;

// Flag 0 adds {reporter, argument} (1; 0 when full); another flag removes
// the first equal pair (1 when found).
int rts_dfwmregister(int flag, void *fn, void *arg);
// Operations 1 to 3 only: every registered reporter in order.
void rts_dfwmreport(int op, int af, uint16_t index, uint32_t len, dfw_program_header *program);
// The reporter of a listener list: a list that cannot be given the message
// sees a sequence gap instead.
void rts_dfwmreporter(void *list, int op, int af, uint16_t index, uint32_t len,
    const dfw_program_header *program);

} // namespace kernel
