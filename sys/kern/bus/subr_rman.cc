// Resource managers: declaring, reserving, activating and releasing ranges
// of a numeric space.

#include "sys/bus.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/rman.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Hands out ranges of numbers to devices. rman_init sets up a manager, rman_manage_region declares
// free ranges, and reserve_locked carves a reservation from a free region or joins a shared one.
// Regions sit in rm_list, sorted by address and not overlapping; further sharers of a region hang
// on a separate share list. A release merges the range with free neighbours. The manager's mutex
// covers its regions, and the int_ functions expect it to be held, while rman_mtx covers the list
// of managers.
MALLOC_DEFINE(M_RMAN, "rman", "Resource manager");

int rman_debug = 0;
TUNABLE_INT("debug.rman_debug", &rman_debug);
SYSCTL_INT(_debug, OID_AUTO, rman_debug, CTLFLAG_RW, &rman_debug, 0, "rman debug");

#define DPRINTF(args)                                                         \
	do {                                                                  \
		if (rman_debug)                                               \
			printf args;                                          \
	} while (0)

rman_list rman_head;
mtx rman_mtx;
static bool rman_mtx_inited;

namespace {

// The manager's list, in address order.
void
insert_before(resource_head *h, resource *before, resource *r)
{
	// A null before appends, which is how insert_after handles the last region.
	r->r_next = before;
	r->r_prev = before ? before->r_prev : h->last;
	if (r->r_prev)
		r->r_prev->r_next = r;
	else
		h->first = r;
	if (before)
		before->r_prev = r;
	else
		h->last = r;
}

void
insert_after(resource_head *h, resource *after, resource *r)
{
	insert_before(h, after->r_next, r);
}

void
remove(resource_head *h, resource *r)
{
	if (r->r_prev)
		r->r_prev->r_next = r->r_next;
	else
		h->first = r->r_next;
	if (r->r_next)
		r->r_next->r_prev = r->r_prev;
	else
		h->last = r->r_prev;
	r->r_next = r->r_prev = nullptr;
}

// Share lists use their own links.
void
share_insert_head(resource_head *h, resource *r)
{
	r->sharelink.prev = nullptr;
	r->sharelink.next = h->first;
	if (h->first)
		h->first->sharelink.prev = r;
	else
		h->last = r;
	h->first = r;
}

void
share_remove(resource_head *h, resource *r)
{
	if (r->sharelink.prev)
		r->sharelink.prev->sharelink.next = r->sharelink.next;
	else
		h->first = r->sharelink.next;
	if (r->sharelink.next)
		r->sharelink.next->sharelink.prev = r->sharelink.prev;
	else
		h->last = r->sharelink.prev;
	r->sharelink.next = r->sharelink.prev = nullptr;
}

resource *
new_resource()
{
	// Callers hold the manager's mutex, so the allocation may not sleep. Zeroing makes the region
	// free, with no sharers and no links.
	return static_cast<resource *>(malloc(sizeof(resource), M_RMAN, M_NOWAIT | M_ZERO));
}

} // namespace

int
rman_init(rman *rm)
{
	if (rm->rm_type == RMAN_UNINIT)
		panic("rman_init");
	if (rm->rm_type == RMAN_GAUGE)
		panic("implement RMAN_GAUGE");
	if (!rman_mtx_inited) {
		mtx_init(&rman_mtx, "rman head", nullptr, MTX_DEF);
		rman_mtx_inited = true;
	}
	rm->rm_mtx = static_cast<mtx *>(malloc(sizeof(mtx), M_RMAN, M_NOWAIT | M_ZERO));
	if (rm->rm_mtx == nullptr)
		return ENOMEM;
	mtx_init(rm->rm_mtx, "rman", nullptr, MTX_DEF);
	rm->rm_list.first = rm->rm_list.last = nullptr;
	mtx_guard g(&rman_mtx);
	rm->rm_link.next = nullptr;
	rm->rm_link.prev = rman_head.last;
	if (rman_head.last)
		rman_head.last->rm_link.next = rm;
	else
		rman_head.first = rm;
	rman_head.last = rm;
	return 0;
}

