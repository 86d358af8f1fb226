// The send-redirects setting as one field of the system configuration
// the routing engine publishes: the backup engine and the forwarding
// engines get it from there, and a changed value is published again.

#include "netinet/ip/ip_var.h"

#include "net/if_var.h"
#include "sys/systm.h"

namespace kernel {

void
in_sysconf_redirect_control_get(void *record)
{
	uint32_t v = uint32_t(ipsendredirects);
	memcpy(static_cast<uint8_t *>(record) + RTS_SYSCONF_REDIRECT_OFF, &v, sizeof v);
}

void
in_sysconf_redirect_control_set(const void *record)
{
	uint32_t v;
	memcpy(&v, static_cast<const uint8_t *>(record) + RTS_SYSCONF_REDIRECT_OFF, sizeof v);
	if (int(v) == ipsendredirects)
		return;
	ipsendredirects = int(v);
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(SYSCONF_CHG_REDIRECT);
}

} // namespace kernel
