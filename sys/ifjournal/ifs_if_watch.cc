// The kernel's watchers of device and unit changes.

#include "ifjournal/ifs_if_watch.h"

namespace kernel {

namespace {

// Keeps two small tables of callbacks, one for device changes and one for unit changes, with the
// used slots packed at the front. A watcher is identified by its function and argument together,
// so one function can be registered with several arguments. A report calls the used slots in
// order, within the caller's context.
template <typename Fn>
struct watch_table {
	struct {
		Fn fn;
		void *arg;
	} slot[IF_WATCHERS_MAX];
	uint32_t count;

	int add(Fn fn, void *arg)
	{
		for (uint32_t i = 0; i < count; i++)
			if (slot[i].fn == fn && slot[i].arg == arg)
				return 1;
		if (count >= IF_WATCHERS_MAX)
			return 0;
		slot[count++] = {fn, arg};
		return 1;
	}

	int remove(Fn fn, void *arg)
	{
		for (uint32_t i = 0; i < count; i++) {
			if (slot[i].fn != fn || slot[i].arg != arg)
				continue;
			// Later entries move down so the order stays and no gap forms: removing slot 0 of 3
			// shifts two entries, clears slot 2 and leaves count at 2.
			for (uint32_t j = i + 1; j < count; j++)
				slot[j - 1] = slot[j];
			slot[--count] = {};
			return 1;
		}
		return 0;
	}
};

watch_table<ifd_watcher_t> ifd_watchers;
watch_table<ifl_watcher_t> ifl_watchers;

} // namespace

int ifd_watcher_register(ifd_watcher_t fn, void *arg) { return ifd_watchers.add(fn, arg); }
int ifl_watcher_register(ifl_watcher_t fn, void *arg) { return ifl_watchers.add(fn, arg); }
int ifd_watcher_unregister(ifd_watcher_t fn, void *arg) { return ifd_watchers.remove(fn, arg); }
int ifl_watcher_unregister(ifl_watcher_t fn, void *arg) { return ifl_watchers.remove(fn, arg); }

void
ifd_watchers_report(int op, ifd *d, uint32_t change_flags)
{
	for (uint32_t i = 0; i < ifd_watchers.count; i++)
		ifd_watchers.slot[i].fn(ifd_watchers.slot[i].arg, op, d, change_flags);
}

void
ifl_watchers_report(int op, ifl *l, uint32_t change_flags)
{
	for (uint32_t i = 0; i < ifl_watchers.count; i++)
		ifl_watchers.slot[i].fn(ifl_watchers.slot[i].arg, op, l, change_flags);
}

} // namespace kernel
