// Kernel malloc statistics: the kern.malloc report, the kern.malloc_stats
// stream, per-type usage and the kernel-memory type check.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "../kern/sysctl_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/sysctl.h"
#include "malloc_fixture.h"

using namespace kernel;

MALLOC_DEFINE(M_STATA, "stat_a", "first statistics test type");
MALLOC_DEFINE(M_STATB, "stat_b", "second statistics test type");
MALLOC_DEFINE(M_STATC, "stat_c", "never used");

namespace {

// Reads a whole sysctl into a buffer of 256 KiB and cuts it to the length the kernel reports, so
// that size checks see the exact output.
std::vector<char>
read_sysctl(const char *name)
{
	std::vector<char> buf(256 * 1024);
	size_t len = buf.size(), got = 0;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, name, buf.data(), &len, nullptr, 0, &got, 0), 0);
	buf.resize(got);
	return buf;
}

// The order matters: new types go to the head of the list, so a walk meets stat_c, then stat_b,
// then stat_a.
void
boot_three()
{
	malloc_test_boot(M_STATA);
	malloc_test_register(M_STATB);
	malloc_test_register(M_STATC);
	register_static_sysctls_once();
}

} // namespace

TEST(MallocStats, ReportLinesAndBucketLists)
{
	boot_three();
	void *a[3];
	for (auto &p : a)
		p = malloc(100, M_STATA, M_WAITOK);
	// Rounded up, these take 4096, 32 and 12288 bytes. The 32-byte block is freed before the
	// report: it no longer counts as in use, but still as a request and in the size list.
	void *b1 = malloc(3000, M_STATB, M_WAITOK);
	void *b2 = malloc(20, M_STATB, M_WAITOK);
	void *b3 = malloc(9000, M_STATB, M_WAITOK);
	free(b2, M_STATB);

	std::vector<char> v = read_sysctl("kern.malloc");
	// The report is text, so the string stops at the first null byte if there is one.
	std::string text(v.data(), strnlen(v.data(), v.size()));
	EXPECT_EQ(text.rfind("\n        Type  InUse MemUse HighUse Requests  Size(s)\n", 0), 0u);
	// 3 x 112 bytes: 1K in use.
	EXPECT_NE(text.find("\n       stat_a     3     1K       -        3  112\n"),
	    std::string::npos) << text;
	// 4096 + 12288 bytes in use; buckets in index order; large sizes none.
	EXPECT_NE(text.find("\n       stat_b     2    16K       -        3  32,4096\n"),
	    std::string::npos) << text;
	EXPECT_EQ(text.find("stat_c"), std::string::npos);	// never used
	for (auto p : a)
		free(p, M_STATA);
	free(b1, M_STATB);
	free(b3, M_STATB);
}

TEST(MallocStats, StreamHasEveryTypeInListOrder)
{
	boot_three();
	void *p = malloc(500, M_STATC, M_WAITOK);
	std::vector<char> v = read_sysctl("kern.malloc_stats");
	ASSERT_GE(v.size(), 16u);
	malloc_type_stream_header h;
	memcpy(&h, v.data(), sizeof(h));
	EXPECT_EQ(h.mtsh_version, 1u);
	EXPECT_EQ(h.mtsh_maxcpus, 1u);
	EXPECT_EQ(int(h.mtsh_count), kmemcount);
	// A 16-byte header, then 96 bytes per type: 32 for the name and 64 for the statistics.
	ASSERT_EQ(v.size(), 16 + size_t(kmemcount) * 96);
	// Newest first: stat_c was registered last.
	EXPECT_STREQ(v.data() + 16, "stat_c");
	malloc_type_stats s;
	// Past the header and the first type's name, at byte 48.
	memcpy(&s, v.data() + 16 + 32, sizeof(s));
	EXPECT_EQ(s.mts_memalloced, 512u);
	EXPECT_EQ(s.mts_numallocs, 1u);
	// 500 bytes were served by the 512 bucket, number 9.
	EXPECT_EQ(s.mts_size, uint64_t(1) << 9);
	EXPECT_STREQ(v.data() + 16 + 96, "stat_b");
	free(p, M_STATC);
}

TEST(MallocStats, UsageNeverWrapsAndSeverity)
{
	boot_three();
	void *p = malloc(64, M_STATA, M_WAITOK);
	EXPECT_EQ(malloc_type_mem_used(M_STATA), 64u);
	// A free charged to the wrong type: its frees exceed its allocations.
	free(p, M_STATB);
	// 64 bytes freed against none allocated: the difference is reported as 0, not as a huge
	// unsigned number.
	EXPECT_EQ(malloc_type_mem_used(M_STATB), 0u);
	EXPECT_EQ(malloc_type_mem_severe(M_STATB), 0);
	u_int saved = vm_kmem_mt_max;
	// Below the 64 bytes still charged to stat_a, whose matching free went to stat_b.
	vm_kmem_mt_max = 32;
	EXPECT_EQ(malloc_type_mem_severe(M_STATA), 1);
	vm_kmem_mt_max = saved;
}

TEST(MallocStats, TypeCheckLogsOncePerMinute)
{
	boot_three();
	// The console must be up for the log text to be captured.
	cninit();
	void *a = malloc(4096, M_STATA, M_WAITOK);
	void *b = malloc(8192, M_STATB, M_WAITOK);
	u_int saved = vm_kmem_mt_max;
	vm_kmem_mt_max = 5000 * 1024 / 1000;	// 5120: threshold 4080
	host_console_clear();
	u_int percent = malloc_check_kmem_types();
	std::string out = host_console_text();
	// Two types over 80%: only the first on the list is reported.
	EXPECT_NE(out.find("kmem type stat_b using 8K, exceeding limit 5K"), std::string::npos)
	    << out;
	EXPECT_EQ(out.find("stat_a"), std::string::npos) << out;
	// Worked out in whole kilobytes: 8K against a limit of 5K is 160 percent.
	EXPECT_EQ(percent, (8u * 100) / 5);
	EXPECT_EQ(M_STATB->ks_maxused, 8192u);
	host_console_clear();
	(void)malloc_check_kmem_types();
	// The second check follows at once, within the same minute, so it logs nothing although both
	// types are still over.
	EXPECT_EQ(std::string(host_console_text()).find("kmem type"), std::string::npos);
	vm_kmem_mt_max = saved;
	free(a, M_STATA);
	free(b, M_STATB);
}

TEST(MallocStats, UninitWarnsAboutLeaks)
{
	boot_three();
	cninit();
	int count = kmemcount;
	// 40 bytes take a 64-byte block, the size the warning names.
	void *p = malloc(40, M_STATC, M_WAITOK);
	host_console_clear();
	malloc_uninit(M_STATC);
	EXPECT_EQ(kmemcount, count - 1);
	// With the handle gone there are no counters left to charge, yet the late free below must
	// still be accepted.
	EXPECT_EQ(M_STATC->ks_handle, nullptr);
	EXPECT_NE(std::string(host_console_text()).find(
	    "Warning: memory type stat_c leaked memory on destroy (1 allocations, 64 bytes leaked)."),
	    std::string::npos) << host_console_text();
	free(p, M_STATC);	// no longer counted
}
