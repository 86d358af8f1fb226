// Taking over the loader's boot information record and kernel name.

#include <gtest/gtest.h>
#include <cstddef>
#include <cstring>

#include "sys/reboot.h"
#include "machine/bootinfo.h"

using namespace kernel;

namespace {

// Hands recover_bootinfo_record a source record filled with 0x5a and a zeroed destination, so the
// length of the matching prefix tells how much was copied. Each test sets a size or a kernel name
// address in a Copy, makes the call, and looks at the destination record or the name buffer. The
// name address is 0 unless a test sets it, so the filler is never taken for a pointer.
struct Copy {
	struct bootinfo src, dst;
	char name[KERNELNAME_LEN + 64];
	char kname[KERNELNAME_LEN];

	Copy()
	{
		std::memset(&src, 0x5a, sizeof(src));
		std::memset(&dst, 0, sizeof(dst));
		std::memset(name, 0, sizeof(name));
		std::memset(kname, 0, sizeof(kname));
		src.bi_version = 1;
		src.bi_kernelname = 0;
	}
	// Counts up to the first difference, where an unwritten 0 meets the filler. The limit of
	// sizeof(dst) keeps the comparison inside both records.
	size_t copied()
	{
		auto *d = reinterpret_cast<uint8_t *>(&dst);
		size_t n = 0;
		while (n < sizeof(dst) && d[n] == reinterpret_cast<uint8_t *>(&src)[n])
			n++;
		return n;
	}
};

} // namespace

TEST(Bootinfo, CopyLength)
{
	struct {
		uint32_t howto, size;
		size_t want;
	} cases[] = {
		{RB_BOOTINFO, 100, 84},	// capped at the kernel's record
		{RB_BOOTINFO, 84, 84},
		{RB_BOOTINFO, 52, 52},
		{0, 100, 12},		// size not valid: the common part only
		{RB_SINGLE, 84, 12},
	};
	for (auto &c : cases) {
		Copy t;
		t.src.bi_size = c.size;
		recover_bootinfo_record(c.howto, &t.src, &t.dst, t.kname);
		EXPECT_EQ(t.copied(), c.want) << c.howto << " " << c.size;
	}
}

TEST(Bootinfo, KernelNameGetsALeadingSlash)
{
	Copy t;
	std::strcpy(t.name, "kernel");
	t.src.bi_kernelname = uint32_t(uintptr_t(t.name));
	recover_bootinfo_record(RB_BOOTINFO, &t.src, &t.dst, t.kname);
	EXPECT_STREQ(t.kname, "/kernel");

	Copy u;
	std::strcpy(u.name, "/boot/kernel/kernel");
	u.src.bi_kernelname = uint32_t(uintptr_t(u.name));
	recover_bootinfo_record(RB_BOOTINFO, &u.src, &u.dst, u.kname);
	EXPECT_STREQ(u.kname, "/boot/kernel/kernel");
}

TEST(Bootinfo, KernelNameCopyStaysInItsBuffer)
{
	Copy t;
	// Ten characters too many even before the slash is added: the slash takes one byte and
	// KERNELNAME_LEN - 1 of the k's fill the rest.
	std::memset(t.name, 'k', KERNELNAME_LEN + 10);
	t.src.bi_kernelname = uint32_t(uintptr_t(t.name));
	// A canary right behind the kernel's buffer catches a byte too many.
	struct {
		char kname[KERNELNAME_LEN];
		unsigned char canary[16];
	} out;
	// Padding between the two members would hide an overrun of one byte.
	static_assert(offsetof(decltype(out), canary) == KERNELNAME_LEN);
	std::memset(out.canary, 0x11, sizeof(out.canary));
	recover_bootinfo_record(RB_BOOTINFO, &t.src, &t.dst, out.kname);
	EXPECT_EQ(out.kname[0], '/');
	EXPECT_EQ(out.kname[KERNELNAME_LEN - 1], 'k');
	for (unsigned char b : out.canary)
		EXPECT_EQ(b, 0x11);
}

TEST(Bootinfo, NoKernelNameLeavesTheBufferAlone)
{
	Copy t;
	t.kname[0] = 'x';
	recover_bootinfo_record(RB_BOOTINFO, &t.src, &t.dst, t.kname);
	EXPECT_EQ(t.kname[0], 'x');
}
