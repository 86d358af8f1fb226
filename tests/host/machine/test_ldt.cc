// Private LDTs through sysarch: descriptor checks, automatic and explicit
// allocation, reading back, clearing, and sharing at fork.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "sys/errno.h"
#include "sys/proc.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "machine/ldt.h"
#include "machine/segments.h"
#include "machine/sysarch.h"

namespace kernel {

extern uint32_t host_ldt_sel;

namespace {

constexpr int ARGS = 0x100;	// user address of the argument record
constexpr int DESCS = 0x200;	// user address of the descriptors

// Base 0x1000 and limit 0xfff are the same for all descriptors, so the outcome of a check depends
// only on type, privilege and presence.
segment_descriptor
desc(uint32_t type, uint32_t dpl, uint32_t present)
{
	soft_segment_descriptor ssd = {0x1000, 0xfff, type, dpl, present, 0, 0, 1, 0};
	segment_descriptor sd;
	ssdtosd(&ssd, &sd);
	return sd;
}

struct Ldt : ::testing::Test {
	// Stands in for user memory: user address n is byte n of this vector. The window is set up
	// from its data pointer, so it must not be resized during a test.
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x20000);
	thread *td = nullptr;

	void SetUp() override
	{
		host_kernel_init();
		host_set_user_window(mem.data(), mem.size());
		td = curthread;
	}
	void TearDown() override
	{
		// Also runs after tests that never made a private table, so it has to accept a process
		// without one.
		user_ldt_free(td);
		host_clear_user_window();
	}
	template <typename T> T &at(int addr) { return *reinterpret_cast<T *>(mem.data() + addr); }
	// Builds the argument record in user memory and goes through sysarch, as a program would.
	// Without descriptors the record carries a null pointer, which asks I386_SET_LDT to clear the
	// range.
	int call(int op, u_int start, u_int num, bool with_descs = true)
	{
		at<i386_ldt_args>(ARGS) = {start,
		    with_descs ? user_ptr<void>::from_addr(DESCS) : nullptr, num};
		sysarch_args a = {op, user_ptr<char>::from_addr(ARGS)};
		return sysarch(td, &a);
	}
	// Valid only while the process has a private table, because md_ldt is dereferenced unchecked.
	segment_descriptor *entries() const
	{
		return reinterpret_cast<segment_descriptor *>(td->td_proc->p_md.md_ldt->ldt_base);
	}
};

// Being absent excuses a kernel data segment, but not a system type or conforming code.
TEST_F(Ldt, DescriptorChecks)
{
	struct {
		const char *what;
		segment_descriptor sd;
		int error;
	} const cases[] = {
		{"user data", desc(SDT_MEMRWA, SEL_UPL, 1), 0},
		{"user code", desc(SDT_MEMERA, SEL_UPL, 1), 0},
		{"kernel data", desc(SDT_MEMRWA, SEL_KPL, 1), EACCES},
		{"absent kernel data", desc(SDT_MEMRWA, SEL_KPL, 0), 0},
		{"call gate", desc(SDT_SYS386CGT, SEL_UPL, 1), EACCES},
		{"tss", desc(SDT_SYS386TSS, SEL_UPL, 0), EACCES},
		{"absent conforming code", desc(28, SEL_UPL, 0), EACCES},
		{"conforming code", desc(31, SEL_UPL, 1), 0},
	};
	for (const auto &c : cases) {
		// The check may modify its argument, as the null descriptor below shows, so it gets a copy
		// that can be compared with the table entry.
		segment_descriptor sd = c.sd;
		EXPECT_EQ(ldt_descriptor_check(&sd), c.error) << c.what;
		EXPECT_EQ(std::memcmp(&sd, &c.sd, sizeof(sd)), 0) << c.what << " changed";
	}
	// A null descriptor is stored with its present bit cleared.
	segment_descriptor null = {0, 0x8000};
	EXPECT_EQ(ldt_descriptor_check(&null), 0);
	EXPECT_EQ(null.sd_hi, 0u);
}

TEST_F(Ldt, DefaultTableReadsSeventeenEntries)
{
	// Asks for 20 entries but gets the 17 that exist, 17 * 8 = 136 bytes. A start past the end is
	// an error instead of a short read.
	ASSERT_EQ(call(I386_GET_LDT, 0, 20), 0);
	EXPECT_EQ(td->td_retval[0], 17);
	EXPECT_EQ(std::memcmp(&at<char>(DESCS), ldt, 136), 0);
	EXPECT_EQ(call(I386_GET_LDT, 18, 1), EINVAL);
	EXPECT_EQ(call(I386_GET_LDT, 0, 9000), EINVAL);
}

TEST_F(Ldt, AutomaticAllocationMakesA512EntryTable)
{
	at<segment_descriptor>(DESCS) = desc(SDT_MEMRWA, SEL_UPL, 1);
	ASSERT_EQ(call(I386_SET_LDT, LDT_AUTO_ALLOC, 1), 0);
	// Entries 0 to 16 are the defaults, so 17 is the first free one.
	EXPECT_EQ(td->td_retval[0], 17);
	user_ldt *pldt = td->td_proc->p_md.md_ldt;
	ASSERT_NE(pldt, nullptr);
	EXPECT_EQ(pldt->ldt_len, 512);
	EXPECT_EQ(pldt->ldt_refcnt, 1);
	// The default entries were copied; the table is this CPU's LDT.
	EXPECT_EQ(std::memcmp(entries(), ldt, sizeof(ldt)), 0);
	EXPECT_EQ(host_ldt_sel, USER_LDT_SEL);
	EXPECT_EQ(PCPU_GET(currentldt), int(USER_LDT_SEL));
	soft_segment_descriptor ssd;
	sdtossd(&pldt->ldt_sd, &ssd);
	EXPECT_EQ(ssd.ssd_type, SDT_SYSLDT);
	// The limit is the offset of the last byte: 512 * 8 - 1 = 4095.
	EXPECT_EQ(ssd.ssd_limit, 512u * 8 - 1);
	EXPECT_EQ(ssd.ssd_base, reinterpret_cast<uint32_t>(pldt->ldt_base));
	// The next one takes the next free entry.
	ASSERT_EQ(call(I386_SET_LDT, LDT_AUTO_ALLOC, 1), 0);
	EXPECT_EQ(td->td_retval[0], 18);
}

TEST_F(Ldt, ExplicitRangeGrowsSetsAndClears)
{
	for (int i = 0; i < 3; i++)
		at<segment_descriptor>(DESCS + 8 * i) = desc(SDT_MEMRWA, SEL_UPL, 1);
	// The range ends at entry 602, past a 512-entry table, so the table has to grow to 1024.
	ASSERT_EQ(call(I386_SET_LDT, 600, 3), 0);
	EXPECT_EQ(td->td_retval[0], 600);
	EXPECT_EQ(td->td_proc->p_md.md_ldt->ldt_len, 1024);
	// Wipes the descriptors just written; otherwise the comparison after the read would pass even
	// if nothing were copied out.
	std::memset(&at<char>(DESCS), 0, 24);
	ASSERT_EQ(call(I386_GET_LDT, 600, 3), 0);
	EXPECT_EQ(td->td_retval[0], 3);
	segment_descriptor want = desc(SDT_MEMRWA, SEL_UPL, 1);
	EXPECT_EQ(std::memcmp(&at<char>(DESCS + 16), &want, 8), 0);

	// A rejected descriptor leaves the table as it was.
	at<segment_descriptor>(DESCS + 8) = desc(SDT_MEMRWA, SEL_KPL, 1);
	// Entry 600 gets a valid descriptor and 601 a kernel one. The call must fail and leave the old
	// 601 in place.
	EXPECT_EQ(call(I386_SET_LDT, 600, 2), EACCES);
	EXPECT_EQ(std::memcmp(&entries()[601], &want, 8), 0);

	// Clearing a range through sysarch, then (start 0, count 0, which
	// sysarch's count check keeps from user space) everything past the
	// default entries.
	ASSERT_EQ(call(I386_SET_LDT, 602, 1, false), 0);
	EXPECT_EQ(entries()[602].sd_hi, 0u);
	EXPECT_NE(entries()[601].sd_hi, 0u);
	// Called directly with a null descriptor pointer. Start 0 with count 0 means "clear all but
	// the defaults"; any other start with count 0, such as 5 below, is refused.
	i386_ldt_args all = {0, nullptr, 0};
	ASSERT_EQ(i386_set_ldt(td, &all, nullptr), 0);
	EXPECT_EQ(entries()[600].sd_hi, 0u);
	EXPECT_EQ(entries()[601].sd_hi, 0u);
	EXPECT_EQ(std::memcmp(entries(), ldt, sizeof(ldt)), 0);
	i386_ldt_args none = {5, nullptr, 0};
	EXPECT_EQ(i386_set_ldt(td, &none, nullptr), EINVAL);

	// 8190 + 3 = 8193 passes the 8192 entries an LDT can hold.
	EXPECT_EQ(call(I386_SET_LDT, 8190, 3), EINVAL);
}

TEST_F(Ldt, FreeGoesBackToTheDefaultTable)
{
	at<segment_descriptor>(DESCS) = desc(SDT_MEMRWA, SEL_UPL, 1);
	ASSERT_EQ(call(I386_SET_LDT, LDT_AUTO_ALLOC, 1), 0);
	user_ldt *pldt = td->td_proc->p_md.md_ldt;
	// With the count at 2, user_ldt_free drops one reference and the table stays allocated, so its
	// count can still be read. The deref at the end gives up the last one.
	pldt->ldt_refcnt++;	// as a process sharing its memory would
	user_ldt_free(td);
	EXPECT_EQ(td->td_proc->p_md.md_ldt, nullptr);
	// Dropping the private table must also reload the default selector, or the CPU would go on
	// using a table the process no longer owns.
	EXPECT_EQ(host_ldt_sel, uint32_t(_default_ldt));
	EXPECT_EQ(pldt->ldt_refcnt, 1);
	user_ldt_deref(pldt);
}

} // namespace
} // namespace kernel
