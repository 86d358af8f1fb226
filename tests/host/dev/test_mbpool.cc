// Mbuf pools: chunks a page at a time, handles, the card's chunks taken
// back at a reset, the page limit and the creation checks.

#include <gtest/gtest.h>

#include "sys/bus_dma.h"
#include "sys/errno.h"
#include "sys/mbpool.h"

using namespace kernel;

namespace {

class MbPool : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(bus_dma_tag_create(nullptr, 4096, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR,
		    nullptr, nullptr, 4096, 1, 4096, 0, nullptr, nullptr, &tag), 0);
	}
	void TearDown() override
	{
		if (pool != nullptr)
			mbp_destroy(pool);
		EXPECT_EQ(bus_dma_tag_destroy(tag), 0);
	}
	void counts(u_int used, u_int card, u_int nfree)
	{
		u_int u, c, f;
		mbp_count(pool, &u, &c, &f);
		EXPECT_EQ(u, used);
		EXPECT_EQ(c, card);
		EXPECT_EQ(f, nfree);
	}
	bus_dma_tag_t tag = nullptr;
	mbpool *pool = nullptr;
};

TEST_F(MbPool, ChunksComeAPageAtATime)
{
	ASSERT_EQ(mbp_create(&pool, "test pool", tag, 2, 4096, 2048), 0);
	bus_addr_t pa0, pa1;
	uint32_t h0, h1;
	void *c1 = mbp_alloc(pool, &pa1, &h1);
	ASSERT_NE(c1, nullptr);
	EXPECT_EQ(h1, 0x80u);	// the page's last chunk comes first
	void *c0 = mbp_alloc(pool, &pa0, &h0);
	ASSERT_NE(c0, nullptr);
	EXPECT_EQ(h0, 0u);
	EXPECT_EQ(pa1, pa0 + 2048);
	EXPECT_EQ(static_cast<char *>(c1), static_cast<char *>(c0) + 2048);
	counts(2, 2, 0);
	uint32_t h2;
	bus_addr_t pa2;
	ASSERT_NE(mbp_alloc(pool, &pa2, &h2), nullptr);
	EXPECT_EQ(h2, 0x10080u);	// page 1, chunk 1
	EXPECT_EQ(mbp_get_keep(pool, h1), c1);
	EXPECT_EQ(mbp_get(pool, 0x3fff0000u), nullptr);	// a page the pool does not have
}

TEST_F(MbPool, TheLimitEndsAllocation)
{
	ASSERT_EQ(mbp_create(&pool, "small", tag, 1, 4096, 4096), 0);
	bus_addr_t pa;
	uint32_t h;
	void *c = mbp_alloc(pool, &pa, &h);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(mbp_alloc(pool, &pa, &h), nullptr);
	mbp_ext_free(c, pool);
	counts(0, 0, 1);
	EXPECT_EQ(mbp_alloc(pool, &pa, &h), c);
}

TEST_F(MbPool, ACardResetTakesBackWhatTheCardHeld)
{
	ASSERT_EQ(mbp_create(&pool, "reset", tag, 1, 4096, 1024), 0);
	bus_addr_t pa;
	uint32_t h[4];
	void *c[4];
	for (int i = 0; i < 4; i++)
		ASSERT_NE(c[i] = mbp_alloc(pool, &pa, &h[i]), nullptr);
	EXPECT_EQ(mbp_get(pool, h[0]), c[0]);	// the driver took these two back
	EXPECT_EQ(mbp_get(pool, h[1]), c[1]);
	counts(4, 2, 0);
	mbp_card_free(pool);
	counts(2, 0, 2);
	mbp_free(pool, c[0]);
	counts(1, 0, 3);
}

TEST_F(MbPool, CreationChecksItsSizes)
{
	struct {
		u_int max_pages;
		size_t page, chunk;
	} bad[] = {
		{0x4000, 4096, 2048},	// too many pages
		{4, 4096, 0},
		{4, 2048, 4096},	// no chunk fits a page
		{4, 4096, 4},		// too small for the free link and the trailer
		{4, 1 << 20, 1024},	// more than 512 chunks a page
	};
	for (auto &b : bad) {
		mbpool *p = nullptr;
		EXPECT_EQ(mbp_create(&p, "bad", tag, b.max_pages, b.page, b.chunk), EINVAL)
		    << b.page << "/" << b.chunk;
		EXPECT_EQ(p, nullptr);
	}
}

} // namespace
