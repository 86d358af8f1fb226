// The start-up sequencer: runs every registration of the sysinit set in
// (subsystem, order) order, merging the registrations a call adds.

#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/reboot.h"
#include "sys/systm.h"

namespace kernel {

unsigned boothowto;
unsigned bootdev;
int bootverbose;
int cold = 1;

struct sysinit **sysinit, **sysinit_end;
struct sysinit **newsysinit, **newsysinit_end;

// The static set always holds at least this placeholder, which never runs.
static struct sysinit placeholder = {SI_SUB_DUMMY, SI_ORDER_ANY, nullptr, nullptr};
DATA_SET(sysinit_set, placeholder);

void
sysinit_add(struct sysinit **set, struct sysinit **set_end)
{
	struct sysinit **from = newsysinit ? newsysinit : sysinit;
	struct sysinit **from_end = newsysinit ? newsysinit_end : sysinit_end;
	int count = (set_end - set) + (from_end - from);

	auto **newset = static_cast<struct sysinit **>(
	    malloc(count * sizeof(struct sysinit *), M_TEMP, M_NOWAIT));
	if (newset == nullptr)
		panic("cannot malloc for sysinit");
	struct sysinit **xipp = newset;
	for (struct sysinit **sipp = from; sipp < from_end; sipp++)
		*xipp++ = *sipp;
	for (struct sysinit **sipp = set; sipp < set_end; sipp++)
		*xipp++ = *sipp;
	if (newsysinit != nullptr)
		free(newsysinit, M_TEMP);
	newsysinit = newset;
	newsysinit_end = newset + count;
}

static inline bool
sysinit_greater(const struct sysinit *a, const struct sysinit *b)
{
	return a->subsystem > b->subsystem ||
	    (a->subsystem == b->subsystem && a->order > b->order);
}

// Exchange sort: the order it leaves equal keys in is part of the contract.
void
sysinit_sort(struct sysinit **first, struct sysinit **last)
{
	for (struct sysinit **sipp = first; sipp < last; sipp++) {
		for (struct sysinit **xipp = sipp + 1; xipp < last; xipp++) {
			if (sysinit_greater(*sipp, *xipp)) {
				struct sysinit *save = *sipp;
				*sipp = *xipp;
				*xipp = save;
			}
		}
	}
}

void
mi_startup()
{
	if (sysinit == nullptr) {
		sysinit = SET_BEGIN(sysinit_set);
		sysinit_end = SET_LIMIT(sysinit_set);
	}

restart:
	sysinit_sort(sysinit, sysinit_end);
	for (struct sysinit **sipp = sysinit; sipp < sysinit_end; sipp++) {
		struct sysinit *sip = *sipp;
		if (sip->subsystem == SI_SUB_DUMMY || sip->subsystem == SI_SUB_DONE)
			continue;

		(*sip->func)(sip->udata);
		sip->subsystem = SI_SUB_DONE;

		// A call added registrations: run the merged list from the start.
		if (newsysinit != nullptr) {
			if (sysinit != SET_BEGIN(sysinit_set))
				free(sysinit, M_TEMP);
			sysinit = newsysinit;
			sysinit_end = newsysinit_end;
			newsysinit = nullptr;
			newsysinit_end = nullptr;
			goto restart;
		}
	}
	panic("Shouldn't get here!");
}

void
print_caddr_t(void *data)
{
	printf("%s", static_cast<char *>(data));
}
SYSINIT(announce, SI_SUB_COPYRIGHT, SI_ORDER_FIRST, print_caddr_t, copyright);
SYSINIT(version, SI_SUB_COPYRIGHT, SI_ORDER_SECOND, print_caddr_t, version);

void
set_boot_verbose(void *)
{
	if (boothowto & RB_VERBOSE)
		bootverbose++;
}
SYSINIT(boot_verbose, SI_SUB_TUNABLES, SI_ORDER_ANY, set_boot_verbose, nullptr);

} // namespace kernel
