// Character lists for the terminal queues: chains of 128-byte aligned
// blocks from one pool, so the block of any character position is found
// by clearing the low seven bits of its address. Least form: the pool is
// a fixed set of blocks and only the operations kernel printing and its
// drivers use exist.

#include "sys/kernel.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/tty.h"

namespace kernel {

namespace {

constexpr int INITIAL_CBLOCKS = 50;
alignas(CBLOCK) cblock cblock_pool[INITIAL_CBLOCKS];
cblock *cfreelist;
int cfreecount;		// characters of free space in the pool
int cslushcount;	// blocks no list has reserved
int ctotcount;
bool clist_ready;

cblock *
block_of(const u_char *pos)
{
	return reinterpret_cast<cblock *>(reinterpret_cast<uintptr_t>(pos) & ~CROUND);
}

bool
at_block_end(const u_char *pos)
{
	return (reinterpret_cast<uintptr_t>(pos) & CROUND) == 0;
}

cblock *
cblock_alloc()
{
	cblock *blk = cfreelist;
	if (blk == nullptr)
		panic("clist reservation botch");
	cfreelist = blk->c_next;
	blk->c_next = nullptr;
	cfreecount -= CBSIZE;
	return blk;
}

void
cblock_free(cblock *blk)
{
	bzero(blk->c_quote, sizeof(blk->c_quote));
	blk->c_next = cfreelist;
	cfreelist = blk;
	cfreecount += CBSIZE;
}

// A block for a list that needs one more: reserved ones first, then the
// surplus up to the list's limit.
cblock *
take_block(clist *q)
{
	if (cfreelist == nullptr)
		return nullptr;
	if (q->c_cbcount >= q->c_cbreserved) {
		if (q->c_cbcount >= q->c_cbmax || cslushcount <= 0)
			return nullptr;
		cslushcount--;
	}
	q->c_cbcount++;
	return cblock_alloc();
}

void
give_block(clist *q, cblock *blk)
{
	cblock_free(blk);
	if (--q->c_cbcount >= q->c_cbreserved)
		cslushcount++;
}

int
blocks_for(int chars)
{
	return chars == 0 ? 0 : (chars + CBSIZE - 1) / CBSIZE;
}

} // namespace

void
clist_init(void *)
{
	if (clist_ready)
		return;
	clist_ready = true;
	cslushcount = INITIAL_CBLOCKS;
	for (auto &blk : cblock_pool)
		cblock_free(&blk);
	ctotcount = INITIAL_CBLOCKS;
}
SYSINIT(clist, SI_SUB_CLIST, SI_ORDER_FIRST, clist_init, nullptr);

// Reserving takes blocks from the surplus; the fixed pool cannot grow, so
// a list reserves at most what the surplus still has.
int
clist_alloc_cblocks(clist *q, int maxchars, int reservechars)
{
	q->c_cbmax = blocks_for(maxchars);
	int want = blocks_for(reservechars);
	int delta = want - q->c_cbreserved;
	if (delta > cslushcount)
		want = q->c_cbreserved + cslushcount;
	if (want < q->c_cbcount)
		want = q->c_cbcount;
	cslushcount -= want - q->c_cbreserved;
	q->c_cbreserved = want;
	return 0;
}

void
clist_free_cblocks(clist *q)
{
	if (q->c_cbcount != 0)
		panic("freeing active clist cblocks");
	cslushcount += q->c_cbreserved;
	q->c_cbmax = 0;
	q->c_cbreserved = 0;
}

int
putc(int c, clist *q)
{
	if (q->c_cf == nullptr) {
		if (q->c_cbreserved < 1) {
			printf("putc to a clist with no reserved cblocks\n");
			return -1;
		}
		cblock *blk = take_block(q);
		if (blk == nullptr)
			return -1;
		q->c_cf = q->c_cl = blk->c_info;
		q->c_cc = 0;
	} else if (at_block_end(q->c_cl)) {
		cblock *blk = take_block(q);
		if (blk == nullptr)
			return -1;
		block_of(q->c_cl - 1)->c_next = blk;
		q->c_cl = blk->c_info;
	}
	cblock *blk = block_of(q->c_cl);
	int i = int(q->c_cl - blk->c_info);
	if (c & TTY_QUOTE) {
		blk->c_quote[i / 8] |= u_char(1 << (i % 8));
		blk->c_quote[CBQSIZE - 1] |= 0x80;
	} else {
		blk->c_quote[i / 8] &= u_char(~(1 << (i % 8)));
	}
	*q->c_cl++ = u_char(c);
	q->c_cc++;
	return 0;
}

// Takes n characters off the front; the caller knows they are there.
static void
advance_front(clist *q, int n)
{
	q->c_cf += n;
	q->c_cc -= n;
	if (q->c_cc == 0 || at_block_end(q->c_cf)) {
		cblock *blk = block_of(q->c_cf - 1);
		cblock *next = blk->c_next;
		give_block(q, blk);
		if (q->c_cc == 0) {
			q->c_cf = q->c_cl = nullptr;
		} else {
			q->c_cf = next->c_info;
		}
	}
}

int
getc(clist *q)
{
	if (q->c_cc <= 0)
		return -1;
	cblock *blk = block_of(q->c_cf);
	int i = int(q->c_cf - blk->c_info);
	int c = *q->c_cf;
	if (blk->c_quote[i / 8] & (1 << (i % 8)))
		c |= TTY_QUOTE;
	advance_front(q, 1);
	return c;
}

int
q_to_b(clist *q, char *cp, int count)
{
	int done = 0;
	while (count > 0 && q->c_cc > 0) {
		cblock *blk = block_of(q->c_cf);
		int n = int(blk->c_info + CBSIZE - q->c_cf);
		n = MIN(n, MIN(count, q->c_cc));
		bcopy(q->c_cf, cp, n);
		cp += n;
		count -= n;
		done += n;
		advance_front(q, n);
	}
	return done;
}

void
ndflush(clist *q, int count)
{
	while (count > 0 && q->c_cc > 0) {
		cblock *blk = block_of(q->c_cf);
		int n = int(blk->c_info + CBSIZE - q->c_cf);
		n = MIN(n, MIN(count, q->c_cc));
		count -= n;
		advance_front(q, n);
	}
}

} // namespace kernel
