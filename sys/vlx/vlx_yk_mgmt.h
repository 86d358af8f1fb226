#pragma once
// The Yukon management port's board switch: whether the port is used at
// all, and the MAC address the platform hands the port through
// hw.re.qoltrex_fxp_macaddr.

#include <cstddef>
#include <cstdint>

namespace kernel {

// What a writer of hw.re.qoltrex_fxp_macaddr passes: the port's device
// index, then the address.
struct vlx_fxp_mac_req {
	uint16_t index;
	uint8_t addr[6];
};
static_assert(sizeof(vlx_fxp_mac_req) == 8);
static_assert(offsetof(vlx_fxp_mac_req, addr) == 2);

using vlx_fxp_mac_fn = int (*)(const vlx_fxp_mac_req *req);

// hw.re.qoltrex_mgmt_port_enabled: the environment's verdict, recorded by
// the last qoltrex_mgmt_port_driver_enabled().
extern int qoltrex_mgmt_port_enabled;

// Whether the management port is to be used: "enable_management_port" is
// exactly 1, or the board runs in a chassis cluster.
bool qoltrex_mgmt_port_driver_enabled();

// The port driver's MAC setter; the first one registered stays.
void qoltrex_register_set_fxp_mac_driver_fn(vlx_fxp_mac_fn f);

// The sysctl's work once the request is copied in: EINVAL for an all-zero
// address, 0 and nothing done on engines without a Yukon port, else the
// setter's answer (0 with none).
int vlx_fxp_mac_request(const vlx_fxp_mac_req *req);

// Host tests: forget the registered setter.
void vlx_fxp_mac_reset();

} // namespace kernel
