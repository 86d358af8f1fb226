// Memory-range attributes against a simulated register file: the MTRR
// back end's fetch, store and change rules, the K6 back end's register
// encoding, and the choice of back end by processor.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "sys/errno.h"
#include "sys/memrange.h"

using namespace kernel;

namespace {

// Reading through operator[] creates a missing register as 0, so a register that no test has set
// reads as zero.
std::map<u_int, uint64_t> msrs;
// Keeps the order of writes as well as their values. firmware() empties it last, so it then shows
// only what a request wrote.
std::vector<std::pair<u_int, uint64_t>> msr_writes;
// brackets_open must return to 0 once an update is finished, while brackets counts how many off/on
// sections were entered in total.
int brackets_open, brackets;

uint64_t fake_rdmsr(u_int m) { return msrs[m]; }
void fake_wrmsr(u_int m, uint64_t v) { msrs[m] = v; msr_writes.emplace_back(m, v); }
// The 7 is an arbitrary token: fake_on() checks that the caller hands back the state it was given
// here.
uintptr_t fake_off() { brackets_open++; brackets++; return 7; }
void fake_on(uintptr_t s) { EXPECT_EQ(s, 7u); brackets_open--; }
void fake_wbinvd() {}
mem_range_hw fake_hw = {fake_rdmsr, fake_wrmsr, fake_off, fake_on, fake_wbinvd};

// One fixed-range register holds eight type bytes, and type 6 is write back.
constexpr uint64_t WB8 = 0x0606060606060606ull;

// Puts the fake registers behind the driver and starts each test with an empty softc. A test must
// call firmware(), or set mr_op and run dev_mem_md_init(), before set() can succeed; with no back
// end the requests return EOPNOTSUPP.
struct MemRange : ::testing::Test {
	void SetUp() override
	{
		msrs.clear();
		msr_writes.clear();
		brackets_open = brackets = 0;
		mem_range_hw_ops = &fake_hw;
		mem_range_softc = {};
	}
	void TearDown() override
	{
		// The descriptor array has to be freed before the softc is cleared, or its only pointer
		// here would be lost.
		free(mem_range_softc.mr_desc, M_MEMDESC);
		mem_range_softc = {};
		mem_range_hw_ops = nullptr;
	}
	// What the firmware leaves: 8 variable pairs, fixed ranges on, write
	// back by default, the legacy video window uncacheable, 2 GiB from
	// 0x80000000 uncacheable.
	void firmware(uint64_t def = 0xc06)
	{
		// The low byte is the number of variable pairs, 8, and bit 8 announces the fixed ranges.
		msrs[0xfe] = 0x508;
		// In the default 0xc06, bit 11 turns the MTRRs on, bit 10 the fixed ranges, and the low
		// byte 6 makes write back the default type.
		msrs[0x2ff] = def;
		msrs[0x250] = WB8;
		msrs[0x258] = WB8;
		msrs[0x259] = 0;
		for (u_int r = 0x268; r <= 0x26f; r++)
			msrs[r] = WB8;
		msrs[0x200] = 0x80000000;
		// Bit 11 marks the pair valid. The mask 0xf80000000 leaves the low 31 of 36 address bits
		// free, which makes 2 GiB.
		msrs[0x201] = 0xf80000800;
		mem_range_softc.mr_op = &i686_mrops;
		// The registers are read here, so a test that wants other contents must store them before
		// it calls firmware().
		dev_mem_md_init();
		msr_writes.clear();
	}
	// In these tests cmd 0 sets a range and 1 removes it. The descriptor and cmd are local copies,
	// so a test sees the outcome only in the error, the softc and the registers.
	int set(uint64_t base, uint64_t len, int flags, int cmd = 0, const char *owner = "test")
	{
		mem_range_desc d{};
		d.mr_base = base;
		d.mr_len = len;
		d.mr_flags = flags;
		std::strncpy(d.mr_owner, owner, sizeof(d.mr_owner));
		return mem_range_attr_set(&d, &cmd);
	}
	mem_range_desc &desc(int i) { return mem_range_softc.mr_desc[i]; }
	int attr(int i) { return desc(i).mr_flags & MDF_ATTRMASK; }
};

TEST_F(MemRange, FirmwareStateIsFetched)
{
	firmware();
	// A count of 0 with no buffer asks only how many descriptors there are: 8 * (1 + 2 + 8) = 88
	// fixed, plus 8 variable.
	int n = 0;
	ASSERT_EQ(mem_range_attr_get(nullptr, &n), 0);
	EXPECT_EQ(n, 96);	// 88 fixed and 8 variable
	EXPECT_EQ(mem_range_softc.mr_cap, MR686_FIXMTRR);
	EXPECT_EQ(desc(0).mr_len, 0x10000u);
	// Descriptors 0-7 are the 64 KiB ranges, 8-23 the 16 KiB ones, 24-87 the 4 KiB ones, and the
	// variable pairs start at 88.
	EXPECT_EQ(desc(8).mr_base, 0x80000u);
	EXPECT_EQ(desc(8).mr_len, 0x4000u);
	EXPECT_EQ(desc(24).mr_base, 0xc0000u);
	EXPECT_EQ(desc(87).mr_base, 0xff000u);
	EXPECT_EQ(desc(0).mr_flags, MDF_FIXBASE | MDF_FIXLEN | MDF_FIXACTIVE | MDF_ACTIVE |
	    MDF_FIRMWARE | MDF_WRITEBACK);
	EXPECT_EQ(attr(16), MDF_UNCACHEABLE);	// 0xa0000 from register 0x259
	EXPECT_STREQ(desc(0).mr_owner, "BIOS");
	EXPECT_EQ(desc(88).mr_base, 0x80000000u);
	EXPECT_EQ(desc(88).mr_len, 0x80000000u);
	EXPECT_EQ(desc(88).mr_flags, MDF_ACTIVE | MDF_FIRMWARE | MDF_UNCACHEABLE);
	EXPECT_FALSE(desc(89).mr_flags & MDF_ACTIVE);
	EXPECT_STREQ(desc(89).mr_owner, "");
}

TEST_F(MemRange, DisabledMtrrsLeaveNoDescriptors)
{
	firmware(0x006);
	EXPECT_EQ(mem_range_softc.mr_ndesc, 0);
	EXPECT_EQ(mem_range_softc.mr_desc, nullptr);
}

TEST_F(MemRange, FixedUpdateChangesExactlyItsRanges)
{
	firmware();
	ASSERT_EQ(set(0xd0000, 0x4000, MDF_WRITECOMBINE), 0);
	// 0xd0000 is 16 pages above 0xc0000, so its descriptor is 24 + 16 = 40 and four pages reach
	// 43. Entries 39 and 44 are the neighbours that must not change.
	for (int i = 39; i <= 44; i++) {
		bool inside = i >= 40 && i <= 43;
		EXPECT_EQ(attr(i), inside ? MDF_WRITECOMBINE : MDF_WRITEBACK) << i;
		EXPECT_STREQ(desc(i).mr_owner, inside ? "test" : "BIOS") << i;
		EXPECT_EQ(bool(desc(i).mr_flags & MDF_FIRMWARE), !inside) << i;
	}
	// 0xd0000 is the low half of the third 4 KiB register.
	EXPECT_EQ(msrs[0x26a], 0x0606060601010101ull);
	EXPECT_EQ(msrs[0x26b], WB8);
	EXPECT_EQ(brackets, 1);
	EXPECT_EQ(brackets_open, 0);
	// The update ran with the MTRRs off and turned them on again.
	ASSERT_FALSE(msr_writes.empty());
	// 0x406 is 0xc06 with only the enable bit 0x800 cleared.
	EXPECT_EQ(msr_writes.front(), std::make_pair(0x2ffu, uint64_t(0x406)));
	EXPECT_EQ(msrs[0x2ff], 0xc06u);

	ASSERT_EQ(set(0x80000, 0x4000, MDF_WRITETHROUGH), 0);
	EXPECT_EQ(attr(8), MDF_WRITETHROUGH);
	EXPECT_EQ(attr(9), MDF_WRITEBACK);
	EXPECT_EQ(msrs[0x258], 0x0606060606060604ull);
}

TEST_F(MemRange, BadRequestsChangeNothing)
{
	firmware();
	struct {
		uint64_t base, len;
		int flags, cmd, error;
	} cases[] = {
		{0x4000000, 0x3000, MDF_WRITEBACK, 0, EINVAL},	// not a power of two
		{0x1000, 0x2000, MDF_WRITEBACK, 0, EINVAL},	// base not a multiple
		{0x4000800, 0x1000, MDF_WRITEBACK, 0, EINVAL},	// base not page aligned
		{0x4000000, 0x800, MDF_WRITEBACK, 0, EINVAL},	// under a page
		{0x4000000, 0x1000, MDF_UNKNOWN, 0, EINVAL},	// no hardware type
		{0xd0000, 0x1000, 0, 1, EPERM},		// fixed ranges stay
		{0x5000000, 0x100000, 0, 1, ENOENT},	// nothing there
		{0x4000000, 0x1000, MDF_WRITEBACK, 2, EOPNOTSUPP},
	};
	// A copy is needed because a request works on the live array, which is then compared byte for
	// byte.
	std::vector<mem_range_desc> before(mem_range_softc.mr_desc,
	    mem_range_softc.mr_desc + mem_range_softc.mr_ndesc);
	for (auto &c : cases) {
		EXPECT_EQ(set(c.base, c.len, c.flags, c.cmd), c.error) << std::hex << c.base;
		EXPECT_EQ(memcmp(before.data(), mem_range_softc.mr_desc,
		    before.size() * sizeof(mem_range_desc)), 0);
	}
	EXPECT_TRUE(msr_writes.empty());
}

TEST_F(MemRange, VariableRangesOverlapOnlyWhenCompatible)
{
	firmware();
	// Write back inside the uncacheable 2 GiB: accepted.
	ASSERT_EQ(set(0x90000000, 0x1000000, MDF_WRITEBACK), 0);
	EXPECT_EQ(desc(89).mr_base, 0x90000000u);
	EXPECT_EQ(desc(89).mr_flags, MDF_ACTIVE | MDF_WRITEBACK);
	EXPECT_EQ(msrs[0x202], 0x90000006u);
	// For 16 MiB the 36-bit mask is 0x1000000000 - 0x1000000 = 0xfff000000, plus the valid bit
	// 0x800.
	EXPECT_EQ(msrs[0x203], 0xfff000800u);
	// Write combining over that write-back range conflicts.
	EXPECT_EQ(set(0x90800000, 0x800000, MDF_WRITECOMBINE), EINVAL);
	// Changing the range itself is allowed.
	ASSERT_EQ(set(0x90000000, 0x1000000, MDF_UNCACHEABLE), 0);
	EXPECT_EQ(attr(89), MDF_UNCACHEABLE);
	EXPECT_EQ(msrs[0x202], 0x90000000u);
	// Removed: inactive, no owner, registers cleared.
	ASSERT_EQ(set(0x90000000, 0x1000000, 0, 1), 0);
	EXPECT_FALSE(desc(89).mr_flags & MDF_ACTIVE);
	EXPECT_STREQ(desc(89).mr_owner, "");
	EXPECT_EQ(msrs[0x202], 0u);
	EXPECT_EQ(msrs[0x203], 0u);
}

TEST_F(MemRange, VariableRangesRunOut)
{
	firmware();
	// The firmware holds one of the eight pairs, so seven are free. The last of these ranges
	// starts at 0x60000000, clear of the uncacheable block at 0x80000000.
	for (int i = 0; i < 7; i++)
		ASSERT_EQ(set(0x10000000ull * uint64_t(i), 0x1000000, MDF_WRITETHROUGH), 0) << i;
	// This range ends exactly at 0x80000000 and overlaps nothing, so the lack of a free pair is
	// the only reason to refuse it.
	EXPECT_EQ(set(0x7f000000, 0x1000000, MDF_WRITETHROUGH), ENOSPC);
}

TEST_F(MemRange, BusyAndUnknownRangesAreGuarded)
{
	firmware();
	desc(88).mr_flags |= MDF_BUSY;
	EXPECT_EQ(set(0x80000000, 0x80000000, MDF_WRITEBACK), EBUSY);
	EXPECT_EQ(set(0x80000000, 0x80000000, 0, 1), EBUSY);
	// Assigning the flags also drops MDF_BUSY, so the next refusal comes from the unknown type.
	// MDF_FORCE then overrides it.
	desc(88).mr_flags = MDF_ACTIVE | MDF_UNKNOWN;
	EXPECT_EQ(set(0x80000000, 0x80000000, MDF_WRITEBACK), EACCES);
	EXPECT_EQ(set(0x80000000, 0x80000000, MDF_WRITEBACK | MDF_FORCE), 0);
	EXPECT_EQ(attr(88), MDF_WRITEBACK);
	// A fixed range of an unknown type needs the force flag as well.
	desc(40).mr_flags = (desc(40).mr_flags & ~MDF_ATTRMASK) | MDF_UNKNOWN;
	EXPECT_EQ(set(0xd0000, 0x4000, MDF_WRITECOMBINE), EACCES);
}

TEST_F(MemRange, ImpossibleVariablePairIsMarked)
{
	// firmware() does not touch this second pair, so the values survive until it runs the fetch.
	msrs[0x202] = 0x10000006;
	msrs[0x203] = 0xff7000800;	// length 0x9000000, no power of two
	firmware();
	EXPECT_TRUE(desc(89).mr_flags & MDF_BOGUS);
	EXPECT_TRUE(desc(89).mr_flags & MDF_ACTIVE);
	EXPECT_FALSE(desc(88).mr_flags & MDF_BOGUS);
}

TEST_F(MemRange, NoBackEndIsNotSupported)
{
	int n = 0;
	EXPECT_EQ(mem_range_attr_get(nullptr, &n), EOPNOTSUPP);
	EXPECT_EQ(set(0, 0x1000, MDF_WRITEBACK), EOPNOTSUPP);
}

TEST_F(MemRange, BackEndFollowsTheProcessor)
{
	// The K6 rows have no feature bits: that back end is chosen by vendor and id alone, from 0x588
	// upwards, while the MTRR one needs bit 12, 0x1000.
	struct {
		const char *vendor;
		u_int id, feature;
		int disabled;
		mem_range_ops *ops;
	} cases[] = {
		{"GenuineIntel", 0x673, 0x1000, 0, &i686_mrops},
		{"AuthenticAMD", 0xf41, 0x1000, 0, &i686_mrops},
		{"GenuineIntel", 0x673, 0x1000, 1, nullptr},	// machdep.disable_mtrrs
		{"GenuineIntel", 0x673, 0, 0, nullptr},		// no MTRR feature
		{"GenuineIntel", 0x543, 0x1000, 0, nullptr},	// family 5
		{"CyrixInstead", 0x673, 0x1000, 0, nullptr},
		{"AuthenticAMD", 0x588, 0, 0, &k6_mrops},	// K6-2 stepping 8
		{"AuthenticAMD", 0x587, 0, 0, nullptr},
		{"AuthenticAMD", 0x590, 0, 0, &k6_mrops},
	};
	for (auto &c : cases)
		EXPECT_EQ(mem_range_choose(c.vendor, c.id, c.feature, c.disabled), c.ops)
		    << c.vendor << " " << std::hex << c.id;
}

TEST_F(MemRange, TypesAndAttributes)
{
	EXPECT_EQ(i686_mtrrtype(MDF_UNCACHEABLE), 0);
	EXPECT_EQ(i686_mtrrtype(MDF_WRITECOMBINE), 1);
	EXPECT_EQ(i686_mtrrtype(MDF_WRITETHROUGH), 4);
	EXPECT_EQ(i686_mtrrtype(MDF_WRITEPROTECT), 5);
	// Flags outside the attribute mask are ignored, but exactly one memory type must be set, or
	// the result is -1.
	EXPECT_EQ(i686_mtrrtype(MDF_WRITEBACK | MDF_ACTIVE), 6);
	EXPECT_EQ(i686_mtrrtype(MDF_UNKNOWN), -1);
	EXPECT_EQ(i686_mtrrtype(MDF_WRITEBACK | MDF_WRITECOMBINE), -1);
}

TEST_F(MemRange, K6RegisterEncoding)
{
	mem_range_softc.mr_op = &k6_mrops;
	msrs[0xc0000085] = 0;
	dev_mem_md_init();
	ASSERT_EQ(mem_range_softc.mr_ndesc, 2);
	ASSERT_EQ(set(0x00e00000, 0x80000, MDF_WRITECOMBINE), 0);
	// The base fills bits 17-31, the mask bits 2-16, and bit 1 means write combining. 512 KiB
	// gives the mask 0x7ffc, shifted to 0x1fff0, so 0xe00000 + 0x1fff0 + 2 = 0xe1fff2.
	EXPECT_EQ(msrs[0xc0000085], 0x00e1fff2u);
	EXPECT_EQ(set(0x00e00000, 0x80000, MDF_WRITECOMBINE), EEXIST);
	EXPECT_EQ(set(0x01000000, 0x20000, MDF_WRITETHROUGH), EOPNOTSUPP);
	EXPECT_EQ(set(0x01010000, 0x20000, MDF_UNCACHEABLE), EINVAL);	// bits 0-16
	EXPECT_EQ(set(0x01000000, 0x10000, MDF_UNCACHEABLE), EINVAL);	// under 128 KiB
	ASSERT_EQ(set(0x01000000, 0x20000, MDF_UNCACHEABLE), 0);
	// The second range lives in the high half of the same register, with bit 0 for uncacheable.
	EXPECT_EQ(msrs[0xc0000085] >> 32, 0x0101fffdu);
	EXPECT_EQ(set(0x02000000, 0x20000, MDF_UNCACHEABLE), ENOSPC);

	// Read back from the register, the 512 KiB range keeps its length.
	free(mem_range_softc.mr_desc, M_MEMDESC);
	mem_range_softc.mr_desc = nullptr;
	dev_mem_md_init();
	EXPECT_EQ(desc(0).mr_base, 0x00e00000u);
	EXPECT_EQ(desc(0).mr_len, 0x80000u);
	EXPECT_EQ(desc(0).mr_flags, MDF_WRITECOMBINE);
	EXPECT_EQ(desc(1).mr_len, 0x20000u);
	EXPECT_EQ(desc(1).mr_flags, MDF_UNCACHEABLE);

	ASSERT_EQ(set(0x00e00000, 0x80000, 0, 1), 0);
	// Only the low half is checked, since the other range still occupies the high half.
	EXPECT_EQ(uint32_t(msrs[0xc0000085]), 0u);
	EXPECT_EQ(set(0x00e00000, 0x80000, 0, 1), ENOENT);
}

} // namespace
