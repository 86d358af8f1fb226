// Debugger check "vmochk": anonymous objects nothing refers to, or that no
// map reaches.

#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/vm_kern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

// The map, or a submap of it, maps object or an object it shadows.
bool
object_in_map(vm_map *map, vm_object *object)
{
	if (map == nullptr)
		return false;
	for (vm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		if (e->eflags & MAP_ENTRY_IS_SUB_MAP) {
			if (object_in_map(e->object.sub_map, object))
				return true;
			continue;
		}
		for (vm_object *o = e->object.vm_object; o != nullptr; o = o->backing_object)
			if (o == object)
				return true;
	}
	return false;
}

bool
object_reached(vm_object *object)
{
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p))
		if (p->p_vmspace != nullptr && object_in_map(&p->p_vmspace->vm_map, object))
			return true;
	return object_in_map(kernel_map, object);
}

} // namespace

void
vm_object_check()
{
	for (vm_object *o = vm_object_list.first(); o != nullptr; o = vm_object_list.next(o)) {
		if (o->handle != nullptr || (o->type != OBJT_DEFAULT && o->type != OBJT_SWAP))
			continue;
		if (o->ref_count == 0)
			printf("vmochk: internal obj has zero ref count: %ld\n", long(o->size));
		if (!object_reached(o))
			printf("vmochk: internal obj is not in a map: ref: %d, size: %lu: 0x%lx, "
			    "backing_object: %p\n", o->ref_count, u_long(o->size), u_long(o->size),
			    o->backing_object);
	}
}

} // namespace kernel