int
rman_manage_region(rman *rm, u_long start, u_long end)
{
	DPRINTF(("rman_manage_region: <%s> request: start %#lx, end %#lx\n", rm->rm_descr,
	    start, end));
	if (start > end)
		return EINVAL;
	mtx_guard g(rm->rm_mtx);
	// Declared regions must not overlap: a range handed out twice would
	// reach two devices.
	for (resource *s = rm->rm_list.first; s; s = s->r_next)
		if (!(end < s->r_start || start > s->r_end))
			return EBUSY;
	resource *r = new_resource();
	if (r == nullptr)
		return ENOMEM;
	r->r_start = start;
	r->r_end = end;
	r->r_rm = rm;
	resource *s = rm->rm_list.first;
	// With [0, 9] and [20, 29] present, [10, 19] goes in front of the second. Touching regions are
	// not joined here, and a reservation has to fit inside one region.
	while (s && s->r_end < r->r_start)
		s = s->r_next;
	insert_before(&rm->rm_list, s, r);
	return 0;
}

int
rman_fini(rman *rm)
{
	mtx_lock(rm->rm_mtx);
	// Look for reservations first, so that EBUSY leaves the manager untouched.
	for (resource *r = rm->rm_list.first; r; r = r->r_next)
		if (r->r_flags & RF_ALLOCATED) {
			mtx_unlock(rm->rm_mtx);
			return EBUSY;
		}
	while (resource *r = rm->rm_list.first) {
		remove(&rm->rm_list, r);
		free(r, M_RMAN);
	}
	mtx_unlock(rm->rm_mtx);
	mtx_lock(&rman_mtx);
	if (rm->rm_link.prev)
		rm->rm_link.prev->rm_link.next = rm->rm_link.next;
	else
		rman_head.first = rm->rm_link.next;
	if (rm->rm_link.next)
		rm->rm_link.next->rm_link.prev = rm->rm_link.prev;
	else
		rman_head.last = rm->rm_link.prev;
	mtx_unlock(&rman_mtx);
	mtx_destroy(rm->rm_mtx);
	free(rm->rm_mtx, M_RMAN);
	rm->rm_mtx = nullptr;
	return 0;
}

static int int_rman_activate_resource(rman *rm, resource *r, resource **whohas);
static int int_rman_release_resource(rman *rm, resource *r);

