#pragma once
// The option TLVs of link-services devices: an lsq PIC's health (142)
// and, on a redundant lsq device, the operator's switch (138).

#include "netpfe/if/if_pfe_ctx.h"

namespace kernel {

struct ifd;

inline constexpr uint16_t LS_TLV_REDUNDANCY = 138, LS_TLV_HEALTH = 142;

// One device option TLV (its length with the header, checked against its
// block by the caller): 0; 22 for a value shorter than its type's; 19
// for a type these devices do not take (logged).
[[nodiscard]] int if_pfe_ls_ifdconfig_tlv(ifd *d, const if_tlv *tlv);

// The media driver of link-services devices.
extern const if_pfe_driver if_pfe_ls_driver;

} // namespace kernel
