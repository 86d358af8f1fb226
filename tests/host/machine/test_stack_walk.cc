// The frame-pointer walk of stack_save over fabricated frames.

#include <gtest/gtest.h>
#include <cstdint>

#include "sys/stack.h"

namespace kernel {
namespace {

// Frames in one array: each is {caller's frame pointer, return address}.
// The walk takes one range for both, so the frames must lie below the
// return addresses the cases use (0xc0000000 and up): static storage is
// low in every 32-bit process, where a native process's stack is not.
struct Frames {
	uint32_t w[0x1000];
	vm_offset_t at(int i) const { return reinterpret_cast<vm_offset_t>(&w[i]); }
	void frame(int i, int next, uint32_t ret)
	{
		w[i] = next >= 0 ? uint32_t(at(next)) : 0;
		w[i + 1] = ret;
	}
};

Frames &
fresh_frames()
{
	static Frames f;
	f = Frames{};
	EXPECT_LT(f.at(0x1000), 0xc0000000u) << "frames must lie below the return addresses";
	return f;
}

TEST(StackWalk, EndsWhereTheChainStops)
{
	constexpr uint32_t K = 0xc0400000;
	struct {
		const char *what;
		int n;		// frames chained upward, 16 words apart
		int bad_next;	// the last frame's next: -1 none, else a word index
		uint32_t bad_ret;	// when non-zero, the last frame's return address
		int depth;
	} const cases[] = {
		{"chain ending in a null frame", 5, -1, 0, 5},
		{"next frame below the current one", 4, 0, 0, 4},
		{"return address outside the range", 4, -1, 0x1000, 3},
		{"more frames than the record holds", 30, -1, 0, STACK_MAX},
	};
	for (const auto &c : cases) {
		Frames &f = fresh_frames();
		for (int i = 0; i < c.n; i++)
			f.frame(16 * i, i + 1 < c.n ? 16 * (i + 1) : c.bad_next, K + i);
		if (c.bad_ret)
			f.w[16 * (c.n - 1) + 1] = c.bad_ret;
		stack st;
		stack_save_frames(&st, f.at(0), f.at(0), K + 0x100000);
		EXPECT_EQ(st.depth, c.depth) << c.what;
		for (int i = 0; i < st.depth; i++)
			EXPECT_EQ(st.pcs[i], K + i) << c.what << " entry " << i;
	}
}

TEST(StackWalk, StaysWithinTwelveKilobytesOfTheFirstFrame)
{
	Frames &f = fresh_frames();
	// Frames at words 0, 0x400 (4 KiB up), 0xbff (just under 12 KiB up)
	// and 0xc00 (12 KiB up): the last is not followed.
	f.frame(0, 0x400, 0xc0000001);
	f.frame(0x400, 0xbfe, 0xc0000002);
	f.frame(0xbfe, 0xc00, 0xc0000003);
	f.frame(0xc00, -1, 0xc0000004);
	stack st;
	stack_save_frames(&st, f.at(0), f.at(0), 0xd0000000);
	EXPECT_EQ(st.depth, 3);
}

TEST(StackWalk, OwnStackRecordsTheCaller)
{
	stack st;
	st.depth = 7;
	stack_save(&st);
	ASSERT_GE(st.depth, 1);
	EXPECT_LE(st.depth, STACK_MAX);
}

} // namespace
} // namespace kernel
