#pragma once
// Waits of routing-socket threads for an engine's reply about a device,
// unit, family or circuit, and the wake-ups the reply handler gives. A
// sleeper learns whether the object it waited for is still the same one:
// ENOENT when it went away or its index was reused, else the sleep's own
// result (0 woken, EWOULDBLOCK after 100 ticks). Callers hold the global
// network lock around the lookups that follow.

#include "net/if_var.h"

namespace kernel {

struct ifvc;

constexpr int IF_PFE_WAIT_PRI = 88;
constexpr int IF_PFE_WAIT_TICKS = 100;

[[nodiscard]] int if_pfe_ifd_tsleep(ifd *d, const char *name);
[[nodiscard]] int if_pfe_ifd_generic_tsleep(ifd *d, void *channel, const char *name);
// EINVAL without a channel.
[[nodiscard]] int if_pfe_ifd_qs_tsleep(void *channel, ifd *d, const char *name);
[[nodiscard]] int if_pfe_ifl_tsleep(ifl *l, const char *name);
[[nodiscard]] int if_pfe_iff_tsleep(iff *f, const char *name);
[[nodiscard]] int if_pfe_ifvc_tsleep(ifl *l, ifvc *vc, const char *name);

void if_pfe_ifd_wakeup(ifd *d);
void if_pfe_ifd_generic_wakeup(void *channel);
void if_pfe_ifd_qs_wakeup(void *channel);
void if_pfe_ifl_wakeup(ifl *l);
void if_pfe_iff_wakeup(iff *f);
void if_pfe_ifvc_wakeup(ifvc *vc);

} // namespace kernel
