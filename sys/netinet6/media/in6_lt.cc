// The IPv6 procedure table of frame-relay logical-tunnel units.

#include "netinet6/media/in6_lt.h"

#include "net/if_var.h"
#include "netinet/in_lt.h"

namespace kernel {

const iff_procs in6_lt_fr_procs = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    lt_iff_fr_getrewrite, nullptr, lt_iff_ifchange, nullptr};

} // namespace kernel
