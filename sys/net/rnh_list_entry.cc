// Reading the member entries of a list next hop's request info.

#include "net/rnh_list_entry.h"

#include "net/rnh.h"
#include "sys/errno.h"

namespace kernel {

int
rnhlist_get_info_entry(uint32_t *iflidx, const uint8_t **rewrite, uint8_t *kind,
    uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type, uint32_t *remaining,
    const uint8_t **cursor)
{
	const uint8_t *e = *cursor;
	if (e == nullptr || *remaining < RNHLIST_INFO_ENTRY_LEN)
		return EINVAL;
	uint16_t len;
	__builtin_memcpy(&len, e, 2);
	uint32_t step = (len + 3u) & ~3u;
	if (len < RNHLIST_INFO_ENTRY_LEN || len > *remaining)
		return EINVAL;
	if (step > *remaining)
		step = *remaining;
	*type = e[2];
	*kind = e[3];
	__builtin_memcpy(iflidx, e + 4, 4);
	__builtin_memcpy(index, e + 8, 4);
	__builtin_memcpy(token, e + 96, 2);
	if (tag != nullptr)
		__builtin_memcpy(tag, e + 16, RNH_TAG_BYTES);
	*rewrite = len > RNHLIST_INFO_ENTRY_LEN ? e + RNHLIST_INFO_ENTRY_LEN : nullptr;
	*cursor = e + step;
	*remaining -= step;
	return 0;
}

} // namespace kernel