static resource *
reserve_locked(rman *rm, u_long start, u_long end, u_long count, u_long bound,
    u_int flags, device_t dev)
{
	u_int want_activate = flags & RF_ACTIVE;
	// RF_ACTIVE is set by the activation step at the end, which can refuse, and not by copying the
	// flags.
	flags &= ~RF_ACTIVE;
	const char *devname = dev != nullptr ? device_get_nameunit(dev) : nullptr;
	DPRINTF(("rman_reserve_resource: <%s> request: [%#lx, %#lx], length %#lx, flags %u, "
	    "device %s\n", rm->rm_descr, start, end, count, flags,
	    devname != nullptr ? devname : "<null>"));
	if (count == 0 || start > end)
		return nullptr;

	resource *r = rm->rm_list.first;
	while (r && r->r_end < start)
		r = r->r_next;
	if (r == nullptr) {
		DPRINTF(("could not find a region\n"));
		return nullptr;
	}

	// An alignment of the whole address space or more leaves only 0.
	u_int align = RF_ALIGNMENT(flags);
	// The alignment is a log2: 4 gives a mask of 0xf, for multiples of 16. The test avoids a shift
	// by the full width, which C++ leaves undefined.
	u_long amask = align < sizeof(u_long) * 8 ? (1ul << align) - 1 : ~0ul;
	// bound is a power of two: 0x1000 gives ~0xfff, and two addresses that differ in those bits
	// lie on either side of a boundary. A bound of 0 clears the mask, so nothing counts as
	// crossing.
	u_long bmask = ~(bound - 1);
	if (bound == 0)
		bmask = 0;
	resource *rv = nullptr;

	// First look for an exclusive region.
	for (resource *s = r; s; s = s->r_next) {
		// The list is sorted, so later regions start even higher.
		if (s->r_start + count - 1 > end) {
			DPRINTF(("s->r_start (%#lx) + count - 1> end (%#lx)\n", s->r_start, end));
			break;
		}
		if (s->r_flags & RF_ALLOCATED) {
			DPRINTF(("region is allocated\n"));
			continue;
		}
		u_long rstart = s->r_start > start ? s->r_start : start;
		// Round up to the alignment, then past a boundary the range
		// would cross; either may undo the other, so repeat.
		do {
			// For start 0x3e5, count 0x20, alignment 16 and bound 0x100: rounding gives 0x3f0, the
			// range would end at 0x40f across 0x400, so 0x10 is added and 0x400 passes both tests.
			rstart = (rstart + amask) & ~amask;
			if (((rstart ^ (rstart + count - 1)) & bmask) != 0)
				rstart += bound - (rstart & ~bmask);
		} while ((rstart & amask) != 0 && rstart < end && rstart < s->r_end);
		// Rounding up near the top of the address space wraps round to
		// a low address, outside this region.
		if (rstart < s->r_start || rstart < start)
			continue;
		u_long want_end = rstart + count - 1;
		// The usable end is the nearer of the region's and the window's; a want_end past the
		// window is refused below. In region [0, 99] with window [10, 50] and count 5, rstart is
		// 10, want_end 14 and rend 50.
		u_long rend = s->r_end < (want_end > end ? want_end : end) ?
		    s->r_end : (want_end > end ? want_end : end);
		if (rstart > rend) {
			DPRINTF(("adjusted start exceeds end\n"));
			continue;
		}
		// The reservation must end inside the caller's window, and must
		// not have wrapped.
		if (want_end > end || want_end < rstart)
			continue;
		if (rend - rstart + 1 < count)
			continue;

		// An exact fit needs no new entry; the region itself becomes the reservation.
		if (s->r_start == rstart && s->r_end == want_end) {
			DPRINTF(("candidate region is entire chunk\n"));
			s->r_flags |= RF_ALLOCATED | flags;
			s->r_dev = dev;
			rv = s;
			break;
		}
		rv = new_resource();
		if (rv == nullptr)
			return nullptr;
		rv->r_start = rstart;
		rv->r_end = want_end;
		rv->r_flags = flags | RF_ALLOCATED;
		rv->r_dev = dev;
		rv->r_rm = rm;
		// Taking [10, 14] from [0, 99] leaves s as [0, 9], rv as [10, 14] and t as [15, 99].
		if (s->r_start < rv->r_start && s->r_end > rv->r_end) {
			DPRINTF(("splitting region in three parts: [%#lx, %#lx]; [%#lx, %#lx]; "
			    "[%#lx, %#lx]\n", s->r_start, rv->r_start - 1, rv->r_start, rv->r_end,
			    rv->r_end + 1, s->r_end));
			resource *t = new_resource();
			// s has not been changed yet, so failing here leaves the list intact.
			if (t == nullptr) {
				free(rv, M_RMAN);
				return nullptr;
			}
			t->r_start = rv->r_end + 1;
			t->r_end = s->r_end;
			t->r_flags = s->r_flags;
			t->r_rm = rm;
			s->r_end = rv->r_start - 1;
			insert_after(&rm->rm_list, s, rv);
			insert_after(&rm->rm_list, rv, t);
		} else if (s->r_start == rv->r_start) {
			DPRINTF(("allocating from the beginning\n"));
			// s keeps the tail: [0, 99] less [0, 4] is [5, 99].
			s->r_start = rv->r_end + 1;
			insert_before(&rm->rm_list, s, rv);
		} else {
			DPRINTF(("allocating at the end\n"));
			s->r_end = rv->r_start - 1;
			insert_after(&rm->rm_list, s, rv);
		}
		break;
	}

	// Then, for a shareable request, a region already shared the same way.
	if (rv == nullptr && (flags & (RF_SHAREABLE | RF_TIMESHARE))) {
		DPRINTF(("no unshared regions found\n"));
		for (resource *s = r; s; s = s->r_next) {
			if (s->r_start > end)
				break;
			// Sharing needs the identical size and a region that carries each flag of the request.
			// A shared [0, 9] does not serve a count of 5.
			if ((s->r_flags & flags) == flags && s->r_start >= start &&
			    s->r_end <= end && s->r_end - s->r_start + 1 == count &&
			    (s->r_start & amask) == 0 && ((s->r_start ^ s->r_end) & bmask) == 0) {
				rv = new_resource();
				if (rv == nullptr)
					return nullptr;
				rv->r_start = s->r_start;
				rv->r_end = s->r_end;
				rv->r_flags = s->r_flags & (RF_ALLOCATED | RF_SHAREABLE | RF_TIMESHARE);
				rv->r_dev = dev;
				rv->r_rm = rm;
				// The first time a region is shared it gets a share list with itself on it.
				// RF_FIRSTSHARE marks the sharer that stands in rm_list; rv goes on the share list
				// alone.
				if (s->sharehead == nullptr) {
					s->sharehead = static_cast<resource_head *>(
					    malloc(sizeof(resource_head), M_RMAN, M_NOWAIT | M_ZERO));
					if (s->sharehead == nullptr) {
						free(rv, M_RMAN);
						return nullptr;
					}
					share_insert_head(s->sharehead, s);
					s->r_flags |= RF_FIRSTSHARE;
				}
				rv->sharehead = s->sharehead;
				share_insert_head(s->sharehead, rv);
				break;
			}
		}
	}

	if (rv != nullptr && want_activate) {
		resource *whohas;
		// Fails if another sharer of a timeshared region is active. The reservation is then
		// undone, so the caller gets null and holds nothing.
		if (int_rman_activate_resource(rm, rv, &whohas)) {
			int_rman_release_resource(rm, rv);
			return nullptr;
		}
	}
	return rv;
}

