#pragma once
// IPv4 on multilink PPP bundle units: every packet leaves behind the
// bundle's cookie header from the link-services or multilink module; the
// family starts hard down on MLPPP bundles until IPCP opens.

#include "net/if_fambind.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netinet/media/in_bundle.h"

namespace kernel {

extern const iff_procs &in_mlppp_procs;

// The bundle's bound on a family MTU: that of the multilink layer
// (ml_set_family_mtu of the unit's bundle: the remote MRRU of an MLPPP
// bundle, the link MTU - 4 of every bundle that knows one), flags bit
// 0x2000000 telling whether the value was bounded. A unit that is no
// bundle takes mtu.
constexpr uint64_t IFFF_MTU_BOUNDED = ML_IFF_MTU_REDUCED;
void ml_set_family_mtu(iff *f, ifl *l, uint32_t mtu, uint64_t *flags);
// What a change of family f to mtu with the request's flags rqflags would
// store, as the bundle bounds it: the MTU, and the flags in *flags.
uint32_t ml_family_change_mtu(const iff *f, ifl *l, uint32_t mtu, uint64_t rqflags,
    uint64_t *flags);
// A change stored: the bundle keeps mtu as the family's configured MTU.
void ml_family_changed(iff *f, ifl *l, uint32_t mtu);

[[nodiscard]] int in_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
int in_mlppp_ifchange(iff *f, uint32_t mask, uint32_t mask2);

// The cookie header builder of a multilink PPP bundle unit's card.
wan_cookie_fn in_mlppp_cookie_builder(const ifl *l);

} // namespace kernel
