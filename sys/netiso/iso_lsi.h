#pragma once
// ISO on label-switched interfaces: configuration only (iso_lsi.cc).

#include "net/if_var.h"

namespace kernel {

struct iff_config_req;

// MTUs 1..63 are refused (22); the given MTU, else the device's (which
// keeps none); one family a unit (56), kept while it has addresses (56).
[[nodiscard]] int iso_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

} // namespace kernel
