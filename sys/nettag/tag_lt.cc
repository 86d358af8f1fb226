// The MPLS procedure tables of frame-relay and Ethernet lt units.

#include "nettag/tag_lt.h"

#include "net/if_var.h"
#include "netinet/in_lt.h"

namespace kernel {

const iff_procs tag_lt_fr_procs = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, lt_iff_ifchange, nullptr};
const iff_procs tag_lt_ether_procs = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, lt_iff_ifchange, nullptr};

} // namespace kernel
