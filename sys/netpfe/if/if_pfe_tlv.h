#pragma once
// Option TLVs of device and unit configuration requests, parsed into the
// device's PFE context and the unit's forwarding extension.

#include "net/if_pointchange.h"	// IFTLV_OBJ_INDEX
#include "netpfe/if/if_pfe_ctx.h"

namespace kernel {

enum : uint16_t {
	IFTLV_RED = 1, IFTLV_BUCKET = 2, IFTLV_IF = 3, IFTLV_FULL = 4,
};
enum : uint16_t {
	IFLTLV_OPTIONS = 1, IFLTLV_FULL = 4, IFLTLV_ACCEPT_SMAC = 105, IFLTLV_PPPOE_OPTIONS = 132,
	IFLTLV_PPPOE_UNDERLYING = 133, IFLTLV_DIALER = 139, IFTLV_TYPE_PPP_CHAP_OPTIONS_T = 143,
	IFLTLV_LLC2 = 145, IFLTLV_REDUNDANCY = 167, IFLTLV_SWITCHOVER = 175, IFLTLV_SERVICES = 180,
	IFTLV_TYPE_PPP_OPTIONS_T = 185,
};
// The PPP option and CHAP TLVs of a unit (the whole TLV), applied by the
// PPP layer, which installs it; while it is absent they change nothing.
extern int (*if_pfe_ppp_options)(ifl *l, const uint8_t *tlv);
// The dialer's option block (unit TLV 139's 328-byte value, unaligned) on
// a unit of a "dl" device: 0 or the error. Installed by the dialer.
extern int (*if_pfe_dialer_options_update)(ifd *d, ifl *l, const uint8_t *block);
// Device flag set when a block changed the device's configuration.
constexpr uint32_t IFD_PFE_CONFIG_CHANGED = 0x4000;

// Parses a device option block (request unused). A TLV of length 0, of
// 1 to 3, or running past the block ends the parse quietly.
[[nodiscard]] int if_pfe_ifdconfig_tlv(ifd *d, const void *request, const if_tlv_block *b);
// Parses a unit option block; makes the unit's extension first.
[[nodiscard]] int if_pfe_iflconfig_tlv(ifd *d, ifl *l, const if_tlv_block *b);

// The redundancy block (value of TLV 167) and the switchover status
// (TLV 175) of a redundant unit; EINVAL for a wrong type or length, or
// (switchover) a unit without redundancy; ENOMEM.
struct if_pfe_redundancy_info {
	char ri_ifd_name[60];
	uint32_t ri_unit;
	uint32_t ri_conf_status;
};
static_assert(sizeof(if_pfe_redundancy_info) == 68);
[[nodiscard]] int if_pfe_ifl_redundancy_info_tlv(ifl *l, const if_tlv *tlv);
[[nodiscard]] int if_pfe_ifl_switchover_status_tlv(ifl *l, const if_tlv *tlv);
// Whether a unit block would change the unit's LLC2 options (changed is
// set then): 0, or EINVAL for a block that cannot be walked or an LLC2
// TLV of the wrong length.
[[nodiscard]] int if_pfe_diff_iflconfig_tlv(ifd *d, ifl *l, const if_tlv_block *b,
    int *changed);
// The stored LLC2 options of a unit (2880 bytes), or null: the Ethernet
// LLC2 layer's, null without one.
extern const uint8_t *(*if_get_llc2_options)(const ifl *l);
inline constexpr uint32_t IF_LLC2_OPTIONS_LEN = 2880;
// An Ethernet device (media class 3) one of whose units has LLC2
// options: its flag word to the engines carries IFD_PFE_LLC2.
bool check_llc2_ifd(ifd *d);
inline constexpr uint32_t IFD_PFE_LLC2 = 0x1000000;

uint8_t *pfe_option_field(if_pfe_ifd_opts *o, uint32_t opcode);
uint16_t *pfe_l_option_field(if_pfe_ifl_opts *o, uint32_t opcode);
void if_pfe_ifd_clear_cos(void *arg, ifd *d);
void if_pfe_ifdconfig_ngs_speed(ifd *d, uint64_t request);

// The device speed of a configuration.
uint64_t if_pfe_ifd_speed(const ifd *d);
void if_pfe_ifd_set_speed(ifd *d, uint64_t speed);

} // namespace kernel
