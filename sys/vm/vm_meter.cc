// The VM counters record and the nodes its statistics hang from.

#include "sys/sysctl.h"
#include "sys/vmmeter.h"
#include "vm/vm_page.h"

namespace kernel {

vmmeter cnt;

SYSCTL_NODE(_vm, OID_AUTO, stats, CTLFLAG_RW, nullptr, "VM meter stats");
SYSCTL_NODE(_vm_stats, OID_AUTO, misc, CTLFLAG_RW, nullptr, "VM meter misc stats");
SYSCTL_INT(_vm_stats_misc, OID_AUTO, zero_page_count, CTLFLAG_RD, &vm_page_zero_count, 0, "");
SYSCTL_UINT(_vm, OID_AUTO, v_free_severe, CTLFLAG_RW, &cnt.v_free_severe, 0, "");

} // namespace kernel
