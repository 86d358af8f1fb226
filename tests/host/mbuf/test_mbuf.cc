// The chain helpers the codecs rely on: allocation for a length, writing
// back, copying out, releasing.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "mbuf_fixture.h"

using namespace kernel;

namespace {


TEST_F(MbufTest, GetmSizesTheChainByClustersAndARemainder)
{
	struct { int len; int mbufs; int clusters; } cases[] = {
		{100, 1, 0}, {205, 1, 0}, {206, 1, 1}, {2048, 1, 1}, {2049 + 300, 2, 2}, {4096 + 10, 3, 2}};
	for (auto c : cases) {
		mbuf *m = m_getm(nullptr, c.len, M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(chain_mbufs(m), c.mbufs) << c.len;
		int clusters = 0;
		uint32_t cap = 0;
		for (mbuf *n = m; n; n = n->next) {
			clusters += (n->flags & M_EXT) ? 1 : 0;
			EXPECT_EQ(n->len, 0);
			EXPECT_FALSE(n->flags & M_PKTHDR);
			cap += m_capacity(n);
		}
		EXPECT_EQ(clusters, c.clusters) << c.len;
		EXPECT_GE(cap, static_cast<uint32_t>(c.len));
		m_freem(m);
	}
}

TEST_F(MbufTest, GetmAppendsToAChainAndFailsWhole)
{
	mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(m_capacity(h), static_cast<uint32_t>(MHLEN));
	mbuf *first = m_getm(h, 300, M_DONTWAIT, MT_DATA);
	EXPECT_EQ(h->next, first);
	// With no page to be had, take every cluster the caches and slabs
	// still hold (packets carry one each), so the next request must fail.
	host_pages_fail_after(0);
	std::vector<mbuf *> packets;
	while (mbuf *p = m_getcl(M_DONTWAIT, MT_DATA, 0))
		packets.push_back(p);
	std::vector<void *> held;
	while (void *c = uma_zalloc(zone_clust, M_DONTWAIT))
		held.push_back(c);
	EXPECT_EQ(m_getm(h, 5000, M_DONTWAIT, MT_DATA), nullptr);
	host_pages_fail_after(-1);
	EXPECT_EQ(chain_mbufs(h), 2) << "a failed m_getm left part of its chain behind";
	for (void *c : held)
		uma_zfree(zone_clust, c);
	for (mbuf *p : packets)
		m_free(p);
	m_freem(h);
	m_freem(nullptr);
}

TEST_F(MbufTest, FreemListReleasesEveryPacketOfAList)
{
	m_freem_list(nullptr);
	mbuf *a = make_chain({10, 20}), *b = make_chain({5}), *c = make_chain({100, 100, 3});
	a->nextpkt = b;
	b->nextpkt = c;
	EXPECT_EQ(mbstat.m_mbufs, mbufs + 6);
	m_freem_list(a);
	// The fixture finds every mbuf of all three packets given back.
}

TEST_F(MbufTest, CopybackExtendsAndCopydataReadsAcross)
{
	mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
	std::vector<uint8_t> src(600);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = static_cast<uint8_t>(i * 7);
	m_copyback(h, 0, 600, src.data());
	EXPECT_EQ(m_pkthdr(h).len, 600);
	EXPECT_EQ(m_length(h, nullptr), 600);
	EXPECT_GT(chain_mbufs(h), 1);
	std::vector<uint8_t> out(600);
	m_copydata(h, 0, 600, out.data());
	EXPECT_EQ(out, src);
	// Writing past the end fills the gap with zeros.
	uint8_t tail[3] = {1, 2, 3};
	m_copyback(h, 700, 3, tail);
	EXPECT_EQ(m_pkthdr(h).len, 703);
	uint8_t gap[103];
	m_copydata(h, 600, 103, gap);
	for (int i = 0; i < 100; i++)
		EXPECT_EQ(gap[i], 0);
	EXPECT_EQ(0, memcmp(gap + 100, tail, 3));
	EXPECT_EQ(m_copydata_nopanic(h, 700, 4, gap), 1);
	EXPECT_EQ(m_copydata_nopanic(h, -1, 1, gap), 1);
	m_freem(h);
}

} // namespace
