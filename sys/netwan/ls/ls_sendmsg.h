#pragma once
// What the multilink layer's bundle operations send: each bundle and
// member-link change of a bundle unit on an ls-, lsq- or ml- device as
// its IFD-ioctl request, once per child on a redundant lsq bundle.

#include "net/if_mlsubr.h"
#include "netwan/ls/ls_ioctl.h"

namespace kernel {

// The operations every bundle record carries (ls_bundle_attach).
extern const ml_dev_ops ml_bundle_dev_ops;

// Bundle op (1 add, 2 delete, ML_BUNDLE_*, 17 dialer disconnect) for every
// child, the first error ending the walk.
[[nodiscard]] int if_pfe_ml_sendmsg_bundle(ifl *bundle, int op);
[[nodiscard]] int if_pfe_ml_sendmsg_bundle_child_ifd(ifl *parent, ifl *child, int op);
// Link op (ML_LINK_*) of the link index for every child.
[[nodiscard]] int if_pfe_ml_sendmsg_link(ifl *bundle, int op, int lindex);
[[nodiscard]] int if_pfe_ml_sendmsg_link_child_ifd(ifl *parent, ifl *child, int op,
    int lindex);
// The member fields of a link body: 0, or ENOENT for no member unit.
[[nodiscard]] int if_pfe_ml_link_setparam(ifl *bundle, ml_link_in *in, uint32_t member);

} // namespace kernel
