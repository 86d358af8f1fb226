#pragma once
// The PPP daemon's state reports as point changes: a unit or family
// point change whose interface information holds IFTLV_TYPE_UPPP_T
// containers changes the PPP state and nothing else. PPP-family devices
// take their point changes here; TLVs of other owners go to the generic
// handlers.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct iftlv_hdr;
struct if_pointchange;

// A container's value applied to the unit (then the keepalive rule) or
// to the family; *mask collects UPPP_CH_*. 22 for a unit without a PPP
// record or a Cisco HDLC unit, else the sub-TLVs' result.
[[nodiscard]] int uppp_ifl_pointchange_tlv(ifl *l, const iftlv_hdr *tlv, uint32_t *mask);
[[nodiscard]] int uppp_iff_pointchange_tlv(ifl *l, iff *f, const iftlv_hdr *tlv, uint32_t *mask);

// The devices' point-change operations.
[[nodiscard]] int sppp_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);
[[nodiscard]] int sppp_iffpointchange(ifl *l, iff *f, const if_pointchange *rq);

} // namespace kernel
