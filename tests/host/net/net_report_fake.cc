// What the test program that links the route and interface core without
// the routing socket's and the peers' objects (net_core_tests) still takes
// from them: the peers' sysctl node net.pfe, under which the core hangs its
// statistics-cache knobs. Nothing installs the upper layers' hooks
// (net/net_report.h), so nothing is reported and the engines care about
// nothing.

#include "sys/sysctl.h"

namespace kernel {

SYSCTL_NODE(_net, OID_AUTO, pfe, CTLFLAG_RW, nullptr, "forwarding-engine peers");

} // namespace kernel
