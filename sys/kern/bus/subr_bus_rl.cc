// Resource lists: the ranges a bus lets each child use, and the resources
// the child holds through them.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a singly linked list of ranges, one entry per type and rid, and notes in each entry the
// resource currently held through it. A list must be initialised before use, because last points
// at the link the next append fills, which is first itself while the list is empty. Entries are
// added by the bus, then resource_list_alloc and resource_list_release set and clear res while the
// parent bus does the real work. A non-null res means the entry is in use, and changing or
// deleting it then panics.
void
resource_list_init(resource_list *rl)
{
	rl->first = nullptr;
	rl->last = &rl->first;
}

static void
resource_list_remove(resource_list *rl, resource_list_entry *rle)
{
	resource_list_entry **pp = &rl->first;
	while (*pp != rle)
		pp = &(*pp)->link;
	*pp = rle->link;
	// If the tail goes, last must move back to the link that led to it, or the next append would
	// write into freed memory. For a sole entry that is &rl->first, the empty state again.
	if (rl->last == &rle->link)
		rl->last = pp;
	free(rle, M_BUS);
}

// Demands that nothing is held any more, unlike resource_list_purge, which gives held resources
// back first.
void
resource_list_free(resource_list *rl)
{
	while (resource_list_entry *rle = rl->first) {
		if (rle->res != nullptr)
			panic("resource_list_free: resource entry is busy");
		resource_list_remove(rl, rle);
	}
}

// Picks the lowest rid free for this type: with 0, 1 and 3 taken it returns 2.
int
resource_list_add_next(resource_list *rl, int type, u_long start, u_long end, u_long count)
{
	int rid = 0;
	while (resource_list_find(rl, type, rid) != nullptr)
		rid++;
	resource_list_add(rl, type, rid, start, end, count);
	return rid;
}

resource_list_entry *
resource_list_add(resource_list *rl, int type, int rid, u_long start, u_long end, u_long count)
{
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	if (rle == nullptr) {
		rle = static_cast<resource_list_entry *>(malloc(sizeof(resource_list_entry),
		    M_BUS, M_NOWAIT | M_ZERO));
		if (rle == nullptr)
			panic("resource_list_add: can't record entry");
		rle->link = nullptr;
		*rl->last = rle;
		rl->last = &rle->link;
		rle->type = type;
		rle->rid = rid;
		rle->res = nullptr;
	}
	if (rle->res != nullptr)
		panic("resource_list_add: resource entry is busy");
	rle->start = start;
	rle->end = end;
	rle->count = count;
	return rle;
}

resource_list_entry *
resource_list_find(resource_list *rl, int type, int rid)
{
	for (resource_list_entry *rle = rl->first; rle != nullptr; rle = rle->link)
		if (rle->type == type && rle->rid == rid)
			return rle;
	return nullptr;
}

void
resource_list_delete(resource_list *rl, int type, int rid)
{
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	if (rle == nullptr)
		return;
	if (rle->res != nullptr)
		panic("resource_list_delete: resource has not been released");
	resource_list_remove(rl, rle);
}

void
resource_list_purge(resource_list *rl)
{
	while (resource_list_entry *rle = rl->first) {
		if (rle->res != nullptr) {
			// The release goes through the device that holds the resource. Its result is ignored,
			// and the entry is dropped either way.
			resource *r = rle->res;
			(void)bus_release_resource(rman_get_device(r), rle->type, rle->rid, r);
			rle->res = nullptr;
		}
		resource_list_remove(rl, rle);
	}
}

resource *
resource_list_alloc(resource_list *rl, device_t bus, device_t child, int type, int *rid,
    u_long start, u_long end, u_long count, u_int flags)
{
	// A request from deeper in the tree merely passes through this bus, so no entry is consulted
	// or recorded.
	if (device_get_parent(child) != bus)
		return BUS_ALLOC_RESOURCE(device_get_parent(bus), child, type, rid, start, end,
		    count, flags);
	resource_list_entry *rle = resource_list_find(rl, type, *rid);
	if (rle == nullptr)
		return nullptr;
	if (rle->res != nullptr)
		panic("resource_list_alloc: resource entry is busy");
	// The range 0 to ~0 asks for whatever the entry describes. For an entry 0x3f8 to 0x3ff with
	// count 8, asking for 1 still yields all 8, and asking for 16 widens the end to 0x407.
	if (start == 0UL && end == ~0UL) {
		start = rle->start;
		count = count > rle->count ? count : rle->count;
		u_long last = start + count - 1;
		end = rle->end > last ? rle->end : last;
	}
	rle->res = BUS_ALLOC_RESOURCE(device_get_parent(bus), child, type, rid, start, end,
	    count, flags);
	if (rle->res != nullptr) {
		rle->start = rman_get_start(rle->res);
		rle->end = rman_get_end(rle->res);
		rle->count = count;
	}
	return rle->res;
}

int
resource_list_release(resource_list *rl, device_t bus, device_t child, int type, int rid,
    resource *res)
{
	if (device_get_parent(child) != bus)
		return BUS_RELEASE_RESOURCE(device_get_parent(bus), child, type, rid, res);
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	if (rle == nullptr)
		panic("resource_list_release: can't find resource");
	if (rle->res == nullptr)
		panic("resource_list_release: resource entry is not busy");
	int error = BUS_RELEASE_RESOURCE(device_get_parent(bus), child, type, rid, res);
	if (error != 0)
		return error;
	// Cleared only once the parent has let go; after an error the entry still counts as held.
	rle->res = nullptr;
	return 0;
}

// Prints the name once and then the ranges separated by commas. With name "port" and format
// "%#lx", entries of 8 from 0x3f8 and 1 at 0x400 give " port 0x3f8-0x3ff,0x400". Nothing is
// printed if no entry has the type.
int
resource_list_print_type(resource_list *rl, const char *name, int type, const char *format)
{
	int retval = 0;
	bool printed = false;
	for (resource_list_entry *rle = rl->first; rle != nullptr; rle = rle->link) {
		if (rle->type != type)
			continue;
		retval += printf(printed ? "," : " %s ", name);
		printed = true;
		retval += printf(format, rle->start);
		if (rle->count > 1) {
			retval += printf("-");
			retval += printf(format, rle->start + rle->count - 1);
		}
	}
	return retval;
}

} // namespace kernel
