// The peer manager's sysctl node.

#include "sys/sysctl.h"

namespace kernel {

SYSCTL_NODE(_net, OID_AUTO, pfe, CTLFLAG_RW, nullptr, "PFE statistics");

} // namespace kernel
