// Kernel profiling through kern.prof, and profil()'s deferred user ticks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../vfs/vfs_fixture.h"
#include "machine/host_console.h"
#include "sys/clock.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/gmon.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "machine/host_uaccess.h"

namespace kernel {
// Start and end of the text range to be profiled; the end is exclusive. The tests set it before
// they initialise profiling, since the tables are sized from it.
extern uintptr_t host_gmon_text[2];
extern int profprocs;

namespace {

// Each test starts with an empty console and a text of 0x40000 bytes. Profiling state is global,
// so it has to be undone after every test.
class Prof : public VfsTest {
protected:
	void SetUp() override
	{
		VfsTest::SetUp();
		static bool once;
		if (!once) {
			cninit();
			sysctl_register_all(nullptr);
		}
		once = true;
		host_console_clear();
		host_gmon_text[0] = 0x00100000;
		host_gmon_text[1] = 0x00140000;
	}
	// Releases the tables whatever state the test ended in. If they are already gone, the request
	// succeeds and changes nothing.
	void TearDown() override
	{
		(void)state(GMON_PROF_UNINIT);
		VfsTest::TearDown();
	}
	// Sends a request to kern.prof with mib as the rest of the name. On entry *oldlen is the size
	// of the buffer; on return it is the number of bytes produced, also after an error, so callers
	// must set it again before the next read.
	int prof(std::vector<int> mib, void *old, size_t *oldlen, const void *nw, size_t nwlen)
	{
		std::vector<int> name = {1, 16};	// kern.prof
		name.insert(name.end(), mib.begin(), mib.end());
		size_t got = 0;
		int error = kernel_sysctl(td, name.data(), u_int(name.size()), old, oldlen, nw,
		    nwlen, &got, 0);
		if (oldlen != nullptr)
			*oldlen = got;
		return error;
	}
	int state(int s) { return prof({GPROF_STATE}, nullptr, nullptr, &s, sizeof(s)); }
	int state()
	{
		int s = -1;
		size_t len = sizeof(s);
		EXPECT_EQ(prof({GPROF_STATE}, &s, &len, nullptr, 0), 0);
		return s;
	}
	// Reads the counters through the sysctl. Each takes two bytes, so the vector has half as many
	// elements as kcountsize has bytes, and it is cut to the length actually returned.
	std::vector<uint16_t> histogram()
	{
		size_t len = _gmonparam.kcountsize;
		std::vector<uint16_t> h(len / 2);
		EXPECT_EQ(prof({GPROF_COUNT}, h.data(), &len, nullptr, 0), 0);
		h.resize(len / 2);
		return h;
	}
};

TEST_F(Prof, StatesAllocateCountAndRelease)
{
	EXPECT_EQ(state(), GMON_PROF_UNINIT);
	EXPECT_EQ(state(4), EINVAL);	// not the current state
	EXPECT_EQ(state(GMON_PROF_UNINIT), 0);
	EXPECT_EQ(state(GMON_PROF_ON), 0);
	EXPECT_EQ(std::string(host_console_text()),
	    "Profiling kernel, textsize=262144 [100000..140000]\n");
	EXPECT_EQ(state(), GMON_PROF_ON);
	EXPECT_EQ(_gmonparam.profrate, profhz);
	EXPECT_NE(proc0.p_flag & P_PROFIL, 0);
	EXPECT_EQ(profprocs, 1);

	kprof_tick(0x00100000 + 0x25);	// counter 2: one per 16 bytes
	// 0x25 / 16 and 0x2f / 16 are both 2, so the two ticks land in the same counter.
	kprof_tick(0x00100000 + 0x2f);
	kprof_tick(0x000fffff);		// below the text
	kprof_tick(0x00140000);		// past it
	auto h = histogram();
	ASSERT_EQ(h.size(), 0x40000u / 16);
	EXPECT_EQ(h[2], 2);
	// One counter is nonzero out of 16384, which proves that the two ticks outside the text were
	// dropped and not stored at an edge.
	EXPECT_EQ(std::count(h.begin(), h.end(), 0), long(h.size()) - 1);

	EXPECT_EQ(state(GMON_PROF_OFF), 0);
	EXPECT_EQ(proc0.p_flag & P_PROFIL, 0);
	EXPECT_EQ(profprocs, 0);
	kprof_tick(0x00100000 + 0x25);	// off: not counted
	// Turning profiling off keeps the tables, so the counts can still be read; GMON_PROF_UNINIT is
	// what releases them.
	EXPECT_EQ(histogram()[2], 2);
	EXPECT_EQ(state(4), EINVAL);
	EXPECT_EQ(state(GMON_PROF_OFF), 0);

	EXPECT_EQ(state(GMON_PROF_UNINIT), 0);
	EXPECT_EQ(_gmonparam.kcount, 0u);
	EXPECT_EQ(_gmonparam.kcountsize, 0u);
	// With no tables, a read of the counters succeeds with zero bytes instead of failing.
	size_t len = 64;
	char buf[64];
	EXPECT_EQ(prof({GPROF_COUNT}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(len, 0u);
	// The text-size line comes once per initialisation.
	EXPECT_EQ(std::string(host_console_text()),
	    "Profiling kernel, textsize=262144 [100000..140000]\n");
}

TEST_F(Prof, RequestErrors)
{
	int v = 0;
	size_t len = sizeof(v);
	// Exactly one number must follow kern.prof: none or two give ENOTDIR, while a single unknown
	// one gives EOPNOTSUPP.
	EXPECT_EQ(prof({}, &v, &len, nullptr, 0), ENOTDIR);
	EXPECT_EQ(prof({0, 0}, &v, &len, nullptr, 0), ENOTDIR);
	EXPECT_EQ(prof({5}, &v, &len, nullptr, 0), EOPNOTSUPP);
	gmonparam g{};
	// The parameters and the counters can be read but not written through this node.
	EXPECT_EQ(prof({GPROF_GMONPARAM}, nullptr, nullptr, &g, sizeof(g)), EPERM);
	EXPECT_EQ(prof({GPROF_COUNT}, nullptr, nullptr, &v, sizeof(v)), EPERM);
	len = sizeof(g);
	ASSERT_EQ(prof({GPROF_GMONPARAM}, &g, &len, nullptr, 0), 0);
	EXPECT_EQ(len, sizeof(gmonparam));
	EXPECT_EQ(g.state, GMON_PROF_UNINIT);
	EXPECT_EQ(g.histcounter_type, 16);
}

TEST_F(Prof, TableSizesFollowTheText)
{
	// The histogram takes 2 bytes per 16 of text: 0x40000 / 8 = 0x8000. The arc limit is 2 percent
	// of the text size, 262144 * 2 / 100 = 5242, held between MINARCS and MAXARCS. In the second
	// row the range becomes 0x100000 to 0x100110, and 2 percent of its 272 bytes is 5, so the
	// minimum applies.
	struct {
		uintptr_t lo, hi;
		uint32_t textsize, kcountsize, fromssize;
		int32_t tolimit;
	} cases[] = {
		{0x00100000, 0x00140000, 0x40000, 0x8000, 0x8000, 5242},
		{0x00100003, 0x00100101, 0x110, 0x22, 0x22, MINARCS},	// rounded out to 16
		{0x00100000, 0x00900000, 0x800000, 0x100000, 0x100000, MAXARCS},
	};
	for (auto &c : cases) {
		host_gmon_text[0] = c.lo;
		host_gmon_text[1] = c.hi;
		// Going from uninitialised to off allocates the tables without starting to count. The
		// range is read at that point, so each row must end by releasing them or the next would
		// keep the old sizes.
		ASSERT_EQ(state(GMON_PROF_OFF), 0);
		EXPECT_EQ(_gmonparam.textsize, c.textsize) << std::hex << c.hi;
		EXPECT_EQ(_gmonparam.kcountsize, c.kcountsize);
		EXPECT_EQ(_gmonparam.fromssize, c.fromssize);
		EXPECT_EQ(_gmonparam.tolimit, c.tolimit);
		EXPECT_EQ(_gmonparam.tossize, uint32_t(c.tolimit) * 12);
		// Arcs, histogram and call sites in one allocation.
		EXPECT_EQ(_gmonparam.kcount, _gmonparam.tos + _gmonparam.tossize);
		EXPECT_EQ(_gmonparam.froms, _gmonparam.kcount + _gmonparam.kcountsize);
		ASSERT_EQ(state(GMON_PROF_UNINIT), 0);
	}
}

TEST_F(Prof, ExtendingTheTextKeepsTheCounts)
{
	uint32_t high = _gmonparam.highpc;
	kmupetext(0x00200000);	// uninitialised: nothing
	EXPECT_EQ(_gmonparam.highpc, high);
	EXPECT_EQ(_gmonparam.tos, 0u);
	ASSERT_EQ(state(GMON_PROF_ON), 0);
	kprof_tick(0x00100000 + 0x3fff0);	// the last counter
	uint32_t oldtos = _gmonparam.tos;
	kmupetext(0x0013fff1);	// rounds to the current end: nothing
	EXPECT_EQ(_gmonparam.tos, oldtos);
	// The end is rounded up to 0x150010, which gives 0x5001 counters. The tick at 0x150000 below
	// belongs to the last one, index 0x5000.
	kmupetext(0x00150001);
	EXPECT_EQ(_gmonparam.highpc, 0x00150010u);
	EXPECT_EQ(_gmonparam.textsize, 0x50010u);
	EXPECT_EQ(_gmonparam.state, GMON_PROF_ON);
	kprof_tick(0x00150000);	// newly covered
	auto h = histogram();
	ASSERT_EQ(h.size(), 0x50010u / 16);
	EXPECT_EQ(h[0x3fff0 / 16], 1);
	EXPECT_EQ(h[0x50000 / 16], 1);
	EXPECT_EQ(std::count(h.begin(), h.end(), 0), long(h.size()) - 2);
}

TEST_F(Prof, ProfilDefersInterruptTicksToTheAst)
{
	proc *p = td->td_proc;
	alignas(2) static uint16_t samples[32];
	memset(samples, 0, sizeof(samples));
	// 65536 maps the text one to one and is the largest scale; one more is refused before the
	// process is marked as profiled.
	profil_args bad{host_user_ptr(samples), sizeof(samples), 0x2000, 65537};
	EXPECT_EQ(profil(td, &bad), EINVAL);
	EXPECT_EQ(p->p_flag & P_PROFIL, 0);

	profil_args a{host_user_ptr(samples), sizeof(samples), 0x2000, 65536};
	ASSERT_EQ(profil(td, &a), 0);
	EXPECT_NE(p->p_flag & P_PROFIL, 0);
	EXPECT_EQ(profprocs, 1);
	EXPECT_EQ(p->p_stats->p_prof.pr_off, 0x2000u);

	// At full scale the distance from the offset is the byte position in the buffer: 0x1f0 is 496,
	// and the buffer has 64 bytes.
	addupc_intr(td, 0x2000 + 0x1f0, 1);	// past the buffer: nothing owed
	EXPECT_EQ(td->td_pflags & TDP_OWEUPC, 0);
	addupc_intr(td, 0x1fff, 1);		// below the offset
	EXPECT_EQ(td->td_pflags & TDP_OWEUPC, 0);
	addupc_intr(td, 0x2000 + 10, 1);
	EXPECT_NE(td->td_pflags & TDP_OWEUPC, 0);
	EXPECT_NE(td->td_flags & TDF_ASTPENDING, 0);
	EXPECT_EQ(td->td_profil_addr, 0x2000u + 10);
	EXPECT_EQ(samples[5], 0);	// nothing touched user memory yet
	// Does by hand what the return to user mode would do with the saved address and ticks. No trap
	// runs here, so the two request flags are cleared by hand as well.
	addupc_task(td, td->td_profil_addr, td->td_profil_ticks);
	EXPECT_EQ(samples[5], 1);	// base + 10
	td->td_pflags &= ~TDP_OWEUPC;
	td->td_flags &= ~TDF_ASTPENDING;

	profil_args again = a;	// already on: counted once
	ASSERT_EQ(profil(td, &again), 0);
	EXPECT_EQ(profprocs, 1);
	profil_args stop{nullptr, 0, 0, 0};
	ASSERT_EQ(profil(td, &stop), 0);
	EXPECT_EQ(p->p_flag & P_PROFIL, 0);
	EXPECT_EQ(profprocs, 0);
	ASSERT_EQ(profil(td, &stop), 0);	// stopping twice is harmless
	EXPECT_EQ(profprocs, 0);
	p->p_stats->p_prof = {};
}

} // namespace
} // namespace kernel
