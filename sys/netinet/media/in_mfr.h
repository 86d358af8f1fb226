#pragma once
// IPv4 on multilink frame-relay bundle units: the family of the common
// IPv4 binding shape whose packets carry the link-services cookie
// header, its MTU the unit's less 8 (a smaller request taken).

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "netinet/media/in_bundle.h"

namespace kernel {

extern const iff_procs &in_mfr_procs;

// The family MTU of a unit for a request (0: the default).
uint32_t in_mfr_mtu(const ifl *l, uint32_t requested);
[[nodiscard]] int in_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
int in_mfr_ifchange(iff *f, uint32_t mask, uint32_t mask2);

// The cookie header builder of a multilink frame-relay bundle unit's card.
wan_cookie_fn in_mfr_cookie_builder(const ifl *l);

} // namespace kernel
