#pragma once
// Point changes of aggregated Ethernet bundle devices: of the device's
// TLVs only the Ethernet option pairs (TLV 32), and of those only the
// STP-enable option, which the bundle hands on to its member devices.

#include "sys/types.h"

namespace kernel {

struct ifd;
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

} // namespace kernel
