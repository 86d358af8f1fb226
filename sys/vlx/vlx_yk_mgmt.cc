// The management port's switch and MAC setter on the engines whose
// management Ethernet is a Yukon controller.

#include "vlx/vlx_yk_mgmt.h"
#include "dev/yukon/if_ykvar.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_re.h"

namespace kernel {

int qoltrex_mgmt_port_enabled;

namespace {

vlx_fxp_mac_fn fxp_mac_setter;

// The engine types whose management port is a Yukon.
bool
re_has_yukon_port()
{
	return vlx_re_type == 13 || vlx_re_type == 14;
}

int
vlx_sctl_fxp_mac_addr(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return 0;
	vlx_fxp_mac_req r{};
	int error = SYSCTL_IN(req, &r, sizeof(r));
	if (error != 0)
		return error;
	return vlx_fxp_mac_request(&r);
}

} // namespace

bool
qoltrex_mgmt_port_driver_enabled()
{
	char *v = getenv("enable_management_port");
	qoltrex_mgmt_port_enabled = yk_mgmt_env_enabled(v) ? 1 : 0;
	if (v != nullptr)
		freeenv(v);
	return qoltrex_mgmt_port_enabled != 0 || mcluster_context.mc_cluster != 0;
}

void
qoltrex_register_set_fxp_mac_driver_fn(vlx_fxp_mac_fn f)
{
	if (fxp_mac_setter != nullptr) {
		printf("%s: The set fxp port mac function is already                registered\n",
		    __func__);
		return;
	}
	fxp_mac_setter = f;
}

int
vlx_fxp_mac_request(const vlx_fxp_mac_req *req)
{
	bool zero = true;
	for (uint8_t b : req->addr)
		zero = zero && b == 0;
	if (zero)
		return EINVAL;
	if (!re_has_yukon_port())
		return 0;
	return fxp_mac_setter != nullptr ? fxp_mac_setter(req) : 0;
}

void
vlx_fxp_mac_reset()
{
	fxp_mac_setter = nullptr;
}

SYSCTL_DECL(_hw_re);
SYSCTL_INT(_hw_re, OID_AUTO, qoltrex_mgmt_port_enabled, CTLFLAG_RD, &qoltrex_mgmt_port_enabled, 0,
    "enable_management_port");
SYSCTL_PROC(_hw_re, OID_AUTO, qoltrex_fxp_macaddr, CTLTYPE_OPAQUE | CTLFLAG_WR, nullptr, 0,
    vlx_sctl_fxp_mac_addr, "", "Mac address for fxp interface");

} // namespace kernel
