// The hw.re nodes of failover, multichassis and cluster state, and the
// hw.ore and hw.lcc nodes the management software keeps its values in.

#include "vlx/vlx_caps.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_ore.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int vlx_failover_error;
int vlx_multichassis_error;
int vlx_multichassis_reconnect_error;
int vlx_config_sync_error;
int sysctl_issu_state;
int hw_re_ggsn_package;
int ore_present;
int ore_alive;
char ore_fxp0_hw_addr[24];
int ore_shadow_creg = 0x1f;
int lcc_alive_mask;

namespace {

// An input of the system state: a write stores the value and recomputes.
int
sysctl_vlx_state_input(sysctl_oid *oidp, void *arg1, int, sysctl_req *req)
{
	auto *state = static_cast<int32_t *>(arg1);
	int v = *state;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	*state = v;
	vlx_update_system_state();
	return 0;
}

int
sysctl_mcluster_status(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v;
	memcpy(&v, reinterpret_cast<const uint8_t *>(&mcluster_context) + 2, sizeof(v));
	return sysctl_handle_int(oidp, &v, 0, req);
}

} // namespace

int
mcluster_context_update(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return 0;
	if (req->newlen - req->newidx != sizeof(mcluster_context_t))
		return EINVAL;
	mcluster_context_t n;
	int error = SYSCTL_IN(req, &n, sizeof(n));
	if (error != 0)
		return error;
	return mcluster_context_apply(&n, sizeof(n));
}

SYSCTL_DECL(_hw_re);

SYSCTL_PROC(_hw_re, OID_AUTO, failover, CTLTYPE_INT | CTLFLAG_RW, &vlx_failover_state, 0,
    sysctl_vlx_state_input, "I", "");
SYSCTL_INT(_hw_re, OID_AUTO, failover_error, CTLFLAG_RW, &vlx_failover_error, 0, "");
SYSCTL_PROC(_hw_re, OID_AUTO, multichassis, CTLTYPE_INT | CTLFLAG_RW, &vlx_multichassis_state,
    0, sysctl_vlx_state_input, "I", "");
SYSCTL_INT(_hw_re, OID_AUTO, multichassis_error, CTLFLAG_RW, &vlx_multichassis_error, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, multichassis_reconnect_error, CTLFLAG_RW,
    &vlx_multichassis_reconnect_error, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, config_sync_error, CTLFLAG_RW, &vlx_config_sync_error, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, issu_state, CTLFLAG_RW, &sysctl_issu_state, 0, "ISSU state");
SYSCTL_INT(_hw_re, OID_AUTO, ggsn_package, CTLFLAG_RW, &hw_re_ggsn_package, 0,
    "GGSN Package on RE");
SYSCTL_OPAQUE(_hw_re, OID_AUTO, mcluster_context, CTLFLAG_RD, &mcluster_context,
    sizeof(mcluster_context_t), "mcluster_context_t", "");
SYSCTL_PROC(_hw_re, OID_AUTO, mcluster_context_update, CTLTYPE_OPAQUE | CTLFLAG_WR, nullptr,
    0, mcluster_context_update, "mcluster_context_t", "");
SYSCTL_PROC(_hw_re, OID_AUTO, mcluster_status, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_mcluster_status, "I", "");
SYSCTL_UINT(_hw_re, OID_AUTO, mcl_primary_nsr_ipv4addr, CTLFLAG_RW,
    &vlx_mcl_primary_nsr_ipv4addr, 0, "");

SYSCTL_NODE(_hw, OID_AUTO, ore, CTLFLAG_RD, nullptr, "other RE subsystem");
SYSCTL_INT(_hw_ore, OID_AUTO, present, CTLFLAG_RW, &ore_present, 0, "Other RE present");
SYSCTL_INT(_hw_ore, OID_AUTO, alive, CTLFLAG_RW, &ore_alive, 0, "Other RE alive");
SYSCTL_STRING(_hw_ore, OID_AUTO, fxp0_hw_addr, CTLFLAG_RW, ore_fxp0_hw_addr,
    sizeof(ore_fxp0_hw_addr), "Other RE's fxp0 hardware address");
SYSCTL_INT(_hw_ore, OID_AUTO, shadow_creg, CTLFLAG_RW, &ore_shadow_creg, 0,
    "Control Register Shadow");

SYSCTL_NODE(_hw, OID_AUTO, lcc, CTLFLAG_RD, nullptr, "LCC subsystem");
SYSCTL_INT(_hw_lcc, OID_AUTO, alive_mask, CTLFLAG_RW, &lcc_alive_mask, 0,
    "Bitmap of live LCCs");

} // namespace kernel
