#pragma once
// The per-device state of an aggregated Ethernet bundle device (ae, reth,
// fab) beyond its member ports: the Ethernet option block the engines
// take, the aggregate device options (member link speed, link
// protection), the LACP options of the bundle and the map of hardware
// filter indexes its members share. The device's ifd_ae points at the
// record's first member. Runs under the network stack's global lock.

#include "net/agg/if_agg_state.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

struct if_tlv;

constexpr uint32_t AE_FILTER_BITS = 1024;
constexpr uint32_t AE_OPTION_LEN = 5;	// TLV 69
constexpr uint32_t AE_DEVOPT_LEN = 20;	// TLV 70

// Bytes of the option block: the values of Ethernet options 101, 102,
// 103, 201 and 110 (STP enable).
enum : int { AE_OPT_ENABLE = 0, AE_OPT_102 = 1, AE_OPT_103 = 2, AE_OPT_201 = 3, AE_OPT_STP = 4 };
// The aggregate device options: member link speed (64-bit, host order)
// at byte 0, link protection enabled at byte 9.
enum : int { AE_DEVOPT_SPEED = 0, AE_DEVOPT_LINK_PROTECT = 9 };

// The media option block the engines take (TLV 69).
using ae_option_block = uint8_t[AE_OPTION_LEN];

struct ae_device {
	ae_bundle ad_bundle;		// first: ifd_ae points here
	aeifd_lacp ad_lacp;
	ae_option_block ad_options;
	agg_device_options ad_devopts;	// TLV 70
	uint8_t *ad_filter_bits;	// AE_FILTER_BITS bits (M_DEVBUF)
	uint8_t ad_lp_state;		// link protection (netl2/if_agg_ae_lp.h)
	uint8_t ad_lp_timer_on;
	callout ad_lp_timer;		// bounds the wait for the primary
	uint8_t ad_reth_byte;		// redundant Ethernet (TLV 197)
	uint32_t ad_reth_group;		// its redundancy group (TLV 198)
	uint8_t ad_fabric[8];		// fabric remote-chassis information (TLV 202)
	// The device's STP index (0: none); the device made its record unless
	// the routing engine is a replica, which takes the master's (TLV 181).
	uint16_t ad_stp_index;
	bool ad_stp_own;
	uint32_t ad_stat_time;		// when its counters were last asked for
};

// Makes the record the bundle state of d: LACP off, periodic 1, admin
// key 0x7fff, the aggregator number the device's port plus 1, and (with
// the kernel running LACP) each usable port initialised. ENOMEM without
// room for the filter map, nothing kept.
[[nodiscard]] int ae_device_init(ifd *d, ae_device *a);
// The device's own STP index, named by the device (the routing engine's
// master only): 0, or stp_alloc_idx's error.
[[nodiscard]] int ae_device_stp_alloc(ifd *d, ae_device *a);
// Releases what ae_device_init and ae_device_stp_alloc took and unhooks
// the device.
void ae_device_fini(ifd *d, ae_device *a);
// The record of a device made by this module, or null.
ae_device *ae_device_of(ifd *d);

// The configured member link speed (0: none yet).
uint64_t ae_link_speed(const ae_device *a);
// Whether a member unit's device is refused for its speed. A bundle with
// no member link speed takes the member's (logged) and accepts it.
bool ae_check_link_speed(const ifl *member, ifd *bundle);
// The last member device left: a learned or configured member link speed
// is forgotten, so the next member sets it again.
void ae_forget_link_speed(ifd *bundle);

// The driver's configuration TLV hook: Ethernet option pairs (32), the
// aggregate device options (70) and the LACP options (113).
[[nodiscard]] int if_pfe_ae_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// New LACP options for the bundle: the trace option reaches every member
// port; with the kernel running LACP a new mode or periodic reaches their
// machines.
void process_lacp_options(ifd *bundle, uint16_t mode, uint16_t periodic, uint16_t trace);
// The trace option into the trace flag of every occupied port.
void propagate_lacp_debug_to_children(ifd *bundle, uint16_t trace);
// New mode and periodic options to the LACP machines of every occupied
// port (the bundle's stored options stay until the caller stores them).
void propagate_lacp_options_to_children(ifd *bundle, uint16_t mode, uint16_t periodic);
// The STP-enable option into the Ethernet option record of every member
// device, each reported (0x1001) unless the routing engine is replicated.
void propagate_stp_enable_to_children(ifd *bundle, uint8_t value);

// The device's information items (the devinfo method): with buf null
// their length; else written to buf, 1 (items in TLV form), or EINVAL for
// a device of another module.
int if_pfe_ae_devinfo(ifd *d, void *buf);

// The device's filter method (an ether_mfilter_req): an add takes the
// lowest free hardware index below the bundle's limit and programs every
// member (a member's refusal undoes the others and frees the index); a
// delete frees the index and removes it from the members.
[[nodiscard]] int ae_mfilter(ifd *d, const void *rq, int op);
// Filter indexes of the bundle: 20 for its device types, 1024 when the
// member link speed is above 999,999,999 b/s.
uint32_t ae_max_mfilters(const ifd *d);

} // namespace kernel
