// A unit's SNMP index leaves the index tree with the unit, so that the
// tree never keeps a node of freed memory.

#include "nettag/tag_lsi.h"

#include "net/if_var.h"
#include "sys/patricia.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

void
snmp_ifl_delete(ifl *l)
{
	if (l == nullptr || l->ifl_snmp == 0 || ifl_snmp_patroot == nullptr)
		return;
	// Only the unit's own node goes: another unit may hold the index.
	if (patricia_get(ifl_snmp_patroot, 4, &l->ifl_snmp) != &l->ifl_snmp_node ||
	    !patricia_delete(ifl_snmp_patroot, &l->ifl_snmp_node))
		kern_log(LOG_ERR, "Failed to delete SNMP index %u from tree\n", l->ifl_snmp);
}

} // namespace kernel
