// Mbuf zones and primitives: sizing from memory, what the constructors
// leave in an mbuf, shared storage released by its last holder, caller
// storage and the rate-limited failure report.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

#include "mbuf_fixture.h"
#include "sys/kenv.h"
#include "sys/time.h"
#include "machine/memsize.h"

using namespace kernel;

namespace {

// Checks how mbuf and cluster counts are derived from memory, and how storage is handed out,
// shared and given back. The sizing tests overwrite kernel globals, so their fixture copies these
// when it is constructed and puts them back in TearDown, before the base fixture's own TearDown
// runs. The other tests take items from the zones, look at the mbuf fields and the mbstat
// counters, and free what they took. The last test moves time_uptime by hand and restores it
// itself.
struct MbufSizing : MbufTest {
	long saved_physmem = physmem;
	int saved[5] = {nmbclusters, nmbufs, int(m_ncl_sys_thresh_low),
		int(m_ncl_sys_thresh_medium), int(m_ncl_sys_thresh_high)};
	void TearDown() override
	{
		physmem = saved_physmem;
		nmbclusters = saved[0];
		nmbufs = saved[1];
		m_ncl_sys_thresh_low = saved[2];
		m_ncl_sys_thresh_medium = saved[3];
		m_ncl_sys_thresh_high = saved[4];
		MbufTest::TearDown();
	}
};

TEST_F(MbufSizing, ClusterCountFollowsMemory)
{
	// In each row mbufs is four times clusters, as in 4 * 5882 = 23528. The rows for 1024 and 4096
	// MiB are equal: more memory no longer raises the count there.
	struct {
		long mib;
		int clusters, mbufs;
		u_int low, medium, high;
	} const cases[] = {
		{256, 5882, 23528, 837, 617, 264},
		{512, 11125, 44500, 1584, 1167, 500},
		{1024, 20640, 82560, 2941, 2167, 928},
		{4096, 20640, 82560, 2941, 2167, 928},
	};
	for (auto &c : cases) {
		// 256 pages to the MiB, so the first row sets 65536 pages.
		physmem = c.mib * 256;	// pages
		// mbuf_limits keeps a count that is already above its own, so the start value is reset for
		// each row. Left alone, the 20640 of the 1024 row would let the 4096 row pass without
		// being computed.
		nmbclusters = 1024;	// a small maxusers
		mbuf_limits();
		EXPECT_EQ(nmbclusters, c.clusters) << c.mib;
		EXPECT_EQ(nmbufs, c.mbufs) << c.mib;
		EXPECT_EQ(m_ncl_sys_thresh_low, c.low);
		EXPECT_EQ(m_ncl_sys_thresh_medium, c.medium);
		EXPECT_EQ(m_ncl_sys_thresh_high, c.high);
	}
}

TEST_F(MbufSizing, LoaderValueBelowTheFloorIsRaised)
{
	char *saved_env = kern_envp;
	// 256 MiB again, so the floor is the 5882 of the first sizing row.
	physmem = 256 * 256;
	struct {
		// The written \0 and the literal's own terminator give the two zero bytes that end a list
		// of environment strings.
		char env[40];
		int loaded, sized;
	} cases[] = {
		{"kern.ipc.nmbclusters=100\0", 100, 5882},
		{"kern.ipc.nmbclusters=30000\0", 30000, 30000},
	};
	for (auto &c : cases) {
		kern_envp = c.env;
		tunable_mbinit(nullptr);
		// The tunable is taken as it stands: 100 stays 100 until mbuf_limits raises it, while
		// 30000 is above the floor and is kept.
		EXPECT_EQ(nmbclusters, c.loaded);
		mbuf_limits();
		EXPECT_EQ(nmbclusters, c.sized);
	}
	// kern_envp points into the local array here, so it must be put back before the function
	// returns.
	kern_envp = saved_env;
}

TEST_F(MbufTest, StatisticsRecordPublishesTheSizes)
{
	// The sizes hang together: 256 less 24 leaves 232, less 28 for the packet header leaves 204,
	// and m_minclsize is one more than that.
	EXPECT_EQ(mbstat.m_msize, 256u);
	EXPECT_EQ(mbstat.m_mclbytes, 2048u);
	EXPECT_EQ(mbstat.m_minclsize, 205u);
	EXPECT_EQ(mbstat.m_mlen, 232u);
	EXPECT_EQ(mbstat.m_mhlen, 204u);
	EXPECT_EQ(mbstat.m_numtypes, 102);
}

TEST_F(MbufTest, HeaderMbufsStartEmptyFromEveryConstructor)
{
	mbuf *plain = m_gethdr(M_DONTWAIT, MT_DATA);
	mbuf *pack = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	mbuf *clust = m_gethdr(M_DONTWAIT, MT_DATA);
	// The result is not looked at here; the M_EXT check further down fails if no cluster was
	// attached.
	m_clget(clust, M_DONTWAIT);
	for (mbuf *m : {plain, pack, clust}) {
		ASSERT_NE(m, nullptr);
		EXPECT_TRUE(m->flags & M_PKTHDR);
		EXPECT_EQ(m_pkthdr(m).rcv_ifl_index, 0u);
		EXPECT_EQ(m_pkthdr(m).lookup_ifl_index, 0u);
		EXPECT_EQ(m_pkthdr(m).len, 0);
		EXPECT_EQ(m_pkthdr(m).tags, nullptr);
		EXPECT_EQ(m->len, 0);
		EXPECT_EQ(m->next, nullptr);
		EXPECT_EQ(m->type, MT_DATA);
	}
	EXPECT_EQ(plain->data, plain->M_dat.mh.u.pktdat);
	for (mbuf *m : {pack, clust}) {
		EXPECT_TRUE(m->flags & M_EXT);
		EXPECT_EQ(m->data, m_ext_of(m).ext_buf);
		EXPECT_EQ(m_ext_of(m).ext_size, 2048u);
		// An unshared cluster has no count word yet; the first copy attaches one.
		EXPECT_EQ(m_ext_of(m).ref_cnt, nullptr);
	}
	// Both hold a 2048-byte cluster, but the type differs, and with it the way back: a packet item
	// returns to its zone with the cluster still attached.
	EXPECT_EQ(m_ext_of(pack).ext_type, EXT_PACKET);
	EXPECT_EQ(m_ext_of(clust).ext_type, EXT_CLUSTER);
	EXPECT_EQ(mbstat.m_mbufs, mbufs + 3);
	EXPECT_EQ(mbstat.m_mclusts, clusters + 2);
	m_free(plain);
	m_free(pack);
	m_free(clust);
}

TEST_F(MbufTest, FreedMbufPointsAtTheMarker)
{
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	m->next = n;
	// m_free returns the successor, which is how a caller can walk a chain while freeing it.
	EXPECT_EQ(m_free(m), n);
	// The item is back in its zone but still readable memory.
	EXPECT_EQ(reinterpret_cast<uintptr_t>(m->data), 0xdeadu);
	m_free(n);
}

TEST_F(MbufTest, SharedStorageGoesWithItsLastHolder)
{
	// A packet item, a cluster and a plain mbuf, each copied once.
	mbuf *pack = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	pack->len = 100;
	// The header length has to cover the whole chain, 410 bytes, and the copy is expected to carry
	// the same figure.
	m_pkthdr(pack).len = 100 + 300 + 10;
	mbuf *cl = m_get(M_DONTWAIT, MT_DATA);
	m_clget(cl, M_DONTWAIT);
	cl->len = 300;
	mbuf *plain = m_get(M_DONTWAIT, MT_DATA);
	plain->len = 10;
	pack->next = cl;
	cl->next = plain;

	mbuf *copy = m_copym(pack, 0, M_COPYALL, M_DONTWAIT);
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(m_pkthdr(copy).len, 410);
	EXPECT_EQ(copy->data, pack->data);
	EXPECT_EQ(copy->next->data, cl->data);
	// The first share attaches a count, starting at 2.
	ASSERT_NE(m_ext_of(cl).ref_cnt, nullptr);
	EXPECT_EQ(*m_ext_of(cl).ref_cnt, 2u);
	// Both holders must point at one word; with a word each, neither could tell that it is the
	// last.
	EXPECT_EQ(m_ext_of(copy->next).ref_cnt, m_ext_of(cl).ref_cnt);
	EXPECT_FALSE(m_writable(cl));
	// 1748 of the 2048 bytes are unused, yet none are offered while another mbuf can see the
	// storage.
	EXPECT_EQ(m_trailingspace(cl), 0);

	u_int clusters_shared = mbstat.m_mclusts;
	m_freem(pack);
	EXPECT_EQ(mbstat.m_mclusts, clusters_shared) << "a shared cluster went early";
	// The count went from 2 to 1, which makes the survivor writable again.
	EXPECT_EQ(*m_ext_of(copy->next).ref_cnt, 1u);
	EXPECT_TRUE(m_writable(copy->next));
	m_freem(copy);
}

TEST_F(MbufTest, PacketItemKeepsItsClusterInTheZone)
{
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, 0);
	ASSERT_NE(m, nullptr);
	int cached;
	uint64_t allocs, frees, allocs_after, frees_after;
	// Read after the first packet was taken, so that a refill of the packet cache is already in
	// the baseline.
	uma_zone_sumstat(zone_clust, &cached, &allocs, &frees);
	m_free(m);
	// Back in the packet cache with its cluster: the cluster zone sees
	// neither the free nor, when a packet is taken again, an allocation.
	mbuf *again = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	ASSERT_NE(again, nullptr);
	uma_zone_sumstat(zone_clust, &cached, &allocs_after, &frees_after);
	EXPECT_EQ(frees_after, frees);
	EXPECT_EQ(allocs_after, allocs);
	EXPECT_EQ(again->data, m_ext_of(again).ext_buf);
	EXPECT_EQ(m_ext_of(again).ext_size, static_cast<u_int>(MCLBYTES));
	m_free(again);
}

