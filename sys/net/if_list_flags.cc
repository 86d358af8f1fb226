// The marks of interface lists. The list record keeps the 28-byte head
// its tree code was laid out for, with no spare byte, so a list's marks
// live beside it: one bit per list index of each table, the map made when
// the table's first list is marked.

#include "net/if_list.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t IFLIST_FLAG_WORDS = (uint32_t(IFT_MAXINDEX) + 1) / 32;
uint32_t *iflist_flag_map[IFLT_NKINDS];

bool
kind_ok(int kind)
{
	return kind >= 0 && kind < IFLT_NKINDS;
}

} // namespace

int
iflist_flag_set(const iflist *l, int kind)
{
	if (!kind_ok(kind))
		return EINVAL;
	uint32_t *&map = iflist_flag_map[kind];
	if (map == nullptr) {
		map = static_cast<uint32_t *>(malloc(IFLIST_FLAG_WORDS * 4, M_IFLIST,
		    M_NOWAIT | M_ZERO));
		if (map == nullptr)
			return ENOMEM;
	}
	map[l->ifle_index / 32] |= 1u << (l->ifle_index % 32);
	return 0;
}

bool
iflist_flag_test(const iflist *l, int kind)
{
	const uint32_t *map = kind_ok(kind) ? iflist_flag_map[kind] : nullptr;
	return l != nullptr && map != nullptr && (map[l->ifle_index / 32] >> (l->ifle_index % 32)) & 1;
}

void
iflist_flag_clear(const iflist *l, int kind)
{
	if (uint32_t *map = kind_ok(kind) ? iflist_flag_map[kind] : nullptr)
		map[l->ifle_index / 32] &= ~(1u << (l->ifle_index % 32));
}

} // namespace kernel
