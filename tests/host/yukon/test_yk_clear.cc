// Clearing a ring's queues on the register model: the working queue's
// buffers freed or kept for re-posting behind those already waiting, the
// waiting queue's buffers freed, and every record back in the pool.

#include "yk_fixture.h"

using namespace kernel;
using yktest::YkTest;

namespace {

int
count(const yk_queue &q)
{
	int n = 0;
	for (const yk_rec *p = q.head; p != nullptr; p = p->next)
		n++;
	return n;
}

TEST_F(YkTest, ClearingTheQueuesFreesOrKeepsTheBuffers)
{
	struct Case {
		const char *name;
		bool keep;
		bool clear_waiting;
		bool buffers_kept;
	} cases[] = {
	    {"working freed", false, false, false},
	    {"working kept", true, false, true},
	    {"working kept, waiting freed", true, true, false},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		yk_ring *r = &c.rx[0];
		ClearPortRxLeTable(&c, 0, false);
		LoadPortLeTable(&c, r);
		FillRxLeTable(&c, 0);
		ASSERT_GT(count(r->working), 1);
		// A buffer already waiting stays ahead of the kept ones.
		r->waiting.push(r->working.pop());
		const yk_rec *head = r->waiting.head;
		int posted = count(r->working), pre = count(r->waiting);
		int total = posted + pre + count(r->free);
		ClearWorkingQueue(&c, r, k.keep);
		if (k.clear_waiting)
			ClearWaitingQueue(&c, r);
		EXPECT_EQ(count(r->working), 0);
		int waiting = count(r->waiting);
		if (k.buffers_kept) {
			EXPECT_EQ(waiting, pre + posted);
			EXPECT_EQ(r->waiting.head, head);
			for (const yk_rec *p = r->waiting.head; p != nullptr; p = p->next)
				EXPECT_NE(p->m, nullptr);
		} else {
			EXPECT_EQ(waiting, k.clear_waiting ? 0 : pre);
		}
		EXPECT_EQ(count(r->free) + waiting, total) << "no record lost";
	}
	// The port refills from the records it got back.
	ClearPortRxLeTable(&c, 0, false);
	LoadPortLeTable(&c, &c.rx[0]);
	FillRxLeTable(&c, 0);
	EXPECT_EQ(c.rx[0].inflight, 126);
}

} // namespace
