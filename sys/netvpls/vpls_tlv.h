#pragma once
// The daemons' settings of VPLS families: TLVs {u16 type, u16 length with
// the header, value} padded to 4. Values are in host order, as the rest of
// the routing-socket message.

#include "sys/types.h"

namespace kernel {

struct iff;
struct vpls_iff_aux;

enum : uint16_t {
	IFTLV_VPLS_MAX_LEARN = 161,
	IFTLV_VPLS_FLUSH_COUNT = 162,
	IFTLV_VPLS_FLAGS2_BIT0 = 163,
	IFTLV_VPLS_FLAG_0X40 = 164,
	IFTLV_VPLS_STATUS_DOWN = 165,
	IFTLV_VPLS_STP_INDEX = 166,
	IFTLV_VPLS_INTERFACE_NH = 190,
	IFTLV_VPLS_FLAG_0X40000000 = 193,
	IFTLV_VPLS_FLAG_0X80000000 = 194,
	IFTLV_VPLS_IGNORED = 196,
};
extern const uint16_t vpls_iff_tlvs[9];	// in the order they are written

// The family flag bits the TLVs set; their meaning is the engines'.
constexpr uint64_t VPLS_IFF_FLAG_0X40 = 0x40;
constexpr uint64_t VPLS_IFF_FLAG_0X40000000 = 0x40000000;
constexpr uint64_t VPLS_IFF_FLAG_0X80000000 = 0x80000000;
constexpr uint64_t VPLS_IFF_FLAGS2_BIT0 = uint64_t(1) << 32;

// A TLV block as the family requests carry it; kind 1 for TLVs.
struct vpls_tlv_block {
	const uint8_t *tlvs;
	uint16_t len;
	uint8_t kind;
};

bool vpls_iff_is_vpls_iff_tlv(uint16_t type);
// One TLV's value: EINVAL when short or out of range, EOPNOTSUPP for a
// type of no VPLS meaning.
[[nodiscard]] int vpls_iff_set_tlv(iff *f, vpls_iff_aux *aux, uint16_t type, uint16_t vlen,
    const uint8_t *value, bool *changed);
// The whole block; EOPNOTSUPP types are skipped, any other error stops it.
[[nodiscard]] int vpls_set_iff_tlv_info(iff *f, const vpls_tlv_block *block, bool *changed);
[[nodiscard]] int vpls_iff_set_max_learn(iff *f, vpls_iff_aux *aux, uint32_t max);
[[nodiscard]] int vpls_iff_set_status_down(iff *f, vpls_iff_aux *aux, uint16_t value);

struct if_info;

// An attribute the VPLS code adds to a family's engine message.
struct vpls_iff_attr {
	uint8_t kind;
	uint8_t id;
	uint32_t value;
};
enum : uint8_t { VPLS_ATTR_KIND = 5, VPLS_ATTR_TOKEN = 11, VPLS_ATTR_STP_INDEX = 14 };
constexpr int VPLS_IFF_ATTR_MAX = 2;

// Writes the family's TLVs at block->data + offset (counting only when
// there is no buffer: the caller sizes it from a first call) and, when
// attrs is given, fills up to VPLS_IFF_ATTR_MAX attributes into it and
// their number into *nattrs. Returns the TLV bytes; 0 for a family that
// is not VPLS or has no aux.
uint32_t vpls_iff_get_tlvs(iff *f, if_info *block, uint32_t offset, vpls_iff_attr *attrs,
    int *nattrs);

// The statistics extension: u16 type 0, u16 length 16, three u32.
struct vpls_iff_stats_ext {
	uint16_t type;
	uint16_t len;
	uint32_t max_learn;
	uint32_t learnt;
	uint32_t flush_count;
};
static_assert(sizeof(vpls_iff_stats_ext) == 16);
// 0 (nothing filled) for a family not of family 50; ENOENT without aux.
[[nodiscard]] int vpls_iff_aux_stats_get(iff *f, vpls_iff_stats_ext *stats);

} // namespace kernel
