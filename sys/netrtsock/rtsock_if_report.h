#pragma once
// Listener registries and reports of the interface families: devices (report
// bit 0), logical interfaces (1), families (2), addresses (3), and the
// families and addresses of the local device (4, 5). The interface model
// reports through if_reports, which rts_if_reports_install points here.

#include "netrtsock/rtsock_registry.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifd;
struct iff;
struct ifl;

// The registries: reporters and their count, one per report bit.
#define RTS_IF_REGISTRY(name)                                                 \
	extern rts_reporter_slot rts_##name##reporters[RTS_MAX_REPORTERS];     \
	extern uint32_t rts_##name##listeners
RTS_IF_REGISTRY(ifd);
RTS_IF_REGISTRY(ifl);
RTS_IF_REGISTRY(iff);
RTS_IF_REGISTRY(iffl);
RTS_IF_REGISTRY(ifa);
RTS_IF_REGISTRY(ifal);
#undef RTS_IF_REGISTRY

int rts_ifdregister(int flag, void *fn, void *arg);
int rts_iflregister(int flag, void *fn, void *arg);
int rts_iffregister(int flag, void *fn, void *arg);
int rts_ifflocalregister(int flag, void *fn, void *arg);
int rts_ifaregister(int flag, void *fn, void *arg);
int rts_ifalocalregister(int flag, void *fn, void *arg);

using rts_ifd_reporter_t = void (*)(void *arg, int op, ifd *d, uint32_t flags);
using rts_ifl_reporter_t = void (*)(void *arg, int op, ifl *l, uint32_t flags);
using rts_iff_reporter_t = void (*)(void *arg, int op, iff *f);
using rts_ifa_reporter_t = void (*)(void *arg, int op, ifa *a);

void rts_ifdreport(int op, ifd *d, uint32_t flags);
void rts_iflreport(int op, ifl *l, uint32_t flags);
void rts_iffreport(int op, iff *f);
void rts_ifflreport(int op, iff *f);
void rts_ifareport(int op, ifa *a);
void rts_ifalreport(int op, ifa *a);

// Reporters: build the message once for the first qualifying listener and
// hand it to the encoded delivery.
void rts_ifdreporter(void *list, int op, ifd *d, uint32_t flags);
void rts_iflreporter(void *list, int op, ifl *l, uint32_t flags);
void rts_iffreporter(void *list, int op, iff *f);
void rts_ifareporter(void *list, int op, ifa *a);

// Rows of the report-bit table and the model's report hooks.
void rts_if_bit_registrations_init();
void rts_if_reports_install();

} // namespace kernel
