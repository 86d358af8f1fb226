// Event-handler lists: registration by priority, deregistration that
// defers freeing while an invocation runs, and lookup by name.

#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

// Keeps named lists of callbacks ordered by priority. eventhandler_register finds or creates the
// list under eventhandler_mutex, then links the new entry under the list's el_lock and returns it
// as the tag for eventhandler_deregister. While el_runcount is nonzero, entries are only marked
// with EHE_DEAD_PRIORITY, and eventhandler_prune_list frees them later. Where both locks are held,
// eventhandler_mutex is taken first.
MALLOC_DEFINE(M_EVENTHANDLER, "eventhandler", "Event handler records");

static tailq_head<eventhandler_list, &eventhandler_list::el_link> eventhandler_lists;
static mtx eventhandler_mutex;	// guards eventhandler_lists
int eventhandler_lists_initted;

void
eventhandler_init(void *)
{
	eventhandler_lists.init();
	mtx_init(&eventhandler_mutex, "eventhandler", nullptr, MTX_DEF);
	eventhandler_lists_initted = 1;
}
SYSINIT(eventhandlers, SI_SUB_EVENTHANDLER, SI_ORDER_FIRST, eventhandler_init, nullptr);

eventhandler_list *
_eventhandler_find_list(const char *name)
{
	for (eventhandler_list *l = eventhandler_lists.first(); l;
	    l = eventhandler_lists.next(l))
		if (strcmp(name, l->el_name) == 0)
			return l;
	return nullptr;
}

// Returns the list with el_lock held, which the caller must release. On null no lock is held: the
// name is unknown or eventhandler_init has not run.
eventhandler_list *
eventhandler_find_list(const char *name)
{
	if (!eventhandler_lists_initted)
		return nullptr;
	mtx_lock(&eventhandler_mutex);
	eventhandler_list *list = _eventhandler_find_list(name);
	if (list != nullptr)
		mtx_lock(&list->el_lock);
	mtx_unlock(&eventhandler_mutex);
	return list;
}

eventhandler_tag
eventhandler_register(eventhandler_list *list, const char *name,
    eventhandler_fn func, void *arg, int priority)
{
	KASSERT(eventhandler_lists_initted,
	    ("eventhandler registered too early: %s", name));
	mtx_lock(&eventhandler_mutex);
	if (list == nullptr && (list = _eventhandler_find_list(name)) == nullptr) {
		// An M_WAITOK allocation may sleep, which a held mutex forbids.
		mtx_unlock(&eventhandler_mutex);
		size_t len = strlen(name) + 1;
		auto *fresh = static_cast<eventhandler_list *>(
		    malloc(sizeof(eventhandler_list) + len, M_EVENTHANDLER, M_WAITOK | M_ZERO));
		mtx_lock(&eventhandler_mutex);
		// Another thread may have made it while we slept.
		if ((list = _eventhandler_find_list(name)) != nullptr) {
			free(fresh, M_EVENTHANDLER);
		} else {
			list = fresh;
			list->el_flags = 0;
			list->el_runcount = 0;
			// The name is stored right behind the list in the same allocation, which is why len
			// was added to its size.
			list->el_name = reinterpret_cast<char *>(list + 1);
			bcopy(name, list->el_name, len);
			eventhandler_lists.insert_head(list);
		}
	}
	// A list passed in by the caller may not be set up yet; testing under eventhandler_mutex lets
	// one thread do it once.
	if (!(list->el_flags & EHL_INITTED)) {
		list->el_entries.init();
		mtx_init(&list->el_lock, list->el_name, "eventhandler list", MTX_DEF);
		list->el_flags |= EHL_INITTED;
	}
	mtx_unlock(&eventhandler_mutex);

	auto *eg = static_cast<eventhandler_entry *>(
	    malloc(sizeof(eventhandler_entry), M_EVENTHANDLER, M_WAITOK | M_ZERO));
	eg->ee_func = func;
	eg->ee_arg = arg;
	eg->ee_priority = priority;

	mtx_guard g(&list->el_lock);
	eventhandler_entry *ep;
	for (ep = list->el_entries.first(); ep; ep = list->el_entries.next(ep)) {
		// Stopping at the first live entry with a larger priority keeps equal ones in registration
		// order: 5 added to 1, 5, 9 lands before 9.
		if (ep->ee_priority != EHE_DEAD_PRIORITY && eg->ee_priority < ep->ee_priority)
			break;
	}
	if (ep != nullptr)
		list->el_entries.insert_before(ep, eg);
	else
		list->el_entries.insert_tail(eg);
	return eg;
}

// Entered with el_lock held, as eventhandler_find_list leaves it, and releases it on return. A
// null tag covers all entries.
void
eventhandler_deregister(eventhandler_list *list, eventhandler_tag tag)
{
	if (tag != nullptr) {
		if (list->el_runcount == 0) {
			list->el_entries.remove(tag);
			free(tag, M_EVENTHANDLER);
		} else {
			// A running invocation may be standing on this entry, so it has to stay linked.
			tag->ee_priority = EHE_DEAD_PRIORITY;
		}
	} else if (list->el_runcount == 0) {
		while (eventhandler_entry *ep = list->el_entries.first()) {
			list->el_entries.remove(ep);
			free(ep, M_EVENTHANDLER);
		}
	} else {
		for (eventhandler_entry *ep = list->el_entries.first(); ep;
		    ep = list->el_entries.next(ep))
			ep->ee_priority = EHE_DEAD_PRIORITY;
	}
	mtx_unlock(&list->el_lock);
}

void
eventhandler_deregister_by_name(const char *name, eventhandler_tag tag)
{
	eventhandler_list *list = eventhandler_find_list(name);
	if (list != nullptr)
		eventhandler_deregister(list, tag);
}

// Neither takes el_lock nor looks at el_runcount: the caller must hold the lock with no invocation
// still walking the list, or a walker could follow a freed entry.
void
eventhandler_prune_list(eventhandler_list *list)
{
	eventhandler_entry *ep = list->el_entries.first();
	while (ep != nullptr) {
		eventhandler_entry *en = list->el_entries.next(ep);
		if (ep->ee_priority == EHE_DEAD_PRIORITY) {
			list->el_entries.remove(ep);
			free(ep, M_EVENTHANDLER);
		}
		ep = en;
	}
}

} // namespace kernel
