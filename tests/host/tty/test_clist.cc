// Character lists: reservation arithmetic, block boundaries, quote bits,
// removal from the back and whole-block concatenation.

#include <gtest/gtest.h>

#include "sys/tty.h"

namespace kernel {

namespace {

class Clist : public ::testing::Test {
protected:
	void SetUp() override { clist_init(nullptr); }
	void TearDown() override
	{
		for (clist *q : {&a, &b}) {
			ndflush(q, q->c_cc);
			clist_free_cblocks(q);
		}
	}
	clist a = {}, b = {};
};

} // namespace

TEST_F(Clist, ReservationArithmetic)
{
	int total = clist_total_blocks();
	ASSERT_EQ(clist_alloc_cblocks(&a, 8192, 512), 0);
	EXPECT_EQ(a.c_cbmax, 77);
	EXPECT_EQ(a.c_cbreserved, 6);
	EXPECT_EQ(clist_total_blocks(), total + 6);
	ASSERT_EQ(clist_alloc_cblocks(&a, 0, 0), 0);
	EXPECT_EQ(a.c_cbmax, 0);
	EXPECT_EQ(a.c_cbreserved, 0);
	EXPECT_EQ(clist_total_blocks(), total);
}

TEST_F(Clist, BlockBoundaryAndQuoteBits)
{
	ASSERT_EQ(clist_alloc_cblocks(&a, 1000, 1000), 0);
	for (int i = 0; i < CBSIZE; i++)
		ASSERT_EQ(putc('a' + i % 26, &a), 0);
	EXPECT_EQ(a.c_cbcount, 1);
	ASSERT_EQ(putc('Q' | TTY_QUOTE, &a), 0);
	EXPECT_EQ(a.c_cbcount, 2);
	EXPECT_EQ(a.c_cc, CBSIZE + 1);

	// Walking the list sees the quote; q_to_b copies only bytes.
	int c = clist_char_at(a.c_cf);
	int n = 1, last = c;
	for (u_char *cp = a.c_cf; (cp = nextc(&a, cp, &c)) != nullptr; n++)
		last = c;
	EXPECT_EQ(n, CBSIZE + 1);
	EXPECT_EQ(last, 'Q' | TTY_QUOTE);
	char buf[CBSIZE];
	EXPECT_EQ(q_to_b(&a, buf, CBSIZE), CBSIZE);
	EXPECT_EQ(a.c_cbcount, 1);
	EXPECT_EQ(getc(&a), 'Q' | TTY_QUOTE);
	EXPECT_EQ(getc(&a), -1);
	EXPECT_EQ(a.c_cf, nullptr);
	EXPECT_EQ(a.c_cbcount, 0);
}

TEST_F(Clist, UnputcReleasesAnEmptiedLastBlock)
{
	ASSERT_EQ(clist_alloc_cblocks(&a, 1000, 1000), 0);
	char buf[CBSIZE + 1];
	for (int i = 0; i <= CBSIZE; i++)
		buf[i] = char('0' + i % 10);
	EXPECT_EQ(b_to_q(buf, CBSIZE + 1, &a), 0);
	EXPECT_EQ(a.c_cbcount, 2);
	EXPECT_EQ(unputc(&a), '0' + CBSIZE % 10);
	EXPECT_EQ(a.c_cbcount, 1);
	EXPECT_EQ(a.c_cc, CBSIZE);
	// The free position is the first block's end: the next put takes a block.
	ASSERT_EQ(putc('z', &a), 0);
	EXPECT_EQ(a.c_cbcount, 2);
	EXPECT_EQ(unputc(&a), 'z');
}

TEST_F(Clist, SurplusLimitsBlocksBeyondTheReservation)
{
	ASSERT_EQ(clist_alloc_cblocks(&a, CBSIZE + 1, 1), 0);
	EXPECT_EQ(a.c_cbreserved, 1);
	EXPECT_EQ(a.c_cbmax, 2);
	int slush = clist_slush_blocks();
	ASSERT_GT(slush, 0);
	for (int i = 0; i < 2 * CBSIZE; i++)
		ASSERT_EQ(putc('x', &a), 0);
	EXPECT_EQ(clist_slush_blocks(), slush - 1);
	EXPECT_EQ(putc('x', &a), -1);	// the block limit
	ndflush(&a, a.c_cc);
	EXPECT_EQ(clist_slush_blocks(), slush);
}

TEST_F(Clist, ListWithoutReservationRefuses)
{
	EXPECT_EQ(putc('x', &a), -1);
	EXPECT_EQ(b_to_q("abc", 3, &a), 3);
}

TEST_F(Clist, CatqMovesWholeBlocksIntoAnEmptyList)
{
	ASSERT_EQ(clist_alloc_cblocks(&a, 1000, 1000), 0);
	ASSERT_EQ(clist_alloc_cblocks(&b, 1000, 1000), 0);
	ASSERT_EQ(b_to_q("hello", 5, &a), 0);
	u_char *first = a.c_cf;
	catq(&a, &b);
	EXPECT_EQ(b.c_cf, first);	// not copied
	EXPECT_EQ(b.c_cc, 5);
	EXPECT_EQ(a.c_cc, 0);
	EXPECT_EQ(a.c_cbcount, 0);
	// Into a non-empty list the characters are moved one by one.
	ASSERT_EQ(putc('!' | TTY_QUOTE, &a), 0);
	catq(&a, &b);
	EXPECT_EQ(b.c_cc, 6);
	EXPECT_EQ(unputc(&b), '!' | TTY_QUOTE);
}

} // namespace kernel
