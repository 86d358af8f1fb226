// Character lists for the terminal queues: chains of 128-byte aligned
// blocks from one pool, so the block of any character position is found
// by clearing the low seven bits of its address. Lists reserve the blocks
// they may need when their terminal opens; queueing then never allocates.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "sys/tty.h"

MALLOC_DEFINE(M_TTYS, "ttys", "tty data structures");

namespace kernel {

namespace {

constexpr int INITIAL_CBLOCKS = 50;
constexpr u_char CB_MARKER = 0x80;	// in c_quote[CBQSIZE - 1]: may hold quote bits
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
	if (blk->c_quote[CBQSIZE - 1] & CB_MARKER)
		bzero(blk->c_quote, sizeof(blk->c_quote));
	blk->c_next = cfreelist;
	cfreelist = blk;
	cfreecount += CBSIZE;
}

void
cblock_alloc_cblocks(int n)
{
	for (int i = 0; i < n; i++) {
		void *mem = malloc(CBLOCK, M_TTYS, M_NOWAIT);
		if (mem == nullptr) {
			printf("cblock_alloc_cblocks: M_NOWAIT malloc failed, trying M_WAITOK\n");
			mem = malloc(CBLOCK, M_TTYS, M_WAITOK);
		}
		// The size zone of 128-byte blocks hands out size-aligned items.
		KASSERT((reinterpret_cast<uintptr_t>(mem) & CROUND) == 0,
		    ("cblock %p not aligned", mem));
		auto *blk = static_cast<cblock *>(mem);
		blk->c_quote[CBQSIZE - 1] |= CB_MARKER;
		cblock_free(blk);
	}
	ctotcount += n;
}

void
cblock_free_cblocks(int n)
{
	for (int i = 0; i < n; i++) {
		cblock *blk = cblock_alloc();
		free(blk, M_TTYS);
	}
	ctotcount -= n;
}

// A block for a list that needs one more: reserved ones first, then the
// surplus up to the list's limit.
cblock *
take_block(clist *q)
{
	if (cfreelist == nullptr)
		return nullptr;	// refused rather than a broken reservation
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

// ceiling((chars + 107) / 108): one block more than the characters need
// whenever they do not end a block exactly.
int
blocks_for(int chars)
{
	return chars <= 0 ? 0 : (chars + 2 * CBSIZE - 2) / CBSIZE;
}

bool
quoted(cblock *blk, int i)
{
	return blk->c_quote[i / 8] & (1 << (i % 8));
}

void
set_quote(cblock *blk, int i, bool on)
{
	if (on) {
		blk->c_quote[i / 8] |= u_char(1 << (i % 8));
		blk->c_quote[CBQSIZE - 1] |= CB_MARKER;
	} else {
		blk->c_quote[i / 8] &= u_char(~(1 << (i % 8)));
	}
}

// Makes room for at least one more character at the list's end: the first
// block of an empty list, or a next block when the last one is full.
bool
grow_tail(clist *q, const char *who)
{
	if (q->c_cf == nullptr) {
		if (q->c_cbreserved < 1) {
			printf("%s", who);
			return false;
		}
		cblock *blk = take_block(q);
		if (blk == nullptr)
			return false;
		q->c_cf = q->c_cl = blk->c_info;
		q->c_cc = 0;
	} else if (at_block_end(q->c_cl)) {
		cblock *blk = take_block(q);
		if (blk == nullptr)
			return false;
		block_of(q->c_cl - 1)->c_next = blk;
		q->c_cl = blk->c_info;
	}
	return true;
}

// Takes n characters off the front; the caller knows they are there and
// that they lie in the first block.
void
advance_front(clist *q, int n)
{
	q->c_cf += n;
	q->c_cc -= n;
	if (q->c_cc == 0 || at_block_end(q->c_cf)) {
		cblock *blk = block_of(q->c_cf - 1);
		cblock *next = blk->c_next;
		give_block(q, blk);
		if (q->c_cc == 0)
			q->c_cf = q->c_cl = nullptr;
		else
			q->c_cf = next->c_info;
	}
}

} // namespace

int
clist_char_at(const u_char *cp)
{
	cblock *blk = block_of(cp);
	return *cp | (quoted(blk, int(cp - blk->c_info)) ? TTY_QUOTE : 0);
}

void
clist_adjust_slush(int n)
{
	cslushcount += n;
}

int clist_total_blocks() { return ctotcount; }
int clist_slush_blocks() { return cslushcount; }
int clist_free_chars() { return cfreecount; }

void
clist_init(void *)
{
	if (clist_ready)
		return;
	clist_ready = true;
	cslushcount = INITIAL_CBLOCKS;
	cblock_alloc_cblocks(INITIAL_CBLOCKS);
}
SYSINIT(clist, SI_SUB_CLIST, SI_ORDER_FIRST, clist_init, nullptr);

int
clist_alloc_cblocks(clist *q, int maxchars, int reservechars)
{
	q->c_cbmax = blocks_for(maxchars);
	int want = blocks_for(reservechars);
	int delta = want - q->c_cbreserved;
	if (delta > 0) {
		cblock_alloc_cblocks(delta);
	} else if (delta < 0) {
		if (want < q->c_cbcount)
			want = q->c_cbcount;
		cblock_free_cblocks(q->c_cbreserved - want);
	}
	q->c_cbreserved = want;
	return 0;
}

void
clist_free_cblocks(clist *q)
{
	if (q->c_cbcount != 0)
		panic("freeing active clist cblocks");
	cblock_free_cblocks(q->c_cbreserved);
	q->c_cbmax = 0;
	q->c_cbreserved = 0;
}

int
putc(int c, clist *q)
{
	if (!grow_tail(q, "putc to a clist with no reserved cblocks\n"))
		return -1;
	cblock *blk = block_of(q->c_cl);
	set_quote(blk, int(q->c_cl - blk->c_info), c & TTY_QUOTE);
	*q->c_cl++ = u_char(c);
	q->c_cc++;
	return 0;
}

int
b_to_q(const char *cp, int count, clist *q)
{
	if (count <= 0)
		return 0;
	if (q->c_cf == nullptr && q->c_cbreserved < 1) {
		printf("b_to_q to a clist with no reserved cblocks.\n");
		return count;
	}
	while (count > 0) {
		if (!grow_tail(q, ""))
			break;
		cblock *blk = block_of(q->c_cl);
		int i = int(q->c_cl - blk->c_info);
		int n = MIN(count, CBSIZE - i);
		bcopy(cp, q->c_cl, n);
		if (blk->c_quote[CBQSIZE - 1] & CB_MARKER) {
			for (int k = i; k < i + n; k++)
				set_quote(blk, k, false);
		}
		q->c_cl += n;
		q->c_cc += n;
		cp += n;
		count -= n;
	}
	return count;
}

int
getc(clist *q)
{
	if (q->c_cc <= 0)
		return -1;
	cblock *blk = block_of(q->c_cf);
	int c = *q->c_cf;
	if (quoted(blk, int(q->c_cf - blk->c_info)))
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

u_char *
nextc(clist *q, u_char *cp, int *c)
{
	if (q->c_cc == 0 || cp == nullptr || ++cp == q->c_cl)
		return nullptr;
	if (at_block_end(cp))
		cp = block_of(cp - 1)->c_next->c_info;
	cblock *blk = block_of(cp);
	*c = *cp | (quoted(blk, int(cp - blk->c_info)) ? TTY_QUOTE : 0);
	return cp;
}

int
unputc(clist *q)
{
	if (q->c_cc <= 0)
		return -1;
	q->c_cc--;
	q->c_cl--;
	cblock *blk = block_of(q->c_cl);
	int c = *q->c_cl;
	if (quoted(blk, int(q->c_cl - blk->c_info)))
		c |= TTY_QUOTE;
	if (q->c_cc == 0) {
		give_block(q, blk);
		q->c_cf = q->c_cl = nullptr;
	} else if (q->c_cl == blk->c_info) {
		cblock *prev = block_of(q->c_cf);
		while (prev->c_next != blk)
			prev = prev->c_next;
		prev->c_next = nullptr;
		q->c_cl = prev->c_info + CBSIZE;
		give_block(q, blk);
	}
	return c;
}

void
catq(clist *from, clist *to)
{
	if (to->c_cbcount == 0 && from->c_cbcount <= to->c_cbmax &&
	    from->c_cbcount <= from->c_cbmax) {
		// Whole blocks move; the surplus accounting moves with them.
		int fromslush = MAX(from->c_cbcount - from->c_cbreserved, 0);
		int toslush = MAX(from->c_cbcount - to->c_cbreserved, 0);
		cslushcount += fromslush - toslush;
		to->c_cf = from->c_cf;
		to->c_cl = from->c_cl;
		to->c_cc = from->c_cc;
		to->c_cbcount = from->c_cbcount;
		from->c_cf = from->c_cl = nullptr;
		from->c_cc = 0;
		from->c_cbcount = 0;
		return;
	}
	int c;
	while ((c = getc(from)) != -1)
		(void)putc(c, to);
}

void
cbstat()
{
	int total = ctotcount * CBSIZE;
	printf("tot = %d (active = %d, free = %d (reserved = %d, slush = %d))\n",
	    total, total - cfreecount, cfreecount, cfreecount - cslushcount * CBSIZE,
	    cslushcount * CBSIZE);
}

} // namespace kernel
