#pragma once
// Unit-number allocator: hands out the lowest free number of a range.
//
// The numbers allocated without interruption from the bottom of the range
// (first) and those free without interruption at the top (last) are only
// counted; the numbers between them are described by a list of elements.
// An element covers the next len numbers: a free run (ptr null), an
// allocated run (ptr the header itself) or a bitmap of up to 120 numbers
// (ptr a bitmap block the size of an element).

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct unr {
	tailq_entry<unr> list;
	u_int len;	// numbers described
	void *ptr;	// null: free run; the header: allocated run; else bitmap
};
static_assert(sizeof(unr) == 16);

// A bitmap block: bit n (1 = allocated) is bit n % 8 of map[n / 8].
struct unrb {
	u_char busy;	// bits set
	u_char map[15];
};
static_assert(sizeof(unrb) == sizeof(unr), "a bitmap reuses an element's memory");

constexpr u_int UNR_NBITS = sizeof(unrb::map) * 8;	// 120

struct unrhdr {
	tailq_head<unr, &unr::list> head;
	u_int low;	// lowest number of the range
	u_int high;	// highest number of the range
	u_int busy;	// numbers allocated
	u_int alloc;	// elements and bitmap blocks in use
	u_int first;	// numbers allocated without interruption from low
	u_int last;	// numbers free without interruption at the top
	struct mtx *mtx;	// the creator's or unitmtx
};
static_assert(offsetof(unrhdr, low) == 8);
static_assert(offsetof(unrhdr, mtx) == 32);
static_assert(sizeof(unrhdr) == 36);

// Guards every space whose creator gives no mutex.
extern mtx unitmtx;

// A space of the numbers low..high (0 <= low <= high); mutex may be null.
unrhdr *new_unrhdr(int low, int high, mtx *mutex);
// The space must hold no allocated number.
void delete_unrhdr(unrhdr *uh);

// The lowest free number, or -1 when none is left.
int alloc_unr(unrhdr *uh);
void free_unr(unrhdr *uh, u_int item);

// The same with the space's mutex held. free_unrl takes its (at most two)
// new elements from *p1 and *p2, clearing the pointers it uses.
int alloc_unrl(unrhdr *uh);
void free_unrl(unrhdr *uh, u_int item, void **p1, void **p2);

} // namespace kernel
