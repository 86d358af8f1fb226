/*
 * Builds byte buffers of length-prefixed next-hop entries and runs rnh_entry_walk over them,
 * expecting the number of entries or a negative errno. One test varies the framing with a callback
 * that accepts every entry; the other has the callback refuse one, then compares rnh_entry_next
 * with the addresses the walk visited.
 */
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "net/rnh/rnh_entry.h"

using namespace kernel;

namespace {

constexpr int FIXED = 12;

// An entry of the given length, its rewrite length byte (when longer than
// the fixed part) and padding to the next 4-byte boundary.
void
append(std::vector<uint8_t> &b, uint16_t el, uint8_t rl = 0, bool pad = true)
{
	size_t at = b.size();
	// Growing the vector zero-fills the new bytes, padding included; a length of 15 takes (15 + 3)
	// & ~3 = 16 bytes.
	b.resize(at + (pad ? (el + 3u) & ~3u : el));
	memcpy(&b[at], &el, 2);
	if (el > FIXED)
		b[at + FIXED] = rl;
}

int
walk(const std::vector<uint8_t> &b, bool padded, int refuse_at = -1)
{
	int seen = 0;
	// The callback refuses with a positive errno, which the walk returns negated; the default of
	// -1 matches no entry, so none is refused.
	return rnh_entry_walk(b.data(), int(b.size()), {FIXED, padded},
	    [&](const uint8_t *, int) -> int { return seen++ == refuse_at ? E2BIG : 0; });
}

TEST(RnhEntry, FramingOfEveryEntryIsChecked)
{
	struct {
		const char *what;
		// The rewrite length counts its own byte: 3 exactly fills an entry of FIXED + 3, and
		// leaves one byte over in FIXED + 4.
		std::vector<std::pair<uint16_t, uint8_t>> entries;	// length, rewrite length
		bool padded;
		int expect;
	} cases[] = {
		{"fixed entries", {{FIXED, 0}, {FIXED, 0}, {FIXED, 0}}, true, 3},
		{"a rewrite within the entry", {{FIXED + 3, 3}, {FIXED, 0}}, true, 2},
		{"a rewrite into the padding", {{FIXED + 4, 1 + 2}}, true, 1},
		{"padding refused where unpadded", {{FIXED + 4, 3}}, false, -EINVAL},
		{"exact rewrite where unpadded", {{FIXED + 3, 3}}, false, 1},
		{"a one-byte rewrite", {{FIXED + 1, 1}}, true, -EINVAL},
		{"shorter than the fixed part", {{FIXED - 4, 0}, {FIXED, 0}}, true, -EINVAL},
	};
	for (const auto &c : cases) {
		std::vector<uint8_t> b;
		for (auto [el, rl] : c.entries)
			append(b, el, rl);
		EXPECT_EQ(walk(b, c.padded), c.expect) << c.what;
	}

	std::vector<uint8_t> b;
	append(b, FIXED);
	append(b, FIXED);
	memcpy(&b[FIXED], "\xff\x00", 2);	// the second entry says 255 bytes
	EXPECT_EQ(walk(b, true), -EINVAL) << "an entry past the end";
	// Sixteen bytes leave only four after the first entry.
	b.resize(FIXED + 4);
	EXPECT_EQ(walk(b, true), -EINVAL) << "a tail shorter than an entry";
	EXPECT_EQ(walk({}, true), 0);
}

TEST(RnhEntry, KindCheckRunsAfterFramingAndStopsTheWalk)
{
	std::vector<uint8_t> b;
	append(b, FIXED);
	append(b, FIXED + 3, 3);
	append(b, FIXED);
	EXPECT_EQ(walk(b, true, 1), -E2BIG);
	// Indexes run from 0 to 2, so refusing index 3 never happens and the full count returns.
	EXPECT_EQ(walk(b, true, 3), 3);

	std::vector<const uint8_t *> starts;
	rnh_entry_walk(b.data(), int(b.size()), {FIXED, true}, [&](const uint8_t *e, int) -> int {
		starts.push_back(e);
		return 0;
	});
	ASSERT_EQ(starts.size(), 3u);
	EXPECT_EQ(rnh_entry_next(starts[0]), starts[1]);
	EXPECT_EQ(rnh_entry_next(starts[1]), starts[2]);
	EXPECT_EQ(starts[2] - starts[1], 16) << "the next entry starts at a 4-byte boundary";
}

} // namespace
