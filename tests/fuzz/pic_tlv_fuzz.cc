// Fuzz target for the TLV walk over a card's information block that the
// card modules make (pic_pfe_tlv_getnext): the first two bytes are the
// card's FPC and PIC slot, the rest the block as it came from the card.
// Every TLV the walk returns lies whole inside the block, at least its
// header long, each after the one before, and the walk ends.

#include "fuzz_once.h"
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netpfe/pic/pic_vectors.h"
#include "sys/cons.h"

using namespace kernel;

namespace {

void
build()
{
	cninit();
}

} // namespace

FUZZ_TARGET(build, 2, 4096)
{
	const pic_tlv_hdr h = {data[0], data[1]};
	// The block in a buffer of its own size, so that a read past it is
	// caught.
	std::vector<uint8_t> block(data + 2, data + size);
	const uint8_t *start = block.data(), *end = start + block.size();
	const uint8_t *cursor = block.empty() ? nullptr : start;
	uint32_t remaining = uint32_t(block.size());
	const uint8_t *last = nullptr;
	for (size_t n = 0;; n++) {
		const uint8_t *t = pic_pfe_tlv_getnext(&h, &cursor, &remaining);
		if (t == nullptr)
			break;
		uint16_t len;
		memcpy(&len, t + 2, 2);
		if (t < start || len < 4 || t + len > end || (last != nullptr && t <= last) ||
		    n > block.size() / 4)
			abort();
		if (cursor != nullptr && (cursor <= t || cursor + remaining != end))
			abort();
		last = t;
	}
}
