// Debugger output of maps: "map" (vm_map_print) and "procvm".

#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/vm_extern.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

// vm_map_print raises and lowers this in pairs around each nested print, so it comes back to its
// old value; a value above 0 also marks a nested call.
int map_indent;	// columns of the nested output

void
indent()
{
	for (int i = 0; i < map_indent; i++)
		printf(" ");
}

const char *
inheritance_name(vm_inherit_t inh)
{
	static constexpr const char *names[] = {"share", "copy", "none", "donate_copy"};
	// The unsigned conversion turns a negative value into a huge one, so a single comparison keeps
	// the index within 0 to 3.
	return unsigned(inh) < 4 ? names[int(inh)] : "?";
}

} // namespace

void
vm_map_print(vm_map *map, bool full)
{
	indent();
	printf("Task map %p: pmap=%p, nentries=%d, version=%u\n", map, vm_map_pmap(map),
	    map->nentries, map->timestamp);
	// A nested map printed without full stops after its summary line; returning before the
	// increment below keeps the indentation balanced. From column 0, entries print at column 2 and
	// a submap's summary at column 4.
	if (!full && map_indent > 0)
		return;
	map_indent += 2;
	vm_map_entry *prev = nullptr;
	for (vm_map_entry *e = map->header.next; e != &map->header; prev = e, e = e->next) {
		indent();
		printf("map entry %p: start=%p, end=%p\n", e, reinterpret_cast<void *>(e->start),
		    reinterpret_cast<void *>(e->end));
		indent();
		printf(" prot=%x/%x/%s", e->protection, e->max_protection,
		    inheritance_name(e->inheritance));
		if (e->wired_count != 0)
			printf(", wired");
		if (e->eflags & MAP_ENTRY_IS_SUB_MAP) {
			printf(", share=%p, offset=0x%jx\n", e->object.sub_map, uintmax_t(e->offset));
			// Just the entry before is compared: neighbours sharing one submap print it once, but
			// it prints again after a different entry in between.
			bool same = prev != nullptr && (prev->eflags & MAP_ENTRY_IS_SUB_MAP) &&
			    prev->object.sub_map == e->object.sub_map;
			if (!same) {
				map_indent += 2;
				vm_map_print(e->object.sub_map, full);
				map_indent -= 2;
			}
			continue;
		}
		printf(", object=%p, offset=0x%jx", e->object.vm_object, uintmax_t(e->offset));
		if (e->eflags & MAP_ENTRY_COW)
			printf(", copy (%s)", (e->eflags & MAP_ENTRY_NEEDS_COPY) ? "needed" : "done");
		printf("\n");
		bool same = prev != nullptr && !(prev->eflags & MAP_ENTRY_IS_SUB_MAP) &&
		    prev->object.vm_object == e->object.vm_object;
		if (e->object.vm_object != nullptr && !same) {
			map_indent += 2;
			vm_object_print_static(e->object.vm_object, full);
			map_indent -= 2;
		}
	}
	map_indent -= 2;
}

void
procvm(proc *p)
{
	// Null picks the process of the current thread.
	if (p == nullptr)
		p = curthread != nullptr ? curthread->td_proc : nullptr;
	if (p == nullptr || p->p_vmspace == nullptr)
		return;
	vmspace *vm = p->p_vmspace;
	printf("p = %p, vmspace = %p, map = %p, pmap = %p\n", p, vm, &vm->vm_map,
	    vm_map_pmap(&vm->vm_map));
	vm_map_print(&vm->vm_map, true);
}

} // namespace kernel
