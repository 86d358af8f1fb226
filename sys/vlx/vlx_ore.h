#pragma once
// Values the management software keeps in the kernel about failover, the
// other routing engine and the line-card chassis; the kernel only stores
// them, except where a reader is named.

#include "sys/types.h"

namespace kernel {

extern int vlx_failover_error;
extern int vlx_multichassis_error;
extern int vlx_multichassis_reconnect_error;
extern int vlx_config_sync_error;
extern int sysctl_issu_state;		// read by the peer code
extern int hw_re_ggsn_package;		// read by the interface code
// Whether the mobile-gateway services package is installed here.
inline int
vlx_re_ggsn_package()
{
	return hw_re_ggsn_package == 1;
}
extern int ore_present;			// also set by the chassis mastership code
extern int ore_alive;
extern char ore_fxp0_hw_addr[24];
extern int ore_shadow_creg;
extern int lcc_alive_mask;

} // namespace kernel
