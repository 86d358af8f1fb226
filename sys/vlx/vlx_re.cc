// The routing-engine descriptor and the internal Ethernet addresses the
// platform forms from it.

#include "vlx/vlx_re.h"
#include "nettnp/tnp_var.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

const re_desc *this_re = nullptr;
uint32_t vlx_re_type;

// The routing engine's own sysctl node.
SYSCTL_NODE(_hw, OID_AUTO, re, CTLFLAG_RD, nullptr, "");

namespace {

bool
begins_with(const char *name, const char *prefix)
{
	if (prefix == nullptr || prefix[0] == '\0')
		return false;
	size_t n = strlen(prefix);
	return strncmp(name, prefix, n) == 0;
}

} // namespace

int
vlx_form_re_mac_addr(const char *name, uint8_t *mac)
{
	if (this_re == nullptr || name == nullptr)
		return 0;
	uint8_t kind;
	if (begins_with(name, this_re->re_to_pfe_name))
		kind = 0;
	else if (begins_with(name, this_re->re_to_ore_name))
		kind = 1;
	else
		return 0;
	mac[0] = 0x02;
	mac[1] = this_re->re_slot;
	mac[2] = kind;
	mac[3] = uint8_t(tnp_chassis_id);
	mac[4] = 0x00;
	mac[5] = this_re->re_slot != 0 ? 0x05 : 0x04;
	return 1;
}

} // namespace kernel
