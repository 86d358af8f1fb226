// Memory sizes under hw: physical memory top, real memory, memory left to
// users and the pages available.

#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "machine/memsize.h"
#include "machine/param.h"

namespace kernel {

static int
sysctl_hw_physmem(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	u_long val = u_long(Maxmem) * PAGE_SIZE;
	return sysctl_handle_long(oidp, &val, 0, req);
}
SYSCTL_PROC(_hw, HW_PHYSMEM, physmem, CTLTYPE_ULONG | CTLFLAG_RD, nullptr, 0,
    sysctl_hw_physmem, "LU", "");

static int
sysctl_hw_realmem(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	u_long val = u_long(realmem) * PAGE_SIZE;
	return sysctl_handle_long(oidp, &val, 0, req);
}
SYSCTL_PROC(_hw, HW_REALMEM, realmem, CTLTYPE_ULONG | CTLFLAG_RD, nullptr, 0,
    sysctl_hw_realmem, "LU", "");

// Wired pages are never given to user processes.
static int
sysctl_hw_usermem(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	u_long val = (u_long(physmem) - cnt.v_wire_count) * PAGE_SIZE;
	return sysctl_handle_long(oidp, &val, 0, req);
}
SYSCTL_PROC(_hw, HW_USERMEM, usermem, CTLTYPE_ULONG | CTLFLAG_RD, nullptr, 0,
    sysctl_hw_usermem, "LU", "");

SYSCTL_ULONG(_hw, OID_AUTO, availpages, CTLFLAG_RD, &physmem, 0, "");

} // namespace kernel
