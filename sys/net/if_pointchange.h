#pragma once
// Point changes: a request that names the few items of a device, logical
// interface or family it changes, instead of restating the whole object.
// ifd_attach installs the generic handlers below in empty slots; they walk
// the items and TLVs and hand each to a per-item handler, which accepts
// what the kernel itself can apply and refuses the rest with 45.

#include "net/if_filter.h"
#include "net/if_var.h"

namespace kernel {

struct if_pointchange {
	uint32_t items;			// bit 0 the flags; each other bit one field
	uint64_t flags;			// the changed flags (families have 64)
	const uint8_t *info;		// TLVs {u16 type, u16 length, value}
	uint32_t infolen;
	const uint8_t *filters;		// a family's 60-byte filter block (field 2)
	uint64_t values;		// a device's: the request's flag word (new values)
};

// A TLV of a point change's info area; the length covers the header.
struct iftlv_hdr {
	uint16_t type;
	uint16_t len;
};
static_assert(sizeof(iftlv_hdr) == 4);

constexpr uint16_t IFTLV_OBJ_INDEX = 104;
constexpr uint32_t IF_PC_ITEM_FLAGS = 0x1;
constexpr uint32_t IFF_PC_FIELD_FILTERS = 0x2;

// A request's items lowest first: the flag item hands each set flag
// (lowest first) to flag(), the others go to field(); the first refusal
// is returned.
template <typename Flag, typename Field>
int
pointchange_walk_items(const if_pointchange *rq, Flag flag, Field field)
{
	for (uint32_t items = rq->items; items != 0; items &= items - 1) {
		uint32_t item = items & (~items + 1);
		int error = 0;
		if (item == IF_PC_ITEM_FLAGS) {
			for (uint64_t fl = rq->flags; fl != 0 && error == 0; fl &= fl - 1)
				error = flag(fl & (~fl + 1));
		} else {
			error = field(item);
		}
		if (error != 0)
			return error;
	}
	return 0;
}

// The TLV at *cursor, advancing *cursor and *remaining past it (padded to
// 4); null at the end or for a TLV whose length is impossible.
const iftlv_hdr *iftlv_getnext(const ifd *d, const ifl *l, const uint8_t **cursor,
    uint32_t *remaining);

[[nodiscard]] int if_generic_ifdpointchange(ifd *d, const if_pointchange *rq);
[[nodiscard]] int if_generic_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);
[[nodiscard]] int if_generic_iffpointchange(ifl *l, iff *f, const if_pointchange *rq);

[[nodiscard]] int ifd_ifd_pointchange_flag(ifd *d, uint32_t flag);
[[nodiscard]] int ifd_ifd_pointchange_field(ifd *d, uint32_t field);
[[nodiscard]] int ifd_ifd_pointchange_tlv(ifd *d, const iftlv_hdr *tlv);
[[nodiscard]] int ifd_ifl_pointchange_flag(ifl *l, uint32_t flag);
[[nodiscard]] int ifd_ifl_pointchange_field(ifl *l, uint32_t field);
[[nodiscard]] int ifd_ifl_pointchange_tlv(ifl *l, const iftlv_hdr *tlv);
[[nodiscard]] int ifd_iff_pointchange_flag(iff *f, uint64_t flag);
[[nodiscard]] int ifd_iff_pointchange_field(iff *f, uint32_t field, const if_pointchange *rq);
[[nodiscard]] int ifd_iff_pointchange_tlv(iff *f, const iftlv_hdr *tlv);

// Full changes belong to the interface daemons; others are logged.
int if_change_validate_user(const char *caller);

// Reports a logical interface's change to listeners and the ifstate layer.
void ifl_change(ifl *l, uint32_t mask);
// The same for a change the kernel made on its own (tunnel state, path
// MTU): nothing is reported for an empty mask.
void ifl_kern_change(ifl *l, uint32_t mask);

} // namespace kernel