int ext_frees;
// The release routine given to m_extadd. args points at the test's own counter, so the test can
// see at which m_free the storage was let go.
void
count_free(void *, void *args)
{
	ext_frees++;
	(*static_cast<int *>(args))++;
}

TEST_F(MbufTest, CallerStorageAndItsCountWord)
{
	static char storage[512];
	int freed = 0;

	mbuf *own = m_get(M_DONTWAIT, MT_DATA);
	m_extadd(own, storage, sizeof(storage), count_free, &freed, M_RDONLY, 7);
	ASSERT_TRUE(own->flags & M_EXT);
	EXPECT_EQ(own->data, storage);
	// Caller storage starts with a count of 1, unlike a cluster, which has none until it is
	// shared.
	EXPECT_EQ(*m_ext_of(own).ref_cnt, 1u);
	EXPECT_FALSE(m_writable(own));	// read-only storage
	mbuf *share = m_copym(own, 0, M_COPYALL, M_DONTWAIT);
	m_free(own);
	EXPECT_EQ(freed, 0);
	m_free(share);
	EXPECT_EQ(freed, 1);

	// Type 400: the caller's count word is used and kept.
	volatile u_int word = 99;
	mbuf *ref = m_get(M_DONTWAIT, MT_DATA);
	// The word must be in place before m_extadd, which uses this pointer for EXT_EXTREF.
	m_ext_of(ref).ref_cnt = &word;
	m_extadd(ref, storage, sizeof(storage), count_free, &freed, 0, EXT_EXTREF);
	EXPECT_EQ(m_ext_of(ref).ref_cnt, &word);
	// The 99 is overwritten, so the caller need not initialise the word.
	EXPECT_EQ(word, 1u);
	m_free(ref);
	// freed still holds the 1 from the first half, hence 2.
	EXPECT_EQ(freed, 2);
	EXPECT_EQ(word, 0u);
}

TEST_F(MbufTest, AllocationFailuresAreLoggedOncePerMinute)
{
	kernel::time_t saved = time_uptime;
	// Far past any earlier report: this one is logged; its count is the
	// total so far.
	time_uptime = 1000000;
	host_console_clear();
	mb_uma_zalloc_fail(zone_clust, nullptr, M_DONTWAIT);
	u_int first = 0;
	ASSERT_EQ(sscanf(host_console_text(), "mbuf cluster zone alloc fail: (count %u)", &first), 1)
	    << host_console_text();
	struct {
		kernel::time_t at;
		bool logged;
	} const steps[] = {{1000030, false}, {1000059, false}, {1000060, true}};
	// The two silent calls are counted too, so the third prints first + 3. The count and the
	// interval are common to both zones, since the first report came from zone_clust.
	for (auto &s : steps) {
		host_console_clear();
		time_uptime = s.at;
		mb_uma_zalloc_fail(zone_mbuf, nullptr, M_DONTWAIT);
		std::string want = s.logged ? "mbuf zone alloc fail: (count " +
			std::to_string(first + 3) + ")\n" : "";
		EXPECT_EQ(std::string(host_console_text()), want) << s.at;
	}
	time_uptime = saved;
}

} // namespace
