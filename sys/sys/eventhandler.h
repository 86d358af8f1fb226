#pragma once
// Event handlers: named lists of callbacks sorted by priority. Any
// subsystem registers on a list by name and any subsystem runs it.
//
// Lock order: eventhandler_mutex, then a list's mutex (only in
// eventhandler_find_list). Handlers run with no event-handler lock held;
// the run count keeps their entries from being freed meanwhile.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

using eventhandler_fn = void (*)();	// the real type is per event

struct eventhandler_entry {
	tailq_entry<eventhandler_entry> ee_link;
	int ee_priority;	// EHE_DEAD_PRIORITY marks a dead entry
	void *ee_arg;
	eventhandler_fn ee_func;	// called with ee_arg, then the event's arguments
};
static_assert(sizeof(eventhandler_entry) == 20);
static_assert(offsetof(eventhandler_entry, ee_priority) == 8);
static_assert(offsetof(eventhandler_entry, ee_func) == 16);

constexpr int EHE_DEAD_PRIORITY = -1;
enum : int {
	EVENTHANDLER_PRI_FIRST = 0,
	EVENTHANDLER_PRI_ANY = 10000,
	EVENTHANDLER_PRI_LAST = 20000,
	SHUTDOWN_PRI_FIRST = EVENTHANDLER_PRI_FIRST,
	SHUTDOWN_PRI_DEFAULT = EVENTHANDLER_PRI_ANY,
	SHUTDOWN_PRI_LAST = EVENTHANDLER_PRI_LAST,
};

enum : int { EHL_INITTED = 0x1 };

// Allocated with room for the name behind it; never freed once created.
struct eventhandler_list {
	char *el_name;		// the copy following this record
	int el_flags;
	u_int el_runcount;	// invocations in progress
	mtx el_lock;		// named by the list, type "eventhandler list"
	tailq_entry<eventhandler_list> el_link;
	tailq_head<eventhandler_entry, &eventhandler_entry::ee_link> el_entries;
};
static_assert(offsetof(eventhandler_list, el_lock) == 12);
static_assert(offsetof(eventhandler_list, el_link) == 48);
static_assert(offsetof(eventhandler_list, el_entries) == 56);
static_assert(sizeof(eventhandler_list) == 64);

using eventhandler_tag = eventhandler_entry *;

MALLOC_DECLARE(M_EVENTHANDLER);
extern int eventhandler_lists_initted;

void eventhandler_init(void *);
// Never fails: allocations wait. list may be null (found or made by name).
eventhandler_tag eventhandler_register(eventhandler_list *list, const char *name,
    eventhandler_fn func, void *arg, int priority);
// List mutex held; released on return. A null tag removes every entry.
void eventhandler_deregister(eventhandler_list *list, eventhandler_tag tag);
// Returned with its mutex held; null when absent or before eventhandler_init.
eventhandler_list *eventhandler_find_list(const char *name);
// eventhandler_mutex held.
eventhandler_list *_eventhandler_find_list(const char *name);
// List mutex held.
void eventhandler_prune_list(eventhandler_list *list);

// Runs a list by name: each live entry's function with its argument and
// args, in priority order, with the list mutex released around the call.
template <class... Args>
void
eventhandler_invoke(const char *name, Args... args)
{
	eventhandler_list *list = eventhandler_find_list(name);
	if (list == nullptr)
		return;
	list->el_runcount++;
	for (eventhandler_entry *e = list->el_entries.first(); e;
	    e = list->el_entries.next(e)) {
		if (e->ee_priority == EHE_DEAD_PRIORITY)
			continue;
		auto fn = reinterpret_cast<void (*)(void *, Args...)>(e->ee_func);
		void *arg = e->ee_arg;
		mtx_unlock(&list->el_lock);
		fn(arg, args...);
		mtx_lock(&list->el_lock);
	}
	if (--list->el_runcount == 0)
		eventhandler_prune_list(list);
	mtx_unlock(&list->el_lock);
}

// Typed registration: the handler's own signature, first parameter the
// argument pointer.
template <class A, class... Args>
eventhandler_tag
eventhandler_register_fn(const char *name, void (*func)(A *, Args...), A *arg,
    int priority)
{
	return eventhandler_register(nullptr, name,
	    reinterpret_cast<eventhandler_fn>(func), static_cast<void *>(arg), priority);
}

// Removes one registration made by name.
void eventhandler_deregister_by_name(const char *name, eventhandler_tag tag);

#define EVENTHANDLER_INVOKE(name, ...) ::kernel::eventhandler_invoke(#name, ##__VA_ARGS__)
#define EVENTHANDLER_REGISTER(name, func, arg, priority)                      \
	::kernel::eventhandler_register_fn(#name, func, arg, priority)
#define EVENTHANDLER_DEREGISTER(name, tag)                                    \
	::kernel::eventhandler_deregister_by_name(#name, tag)

} // namespace kernel
