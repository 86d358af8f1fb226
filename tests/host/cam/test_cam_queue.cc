// The priority heap: order by priority, then by generation across
// wrap-around; removal at any index; and the CCB queue's resize rule.

#include <gtest/gtest.h>
#include <vector>

#include "cam/cam_queue.h"

using namespace kernel;

namespace {

std::vector<cam_pinfo *>
drain(camq *q)
{
	std::vector<cam_pinfo *> out;
	while (cam_pinfo *p = camq_remove(q, 1))
		out.push_back(p);
	return out;
}

TEST(Camq, PriorityFirstThenInsertionOrderAcrossWrap)
{
	camq q;
	ASSERT_EQ(camq_init(&q, 8), 0);
	cam_pinfo e[6];
	uint32_t gens[6] = {0xfffffffe, 0xffffffff, 0, 1, 5, 2};
	uint32_t prios[6] = {5, 5, 5, 5, 1, 5};
	for (int i = 0; i < 6; i++) {
		e[i] = {prios[i], gens[i], -1};
		camq_insert(&q, &e[i]);
		for (int s = 1; s <= q.entries; s++)
			ASSERT_EQ(q.queue_array[s]->index, s);
	}
	std::vector<cam_pinfo *> want = {&e[4], &e[0], &e[1], &e[2], &e[3], &e[5]};
	EXPECT_EQ(drain(&q), want);
	for (auto &x : e)
		EXPECT_EQ(x.index, -1);
	camq_fini(&q);
}

TEST(Camq, RemoveEdgesAndPriorityChange)
{
	camq q;
	ASSERT_EQ(camq_init(&q, 4), 0);
	cam_pinfo a{3, 0, -1}, b{4, 1, -1}, c{5, 2, -1};
	camq_insert(&q, &a);
	EXPECT_EQ(camq_remove(&q, 0), nullptr);
	EXPECT_EQ(camq_remove(&q, 2), nullptr);
	EXPECT_EQ(q.entries, 1);
	EXPECT_EQ(camq_remove(&q, 1), &a);
	EXPECT_EQ(q.entries, 0);
	camq_insert(&q, &a);
	camq_insert(&q, &b);
	camq_insert(&q, &c);
	camq_change_priority(&q, c.index, 1);	// more urgent: up
	EXPECT_EQ(camq_top(&q), &c);
	camq_change_priority(&q, c.index, 9);	// less urgent: down
	EXPECT_EQ(camq_top(&q), &a);
	// Removing the last element needs no sift.
	cam_pinfo *last = q.queue_array[q.entries];
	EXPECT_EQ(camq_remove(&q, q.entries), last);
	EXPECT_EQ(camq_resize(&q, 8), uint32_t(CAM_REQ_CMP));
	EXPECT_EQ(q.array_size, 8);
	EXPECT_EQ(q.entries, 2);
	EXPECT_EQ(camq_top(&q), &a);
	camq_fini(&q);
}

TEST(CamCcbq, ResizeCountsOpeningsAndDefersAShrink)
{
	cam_ccbq q;
	ASSERT_EQ(cam_ccbq_init(&q, 4), 0);
	q.held = 2;
	q.dev_active = 1;
	q.dev_openings = 3;
	EXPECT_EQ(cam_ccbq_resize(&q, 8), uint32_t(CAM_REQ_CMP));
	EXPECT_EQ(q.queue.array_size, 8);
	EXPECT_EQ(q.dev_openings, 7);
	EXPECT_EQ(q.devq_openings, 8);
	// Less room than is in use: the array stays, the counts follow.
	EXPECT_EQ(cam_ccbq_resize(&q, 2), uint32_t(CAM_REQ_CMP));
	EXPECT_EQ(q.queue.array_size, 8);
	EXPECT_EQ(q.dev_openings, 1);
	cam_ccbq_fini(&q);
}

} // namespace
