// The buffer rings' DMA tags and maps: a ring set up and freed gives back
// its tag and every map it made (a tag that never bounces makes null maps,
// which it counts all the same), and a set-up that fails part way leaves
// nothing behind when freed, whichever allocation failed.

#include <gtest/gtest.h>

#include "../malloc/kmem_census.h"
#include "machine/early_alloc.h"
#include "machine/host_mbuf.h"
#include "sys/errno.h"
#include "em_test_adapter.h"

using namespace kernel;
using namespace kmemtest;

namespace {

constexpr int DMA_RING = 16;

class EmDma : public ::testing::Test {
protected:
	FakeEmRegs regs;
	adapter *a = nullptr;
	em_rx_desc rx_ring[DMA_RING] = {};
	em_tx_desc tx_ring[DMA_RING] = {};

	static void SetUpTestSuite()
	{
		register_every_malloc_type();
		host_mbuf_boot();
	}

	void SetUp() override
	{
		a = em_test_adapter(regs, rx_ring, DMA_RING);
		a->num_tx_desc = DMA_RING;
		a->tx_desc_base = tx_ring;
	}
	void TearDown() override
	{
		host_malloc_fail_after(-1);
		mtx_destroy(&a->mtx);
		delete a;
	}
};

TEST_F(EmDma, RingsGiveBackTheirTagsAndMaps)
{
	// The first set-up makes what lasts (slabs and bucket caches).
	ASSERT_EQ(em_setup_receive_structures(a), 0);
	ASSERT_EQ(em_setup_transmit_structures(a), 0);
	em_free_transmit_structures(a);
	em_free_receive_structures(a);
	kmem_census start = take_kmem_census();
	for (int i = 0; i < 50; i++) {
		ASSERT_EQ(em_setup_receive_structures(a), 0);
		ASSERT_EQ(em_setup_transmit_structures(a), 0);
		ASSERT_NE(a->rxtag, nullptr);
		ASSERT_NE(a->txtag, nullptr);
		EXPECT_EQ(a->rxtag->map_count, DMA_RING);
		EXPECT_EQ(a->txtag->map_count, DMA_RING);
		em_free_transmit_structures(a);
		em_free_receive_structures(a);
		EXPECT_EQ(a->rxtag, nullptr);
		EXPECT_EQ(a->txtag, nullptr);
	}
	EXPECT_EQ(kmem_census_diff(start, take_kmem_census()), "");
}

TEST_F(EmDma, PartialSetUpLeavesNothingBehind)
{
	ASSERT_EQ(em_setup_receive_structures(a), 0);
	ASSERT_EQ(em_setup_transmit_structures(a), 0);
	em_free_transmit_structures(a);
	em_free_receive_structures(a);
	const struct {
		const char *ring;
		int (*setup)(adapter *);
		void (*release)(adapter *);
	} rings[] = {
	    {"receive", em_setup_receive_structures, em_free_receive_structures},
	    {"transmit", em_setup_transmit_structures, em_free_transmit_structures},
	};
	for (const auto &r : rings) {
		kmem_census start = take_kmem_census();
		int failures = 0;
		// Each allocation of the set-up fails in turn, until one that
		// allocates no more than allowed succeeds.
		for (long n = 0;; n++) {
			SCOPED_TRACE(std::string(r.ring) + " ring, allocation " + std::to_string(n));
			host_malloc_fail_after(n);
			int error = r.setup(a);
			host_malloc_fail_after(-1);
			if (error == 0) {
				r.release(a);
				EXPECT_EQ(kmem_census_diff(start, take_kmem_census()), "");
				break;
			}
			failures++;
			EXPECT_EQ(error, ENOMEM);
			r.release(a);
			EXPECT_EQ(a->rx_buffer_area, nullptr);
			EXPECT_EQ(a->tx_buffer_area, nullptr);
			EXPECT_EQ(kmem_census_diff(start, take_kmem_census()), "");
			ASSERT_LT(n, 100);
		}
		EXPECT_GE(failures, 3) << r.ring;
	}
}

} // namespace
