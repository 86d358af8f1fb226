// Statistics export: vm.zone, vm.zone_count, vm.zone_stats, and the
// debugging constructors.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "../kern/sysctl_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "vm/uma_stats.h"
#include "uma_fixture.h"

using namespace kernel;

namespace {

// Reads a sysctl from inside the kernel and returns just the bytes it produced. Without errorp a
// failure is a test failure; with it, the caller gets the error and judges it. The buffer is cut
// to got, which starts at 0.
std::vector<char>
read_sysctl(const char *name, int *errorp = nullptr)
{
	std::vector<char> buf(256 * 1024);
	size_t len = buf.size(), got = 0;
	int error = kernel_sysctlbyname(nullptr, name, buf.data(), &len, nullptr, 0, &got, 0);
	if (errorp != nullptr)
		*errorp = error;
	else
		EXPECT_EQ(error, 0) << name;
	buf.resize(got);
	return buf;
}

int
zone_count()
{
	std::vector<char> v = read_sysctl("vm.zone_count");
	int n = 0;
	memcpy(&n, v.data(), sizeof(n));
	return n;
}

} // namespace

TEST(UmaStats, ZoneTextTable)
{
	uma_test_boot(true);
	register_static_sysctls_once();
	// The name is exactly 12 characters, the widest that fits the column uncut; the 23 characters
	// of the next zone's name must lose their tail.
	uma_zone_t z12 = uma_zcreate("abcdefghijkl", 100, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	uma_zone_t zlong = uma_zcreate("a_rather_long_zone_name", 24, nullptr, nullptr,
	    nullptr, nullptr, UMA_ALIGN_PTR, 0);
	// A limit of 50 items is rounded up to whole pages: at 39 items a page that takes 2 pages, so
	// the table shows 78.
	uma_zone_set_max(z12, 50);
	void *a = uma_zalloc(z12, M_NOWAIT), *b = uma_zalloc(z12, M_NOWAIT);
	std::vector<char> v = read_sysctl("vm.zone");
	ASSERT_FALSE(v.empty());
	// The terminating NUL is part of the output, and building the string from v.data() on the next
	// line relies on it.
	EXPECT_EQ(v.back(), '\0');
	std::string text(v.data());
	// rfind with position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(text.rfind("\nITEM            SIZE     LIMIT     USED    FREE  REQUESTS\n\n", 0), 0u);
	// Name cut at 12 characters, colon right after; limit 2 pages of 39
	// items; the bucket fill holds 38 of the 40 items taken.
	EXPECT_NE(text.find("\nabcdefghijkl:    100,       78,      2,     76,        2\n"),
	    std::string::npos) << text;
	EXPECT_NE(text.find("\na_rather_lon:"), std::string::npos);
	EXPECT_NE(text.find("\nUMA Kegs:"), std::string::npos);
	EXPECT_NE(text.find("\n16:"), std::string::npos);
	uma_zfree(z12, a);
	uma_zfree(z12, b);
	uma_zdestroy(zlong);
}

TEST(UmaStats, ZoneCountFollowsCreateAndDestroy)
{
	uma_test_boot(true);
	register_static_sysctls_once();
	int before = zone_count();
	uma_zone_t z = uma_zcreate("counted", 32, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	// A secondary zone has no keg of its own and shares the one of z, yet it counts as a zone,
	// hence the 2 below.
	uma_zone_t s = uma_zsecond_create("counted2", nullptr, nullptr, nullptr, nullptr, z);
	EXPECT_EQ(zone_count(), before + 2);
	// The secondary zone goes first, while the zone whose keg it shares still exists.
	uma_zdestroy(s);
	uma_zdestroy(z);
	EXPECT_EQ(zone_count(), before);
}

TEST(UmaStats, ZoneStatsStream)
{
	uma_test_boot(true);
	register_static_sysctls_once();
	uma_zone_t z = uma_zcreate("streamed", 200, nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	uma_zone_t s = uma_zsecond_create("streamed2", nullptr, nullptr, nullptr, nullptr, z);
	void *p = uma_zalloc(z, M_NOWAIT);
	std::vector<char> v = read_sysctl("vm.zone_stats");
	// Read after the stream, so no zone may be created or destroyed between the two reads or the
	// size check fails.
	int count = zone_count();
	// A 16-byte stream header, then for each zone a 120-byte type header and one 64-byte per-CPU
	// record: 3 zones would give 16 + 3 * 184 = 568 bytes.
	ASSERT_EQ(v.size(), 16 + size_t(count) * (120 + 64));	// one CPU slot
	uma_stream_header ush;
	memcpy(&ush, v.data(), sizeof(ush));
	EXPECT_EQ(ush.ush_version, 1u);
	EXPECT_EQ(ush.ush_maxcpus, 1u);
	EXPECT_EQ(int(ush.ush_count), count);

	// The checks in the loop run only for names that turn up, so these flags catch a zone absent
	// from the stream.
	bool found = false, found2 = false, internal_zero = false;
	for (int i = 0; i < count; i++) {
		const char *rec = v.data() + 16 + size_t(i) * 184;
		uma_type_header uth;
		uma_percpu_stat ups;
		memcpy(&uth, rec, sizeof(uth));
		memcpy(&ups, rec + 120, sizeof(ups));
		if (strcmp(uth.uth_name, "streamed") == 0) {
			found = true;
			EXPECT_EQ(uth.uth_size, 200u);
			// The alignment is a mask: 3 stands for multiples of 4.
			EXPECT_EQ(uth.uth_align, 3u);
			EXPECT_EQ(uth.uth_zone_flags, 0u);
			EXPECT_EQ(uth.uth_pages, z->uz_keg->uk_pages);
			EXPECT_EQ(ups.ups_allocs, 1u);	// not yet folded
			// No item may be lost: those in the CPU cache, those free in the keg and the one held
			// in p add up to all that the keg's pages hold.
			EXPECT_EQ(ups.ups_cache_free + uth.uth_keg_free + 1,
			    uint64_t(z->uz_keg->uk_ipers) * uth.uth_pages);
		} else if (strcmp(uth.uth_name, "streamed2") == 0) {
			found2 = true;
			EXPECT_EQ(uth.uth_zone_flags, UTH_ZONE_SECONDARY);
		} else if (strcmp(uth.uth_name, "UMA Kegs") == 0) {
			// This internal zone must show an all-zero per-CPU record while its allocations still
			// appear in the type header.
			static const uma_percpu_stat zero = {};
			internal_zero = memcmp(&ups, &zero, sizeof(zero)) == 0 && uth.uth_allocs > 0;
		}
	}
	EXPECT_TRUE(found);
	EXPECT_TRUE(found2);
	EXPECT_TRUE(internal_zero);
	uma_zfree(z, p);
}

TEST(UmaStats, TrashCtorReportsTheFirstChangedWord)
{
	uma_test_boot(true);
	cninit();
	uint32_t item[8];
	trash_init(item, sizeof(item), 0);
	item[2] = 0x1234;
	// A second changed word, which must not be reported: the message names item[2] alone.
	item[5] = 0x5678;
	host_console_clear();
	EXPECT_EQ(trash_ctor(item, sizeof(item), nullptr, 0), 0);
	char expect[128];
	snprintf(expect, sizeof(expect), "Memory modified after free %p(32) val=1234 @ %p\n",
	    static_cast<void *>(item), static_cast<void *>(&item[2]));
	EXPECT_EQ(std::string(host_console_text()), std::string(expect));
	host_console_clear();
	// The destructor writes the fill pattern again over both changed words, so the next
	// constructor finds nothing to report.
	trash_dtor(item, sizeof(item), nullptr);
	EXPECT_EQ(trash_ctor(item, sizeof(item), nullptr, 0), 0);
	EXPECT_EQ(std::string(host_console_text()), "");
}