resource *
rman_reserve_resource_bound(rman *rm, u_long start, u_long end, u_long count, u_long bound,
    u_int flags, device_t dev)
{
	mtx_guard g(rm->rm_mtx);
	return reserve_locked(rm, start, end, count, bound, flags, dev);
}

resource *
rman_reserve_resource(rman *rm, u_long start, u_long end, u_long count, u_int flags,
    device_t dev)
{
	return rman_reserve_resource_bound(rm, start, end, count, 0, flags, dev);
}

static int
int_rman_activate_resource(rman *, resource *r, resource **whohas)
{
	// Conflicts arise only between sharers of a timeshared region. Anything else, or a resource
	// that is already active, succeeds at once.
	if ((r->r_flags & (RF_ACTIVE | RF_TIMESHARE)) != RF_TIMESHARE ||
	    r->sharehead == nullptr) {
		r->r_flags |= RF_ACTIVE;
		return 0;
	}
	for (resource *s = r->sharehead->first; s; s = s->sharelink.next) {
		if (s->r_flags & RF_ACTIVE) {
			*whohas = s;
			return EBUSY;
		}
	}
	r->r_flags |= RF_ACTIVE;
	return 0;
}

int
rman_activate_resource(resource *r)
{
	resource *whohas;
	mtx_guard g(r->r_rm->rm_mtx);
	return int_rman_activate_resource(r->r_rm, r, &whohas);
}

int
rman_await_resource(resource *r, int pri, int timo)
{
	rman *rm = r->r_rm;
	mtx_lock(rm->rm_mtx);
	for (;;) {
		resource *whohas;
		// Tried again after each wakeup, as another waiter may have been quicker.
		int rv = int_rman_activate_resource(rm, r, &whohas);
		if (rv != EBUSY) {
			mtx_unlock(rm->rm_mtx);
			return rv;
		}
		if (r->sharehead == nullptr)
			panic("rman_await_resource");
		// Tells the holder's deactivation to issue the wakeup. msleep releases the mutex while
		// asleep, which lets the holder get in.
		whohas->r_flags |= RF_WANTED;
		rv = msleep(r->sharehead, rm->rm_mtx, pri, "rmwait", timo);
		if (rv) {
			mtx_unlock(rm->rm_mtx);
			return rv;
		}
	}
}

static int
int_rman_deactivate_resource(resource *r)
{
	r->r_flags &= ~RF_ACTIVE;
	if (r->r_flags & RF_WANTED) {
		r->r_flags &= ~RF_WANTED;
		// The same channel that rman_await_resource sleeps on: the list shared by the group.
		wakeup(r->sharehead);
	}
	return 0;
}

int
rman_deactivate_resource(resource *r)
{
	mtx_guard g(r->r_rm->rm_mtx);
	return int_rman_deactivate_resource(r);
}

