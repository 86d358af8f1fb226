// Unit-number allocator. Allocation always takes the lowest free number;
// after each change the touched element is collapsed with its neighbours,
// runs at the ends are folded into first and last, and groups of short
// elements are packed into bitmaps while that saves memory.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/unr.h"

namespace kernel {

MALLOC_DEFINE(M_UNIT, "Unitno", "Unit number allocation");

mtx unitmtx;
static bool unitmtx_inited;

static void
unit_init_mtx(void *)
{
	if (unitmtx_inited)
		return;
	mtx_init(&unitmtx, "unit# allocation", nullptr, MTX_DEF);
	unitmtx_inited = true;
}
SYSINIT(unit, SI_SUB_LOCK, SI_ORDER_ANY, unit_init_mtx, nullptr);

namespace {

using unr_list = tailq_head<unr, &unr::list>;

bool
is_bitmap(const unrhdr *uh, const unr *up)
{
	return up->ptr != uh && up->ptr != nullptr;
}

bool
bit_test(const unrb *ub, u_int n)
{
	return (ub->map[n / 8] >> (n % 8)) & 1;
}

void
bit_set(unrb *ub, u_int n)
{
	ub->map[n / 8] = static_cast<u_char>(ub->map[n / 8] | (1u << (n % 8)));
}

void
bit_clear(unrb *ub, u_int n)
{
	ub->map[n / 8] = static_cast<u_char>(ub->map[n / 8] & ~(1u << (n % 8)));
}

// Bits from .. from + len - 1 to value.
void
bit_fill(unrb *ub, u_int from, u_int len, bool value)
{
	for (u_int n = from; n < from + len; n++) {
		if (value)
			bit_set(ub, n);
		else
			bit_clear(ub, n);
	}
}

// An element from the caller's spares.
unr *
new_unr(unrhdr *uh, void **p1, void **p2)
{
	void *p;
	uh->alloc++;
	if (*p1 != nullptr) {
		p = *p1;
		*p1 = nullptr;
	} else {
		p = *p2;
		*p2 = nullptr;
	}
	KASSERT(p != nullptr, ("unr: out of spare elements"));
	return static_cast<unr *>(p);
}

void
delete_unr(unrhdr *uh, void *p)
{
	KASSERT(uh->alloc > 0, ("unr: element count underflow"));
	uh->alloc--;
	free(p, M_UNIT);
}

// Packs the best group of short elements into one bitmap. The weight of a
// group is the number of blocks it occupies (a bitmap element costs two);
// packing pays from a weight of three. Returns whether anything was done.
bool
optimize_unr(unrhdr *uh)
{
	unr *us = nullptr;
	u_int best = 0;
	for (unr *uf = uh->head.first(); uf != nullptr; uf = unr_list::next(uf)) {
		if (uf->len >= UNR_NBITS)
			continue;
		u_int w = is_bitmap(uh, uf) ? 2 : 1;
		u_int l = uf->len;
		for (unr *up = unr_list::next(uf); up != nullptr; up = unr_list::next(up)) {
			if (up->len + l > UNR_NBITS)
				break;
			w += is_bitmap(uh, up) ? 2 : 1;
			l += up->len;
		}
		if (w > best) {
			best = w;
			us = uf;
		}
	}
	if (best < 3)
		return false;

	// A run becomes a bitmap in its own element's memory; the next
	// element carries it from then on.
	if (!is_bitmap(uh, us)) {
		unr *uf = unr_list::next(us);
		uh->head.remove(us);
		u_int a = us->len;
		bool allocated = us->ptr == uh;
		auto *ub = reinterpret_cast<unrb *>(us);
		ub->busy = 0;
		bit_fill(ub, 0, a, allocated);
		if (allocated)
			ub->busy = static_cast<u_char>(a);
		if (!is_bitmap(uh, uf)) {
			bool ua = uf->ptr == uh;
			bit_fill(ub, a, uf->len, ua);
			if (ua)
				ub->busy = static_cast<u_char>(ub->busy + uf->len);
			uf->len += a;
		} else {
			auto *ubf = static_cast<unrb *>(uf->ptr);
			for (u_int l = 0; l < uf->len; l++, a++) {
				if (bit_test(ubf, l)) {
					bit_set(ub, a);
					ub->busy++;
				} else {
					bit_clear(ub, a);
				}
			}
			uf->len = a;
			delete_unr(uh, ubf);
		}
		uf->ptr = ub;
		us = uf;
	}

	auto *ub = static_cast<unrb *>(us->ptr);
	for (;;) {
		unr *uf = unr_list::next(us);
		if (uf == nullptr || uf->len + us->len > UNR_NBITS)
			return true;
		if (uf->ptr == nullptr) {
			bit_fill(ub, us->len, uf->len, false);
			us->len += uf->len;
		} else if (uf->ptr == uh) {
			bit_fill(ub, us->len, uf->len, true);
			ub->busy = static_cast<u_char>(ub->busy + uf->len);
			us->len += uf->len;
		} else {
			auto *ubf = static_cast<unrb *>(uf->ptr);
			for (u_int l = 0; l < uf->len; l++, us->len++) {
				if (bit_test(ubf, l)) {
					bit_set(ub, us->len);
					ub->busy++;
				} else {
					bit_clear(ub, us->len);
				}
			}
			delete_unr(uh, ubf);
		}
		uh->head.remove(uf);
		delete_unr(uh, uf);
	}
}

// Restores the list's invariants after up has changed.
void
collapse_unr(unrhdr *uh, unr *up)
{
	// A full or empty bitmap becomes a run.
	if (is_bitmap(uh, up)) {
		auto *ub = static_cast<unrb *>(up->ptr);
		if (ub->busy == up->len) {
			delete_unr(uh, ub);
			up->ptr = uh;
		} else if (ub->busy == 0) {
			delete_unr(uh, ub);
			up->ptr = nullptr;
		}
	}

	// An empty element goes; its neighbour is looked at instead.
	if (up->len == 0) {
		unr *upp = unr_list::prev(&uh->head, up);
		if (upp == nullptr)
			upp = unr_list::next(up);
		uh->head.remove(up);
		delete_unr(uh, up);
		up = upp;
	}

	// Runs of the same kind merge.
	if (up != nullptr && !is_bitmap(uh, up)) {
		unr *upp = unr_list::prev(&uh->head, up);
		if (upp != nullptr && upp->ptr == up->ptr) {
			up->len += upp->len;
			uh->head.remove(upp);
			delete_unr(uh, upp);
		}
		upp = unr_list::next(up);
		if (upp != nullptr && upp->ptr == up->ptr) {
			up->len += upp->len;
			uh->head.remove(upp);
			delete_unr(uh, upp);
		}
	}

	// An allocated run at the head belongs to first, a free run at the
	// tail to last.
	unr *upp = uh->head.first();
	if (upp != nullptr && upp->ptr == uh) {
		uh->first += upp->len;
		uh->head.remove(upp);
		delete_unr(uh, upp);
	}
	upp = uh->head.last();
	if (upp != nullptr && upp->ptr == nullptr) {
		uh->last += upp->len;
		uh->head.remove(upp);
		delete_unr(uh, upp);
	}

	while (optimize_unr(uh))
		;
}

} // namespace

unrhdr *
new_unrhdr(int low, int high, mtx *mutex)
{
	KASSERT(low >= 0 && low <= high,
	    ("new_unrhdr: bad range %d..%d", low, high));
	auto *uh = static_cast<unrhdr *>(
	    malloc(sizeof(unrhdr), M_UNIT, M_WAITOK | M_ZERO));
	if (mutex == nullptr) {
		// A space made before the lock stage sets the shared mutex up.
		unit_init_mtx(nullptr);
		mutex = &unitmtx;
	}
	uh->mtx = mutex;
	uh->head.init();
	uh->low = static_cast<u_int>(low);
	uh->high = static_cast<u_int>(high);
	uh->first = 0;
	uh->last = uh->high - uh->low + 1;
	return uh;
}

void
delete_unrhdr(unrhdr *uh)
{
	KASSERT(uh->busy == 0, ("delete_unrhdr: %u numbers allocated", uh->busy));
	KASSERT(uh->alloc == 0, ("delete_unrhdr: %u elements left", uh->alloc));
	KASSERT(uh->head.empty(), ("delete_unrhdr: list not empty"));
	free(uh, M_UNIT);
}

int
alloc_unrl(unrhdr *uh)
{
	u_int x = uh->low + uh->first;
	unr *up = uh->head.first();
	if (up == nullptr) {
		if (uh->last == 0)
			return -1;
		uh->first++;
		uh->last--;
		uh->busy++;
		return static_cast<int>(x);
	}

	// The head is a free run or a bitmap, never an allocated run.
	KASSERT(up->ptr != uh, ("alloc_unr: allocated run at the head"));
	if (up->ptr == nullptr) {
		uh->first++;
		up->len--;
	} else {
		auto *ub = static_cast<unrb *>(up->ptr);
		u_int y = 0;
		while (y < up->len && bit_test(ub, y))
			y++;
		KASSERT(y < up->len, ("alloc_unr: full bitmap in the list"));
		bit_set(ub, y);
		ub->busy++;
		x += y;
	}
	uh->busy++;
	collapse_unr(uh, up);
	return static_cast<int>(x);
}

int
alloc_unr(unrhdr *uh)
{
	mtx_guard g(uh->mtx);
	return alloc_unrl(uh);
}

void
free_unrl(unrhdr *uh, u_int item, void **p1, void **p2)
{
	KASSERT(item >= uh->low && item <= uh->high,
	    ("free_unr: %u outside %u..%u", item, uh->low, uh->high));
	item -= uh->low;

	// The top of the allocated prefix.
	if (item + 1 == uh->first && uh->head.empty()) {
		uh->first--;
		uh->last++;
		uh->busy--;
		return;
	}

	// Inside the prefix: its part from item on moves into the list.
	if (item < uh->first) {
		unr *up = new_unr(uh, p1, p2);
		up->ptr = uh;
		up->len = uh->first - item;
		uh->head.insert_head(up);
		uh->first = item;
	}
	item -= uh->first;

	unr *up;
	for (up = uh->head.first(); up != nullptr; up = unr_list::next(up)) {
		if (item < up->len)
			break;
		item -= up->len;
	}
	KASSERT(up != nullptr, ("free_unr: number %u not allocated",
	    item + uh->low));

	if (is_bitmap(uh, up)) {
		auto *ub = static_cast<unrb *>(up->ptr);
		KASSERT(bit_test(ub, item), ("free_unr: freeing a free number"));
		bit_clear(ub, item);
		ub->busy--;
		uh->busy--;
		collapse_unr(uh, up);
		return;
	}
	KASSERT(up->ptr == uh, ("free_unr: freeing a free number"));

	if (up->len == 1) {
		up->ptr = nullptr;
		uh->busy--;
		collapse_unr(uh, up);
		return;
	}

	// The number moves to a neighbouring free run.
	unr *upp = unr_list::prev(&uh->head, up);
	if (item == 0 && upp != nullptr && upp->ptr == nullptr) {
		upp->len++;
		up->len--;
		uh->busy--;
		collapse_unr(uh, up);
		return;
	}
	upp = unr_list::next(up);
	if (item == up->len - 1 && upp != nullptr && upp->ptr == nullptr) {
		upp->len++;
		up->len--;
		uh->busy--;
		collapse_unr(uh, up);
		return;
	}

	// Split: allocated before, the free number, allocated after.
	if (item > 0) {
		unr *ub = new_unr(uh, p1, p2);
		ub->ptr = uh;
		ub->len = item;
		unr_list::insert_before(up, ub);
		up->len -= item;
	}
	if (up->len > 1) {
		unr *ua = new_unr(uh, p1, p2);
		ua->ptr = uh;
		ua->len = up->len - 1;
		uh->head.insert_after(up, ua);
		up->len = 1;
	}
	up->ptr = nullptr;
	uh->busy--;
	collapse_unr(uh, up);
}

void
free_unr(unrhdr *uh, u_int item)
{
	// The spares are allocated before anything changes, so that an
	// allocation that cannot be served leaves the space as it was.
	void *p1 = malloc(sizeof(unr), M_UNIT, M_WAITOK);
	void *p2 = malloc(sizeof(unr), M_UNIT, M_WAITOK);
	{
		mtx_guard g(uh->mtx);
		free_unrl(uh, item, &p1, &p2);
	}
	if (p1 != nullptr)
		free(p1, M_UNIT);
	if (p2 != nullptr)
		free(p2, M_UNIT);
}

} // namespace kernel
