#pragma once
// Point changes of aggregated Ethernet bundle devices: of the device's
// TLVs only the Ethernet option pairs (TLV 32), and of those only the
// STP-enable option, which the bundle hands on to its member devices.
// A bundle unit's point change may carry its redundant-Ethernet items
// (TLVs 197 and 198), which the unit keeps and hands back in its
// information; any other unit change is an Ethernet unit's.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iftlv_hdr;
struct if_pointchange;

// The ifdpointchange method: the flag and field items as the generic
// handlers take them, then each TLV through if_pfe_ae_ifdpointchange_tlv;
// the first refusal is returned, else the device is reported with the
// changes made.
[[nodiscard]] int if_pfe_ae_ifdpointchange(ifd *d, const if_pointchange *rq);
// One TLV: 32 only (others EOPNOTSUPP, logged); in it option 110 is
// taken (0x1000 into *change when its value is new) and other options are
// logged and skipped.
[[nodiscard]] int if_pfe_ae_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t *change);

// A bundle unit's stored information items: {u16 type, u16 length with
// the header, value}, each padded to 4 bytes (M_IFLOGICAL).
struct agg_info_block {
	uint8_t *aib_data;
	uint16_t aib_len;
	uint8_t aib_present;
};
inline constexpr uint16_t AE_IFLTLV_RETH = 197, AE_IFLTLV_RETH_GROUP = 198;

// The iflpointchange method of bundle units. Each TLV 197 or 198
// overwrites the stored item of its type (22 when the lengths differ) or
// is appended (12 without memory, 22 when the block would pass 65,535
// bytes); all are taken or none. When any was there the unit is reported
// (0x10) and the request's other TLVs are not applied; otherwise the
// whole request is an Ethernet unit's point change.
[[nodiscard]] int if_pfe_ae_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);
// The unit's stored items when it has them, or null.
const agg_info_block *ae_ifl_info_block(const ifl *l);
// Frees them, with the unit's forwarding extension.
void ae_ifl_info_free(ifl *l);

} // namespace kernel