static int
int_rman_release_resource(rman *rm, resource *r)
{
	// Deactivate first, so that waiters are woken while the share list still exists.
	if (r->r_flags & RF_ACTIVE)
		int_rman_deactivate_resource(r);

	if (r->sharehead != nullptr) {
		// A share list has at least two members, since it is freed below once one is left;
		// head->first is therefore not null after the removal.
		resource_head *head = r->sharehead;
		share_remove(head, r);
		if (r->r_flags & RF_FIRSTSHARE) {
			// The next sharer takes this one's place in the list.
			resource *s = head->first;
			s->r_flags |= RF_FIRSTSHARE;
			insert_before(&rm->rm_list, r, s);
			remove(&rm->rm_list, r);
		}
		if (head->first == head->last) {
			// One sharer left: it is no longer shared.
			resource *s = head->first;
			s->sharehead = nullptr;
			s->r_flags &= ~RF_FIRSTSHARE;
			s->sharelink.next = s->sharelink.prev = nullptr;
			free(head, M_RMAN);
		}
		free(r, M_RMAN);
		return 0;
	}

	resource *s = r->r_prev, *t = r->r_next;
	// Join with neighbours that are free and touch this range. Releasing [10, 14] between free [0,
	// 9] and [15, 99] makes s [0, 99] and frees two entries.
	bool merge_prev = s && !(s->r_flags & RF_ALLOCATED) && s->r_end + 1 == r->r_start;
	bool merge_next = t && !(t->r_flags & RF_ALLOCATED) && r->r_end + 1 == t->r_start;
	if (merge_prev && merge_next) {
		s->r_end = t->r_end;
		remove(&rm->rm_list, r);
		remove(&rm->rm_list, t);
		free(t, M_RMAN);
	} else if (merge_prev) {
		s->r_end = r->r_end;
		remove(&rm->rm_list, r);
	} else if (merge_next) {
		t->r_start = r->r_start;
		remove(&rm->rm_list, r);
	} else {
		// No free neighbour touches it: the entry stays as a free region.
		r->r_flags &= ~RF_ALLOCATED;
		r->r_dev = nullptr;
		return 0;
	}
	free(r, M_RMAN);
	return 0;
}

int
rman_release_resource(resource *r)
{
	rman *rm = r->r_rm;
	mtx_guard g(rm->rm_mtx);
	return int_rman_release_resource(rm, r);
}

u_int
rman_make_alignment_flags(uint32_t size)
{
	// The smallest power of two at or above size.
	u_int i = 0;
	// A size of 48 gives 6, for 64; sizes 0 and 1 give 0. The limit keeps the shift within 32
	// bits, and 32 is the result for sizes above 2^31.
	while (i < 32 && size > (1u << i))
		i++;
	return RF_ALIGNMENT_LOG2(i);
}

u_long rman_get_start(resource *r) { return r->r_start; }
u_long rman_get_end(resource *r) { return r->r_end; }
// Both ends belong to the range: [10, 14] has 5.
u_long rman_get_size(resource *r) { return r->r_end - r->r_start + 1; }
u_int rman_get_flags(resource *r) { return r->r_flags; }
void rman_set_virtual(resource *r, void *v) { r->r_virtual = v; }
void *rman_get_virtual(resource *r) { return r->r_virtual; }
void rman_set_bustag(resource *r, uintptr_t t) { r->bustag = t; }
uintptr_t rman_get_bustag(resource *r) { return r->bustag; }
void rman_set_bushandle(resource *r, uintptr_t h) { r->bushandle = h; }
uintptr_t rman_get_bushandle(resource *r) { return r->bushandle; }
void rman_set_rid(resource *r, int rid) { r->r_rid = rid; }
int rman_get_rid(resource *r) { return r->r_rid; }
// Changes the field alone; rm_list is neither re-sorted nor checked for overlap, which is up to
// the caller.
void rman_set_start(resource *r, u_long start) { r->r_start = start; }
void rman_set_end(resource *r, u_long end) { r->r_end = end; }
device_t rman_get_device(resource *r) { return r->r_dev; }
void rman_set_device(resource *r, device_t dev) { r->r_dev = dev; }

} // namespace kernel
