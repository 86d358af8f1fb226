// Lays a family's field record out as the key of a program's version.

#include "net/dfw/dfw_keymap.h"

#include "sys/endian.h"
#include "sys/systm.h"

namespace kernel {

// Clears the key, then applies the version's moves in table order, so an or must come after the
// copy it adds to. The returned size is what dfw_family_match compares with the program's own key
// length.
uint32_t
dfw_map_key(const dfw_keymap *versions, uint32_t nversions, uint32_t version, const uint8_t *F,
    uint8_t *r, uint32_t max)
{
	memset(r, 0, max);
	if (version >= nversions)
		return 0;
	const dfw_keymap &v = versions[version];
	for (uint8_t i = 0; i < v.count; i++) {
		const dfw_move &mv = v.moves[i];
		switch (mv.op) {
		case DFW_MOVE_COPY:
			memcpy(r + mv.to, F + mv.from, mv.len);
			break;
		case DFW_MOVE_OR:
			for (uint8_t j = 0; j < mv.len; j++)
				r[mv.to + j] |= F[mv.from + j];
			break;
		case DFW_MOVE_FLAG:
			r[mv.to] = F[mv.from] ? mv.value : 0;
			break;
		case DFW_MOVE_LEN: {
			const uint16_t l = be16_get(F + mv.from);
			// A length of 52 becomes 64, while 53 becomes 67.
			be16_put(r + mv.to, uint16_t(l + (l <= 52 ? 12 : 14)));
			break;
		}
		}
	}
	return v.size;
}

} // namespace kernel
