#pragma once
// The kernel's own watchers of the interface model: relays that follow
// device and unit changes as the routing socket reports them to its
// listeners (the monitoring relay resolving its instances, the flow
// aggregator keeping its device list). The routing socket calls them
// after each report; the relays register at their start.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

using ifd_watcher_t = void (*)(void *arg, int op, ifd *d, uint32_t change_flags);
using ifl_watcher_t = void (*)(void *arg, int op, ifl *l, uint32_t change_flags);

constexpr uint32_t IF_WATCHERS_MAX = 4;

// A watcher is kept once: registering it again changes nothing. 1 when
// it is kept, 0 when the table is full.
int ifd_watcher_register(ifd_watcher_t fn, void *arg);
int ifl_watcher_register(ifl_watcher_t fn, void *arg);
// 1 when it was there.
int ifd_watcher_unregister(ifd_watcher_t fn, void *arg);
int ifl_watcher_unregister(ifl_watcher_t fn, void *arg);

// Every watcher in the order registered.
void ifd_watchers_report(int op, ifd *d, uint32_t change_flags);
void ifl_watchers_report(int op, ifl *l, uint32_t change_flags);

} // namespace kernel
