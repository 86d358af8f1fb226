#pragma once
// The daemons' settings of a VPLS table: fixed 12-byte entries carried in
// route-table messages, type in the first byte (the whole first word when
// written back), value from the fifth byte, host order.

#include "sys/types.h"

namespace kernel {

struct rtb;
struct vpls_rtb_aux;

enum : uint8_t {
	VPLS_RTB_TLV_MAX_LEARNT = 1,
	VPLS_RTB_TLV_BRIDGE_VTAG = 2,
	VPLS_RTB_TLV_TABLE_VALUE = 3,
	VPLS_RTB_TLV_FLUSH_COUNT = 4,
	VPLS_RTB_TLV_FLAG5 = 5,	// table flag 0x200
	VPLS_RTB_TLV_FLAG6 = 6,	// table flag 0x40
	VPLS_RTB_TLV_FLAG7 = 7,	// table flag 0x80
	VPLS_RTB_TLV_FLAG8 = 8,	// table flag 0x100
};
constexpr int VPLS_RTB_TLV_COUNT = 8;

struct vpls_rtb_tlv {
	uint32_t type;
	uint8_t value[8];
};
static_assert(sizeof(vpls_rtb_tlv) == 12);
static_assert(offsetof(vpls_rtb_tlv, value) == 4);

// Route-procedure slot: op 0 nothing, 1 applies count entries, 255 reads
// the eight entries back; -1 for another op.
int vpls_tlv_info(int op, rtb *t, void *tlvs, int count);
// The number of entries applied; 0 for another family, no aux or none.
int vpls_set_tlv_info(rtb *t, const vpls_rtb_tlv *entries, int count);
// 8 (the entries written when an array is given), 0 without aux, -1 for
// another family.
int vpls_get_tlv_info(rtb *t, vpls_rtb_tlv *entries);
// One entry; unknown types are logged and skipped.
void vpls_set_value(rtb *t, vpls_rtb_aux *aux, const vpls_rtb_tlv *entry);

} // namespace kernel
