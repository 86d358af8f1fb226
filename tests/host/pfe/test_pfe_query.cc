// The query slot table every asking family shares: where a search
// starts, what a full table answers, which stale slots are reclaimed,
// and the key a slot is found by.

#include <gtest/gtest.h>

#include "netpfe/families/pfe_query.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_MONITOR_QUERY);

namespace {

struct kind_case {
	const char *what;
	int lifetime;
	int full_error;
	bool by_generation, start_after;
};

const kind_case kinds[] = {
	{"reclaiming after 100 ticks, by sequence", 100, ENOMEM, false, false},
	{"reclaiming after 400 ticks, by sequence", 400, ENOMEM, false, false},
	{"never reclaiming, by generation, starting after", 0, ENOBUFS, true, true},
};

struct table {
	pfe_query_kind kind;
	pfe_query_table t;
	explicit table(const kind_case &c)
	    : kind{"test_query_alloc", M_MONITOR_QUERY, c.lifetime, c.full_error, c.by_generation,
		c.start_after},
	      t{&kind, nullptr, 0, 0}
	{
	}
	~table()
	{
		pfe_query_reset(&t);
		free(t.slots, M_MONITOR_QUERY);
	}
	uint32_t take()
	{
		uint32_t i = 99;
		pfe_query *q = nullptr;
		EXPECT_EQ(pfe_query_alloc(&t, &i, &q), 0);
		EXPECT_NE(q, nullptr);
		if (q != nullptr)
			q->sent = ticks;
		return i;
	}
};

TEST(PfeQueryTable, EachKindsSearchFullnessAndReclaim)
{
	for (const kind_case &c : kinds) {
		SCOPED_TRACE(c.what);
		table tb(c);
		const uint32_t first = tb.take();
		EXPECT_EQ(first, 0u);
		pfe_query_free(&tb.t, &tb.t.slots[first]);
		EXPECT_EQ(tb.take(), c.start_after ? 1u : 0u) << "where the next search starts";
		for (uint32_t n = 1; n < PFE_QUERY_SLOTS; n++)
			(void)tb.take();
		uint32_t i;
		pfe_query *q;
		EXPECT_EQ(pfe_query_alloc(&tb.t, &i, &q), c.full_error);
		EXPECT_EQ(q, nullptr);
		// One freed slot is found wherever the search starts.
		pfe_query_free(&tb.t, &tb.t.slots[17]);
		EXPECT_EQ(tb.take(), 17u);
		ticks += 401;
		EXPECT_EQ(pfe_query_alloc(&tb.t, &i, &q), c.lifetime != 0 ? 0 : c.full_error)
		    << "a slot past its lifetime is reclaimed";
	}
}

TEST(PfeQueryTable, TheSearchWrapsPastTheEnd)
{
	table tb(kinds[1]);
	for (uint32_t n = 0; n < PFE_QUERY_SLOTS; n++)
		(void)tb.take();
	for (uint32_t n = 0; n < 30; n++)
		pfe_query_free(&tb.t, &tb.t.slots[n]);
	tb.t.last_alloced_index = 30;
	EXPECT_EQ(tb.take(), 0u) << "slots 30 and 31 busy: slot 0";
}

TEST(PfeQueryTable, ASlotIsFoundByItsKindsKeyOnly)
{
	for (const kind_case &c : kinds) {
		SCOPED_TRACE(c.what);
		table tb(c);
		const uint32_t i = tb.take();
		pfe_query *q = &tb.t.slots[i];
		q->seq = 7;
		const uint64_t key = c.by_generation ? q->gen : 7;
		EXPECT_EQ(pfe_query_lookup(&tb.t, i, key), q);
		EXPECT_EQ(pfe_query_lookup(&tb.t, i, key + 1), nullptr);
		EXPECT_EQ(pfe_query_lookup(&tb.t, PFE_QUERY_SLOTS, key), nullptr);
		EXPECT_EQ(pfe_query_lookup(&tb.t, i + 1, key), nullptr) << "a free slot";
		if (c.by_generation)
			EXPECT_EQ(q->gen, 1u) << "the first query's generation";
		// Answered with no one waiting: the slot goes at once.
		ASSERT_EQ(pfe_query_keep_request(&tb.t, q, reinterpret_cast<const uint8_t *>("abcd"),
		    4), 0);
		pfe_query_answered(&tb.t, q);
		EXPECT_EQ(pfe_query_lookup(&tb.t, i, key), nullptr);
		EXPECT_EQ(q->request, nullptr);
	}
}

} // namespace

} // namespace kernel
