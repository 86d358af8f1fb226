// Reply waits on devices, units, families and circuits: the sleep, then
// the check that the object waited for was neither freed nor replaced.

#include "netpfe/if/if_pfe_wait.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "net/if_vc.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The device index still names this device, of the same generation.
int
ifd_still(const ifd *d, uint16_t index, uint32_t gen, const char *fn)
{
	ifd *now = ifd_by_index(index);
	if (now != d) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: index %d reused: ifd was %p now %p for %s\n", fn,
			    int(index), static_cast<const void *>(d), static_cast<void *>(now),
			    now != nullptr ? now->ifd_name : "");
		return ENOENT;
	}
	// A matching address is not enough, since a freed device's memory can be handed to a new one
	// under the same index; the generation tells them apart.
	if (now->ifd_gen != gen) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: index %d reused: generation was %u now %u for %s\n", fn,
			    int(index), gen, now->ifd_gen, now->ifd_name);
		return ENOENT;
	}
	return 0;
}

int
ifd_sleep(ifd *d, void *channel, const char *name, const char *fn)
{
	// Index and generation are copied before the sleep because the device may be freed during it.
	// A lost device outranks the sleep's result: a thread woken with 0 still gets ENOENT if the
	// device was replaced.
	uint16_t index = d->ifd_index;
	uint32_t gen = d->ifd_gen;
	int error = tsleep(channel, IF_PFE_WAIT_PRI, name, IF_PFE_WAIT_TICKS);
	if (int e = ifd_still(d, index, gen, fn))
		return e;
	return error;
}

bool
ifl_still(const ifl *l, uint32_t index, uint32_t gen)
{
	ifl *now = ifl_by_index(index);
	// l is not null here, so equal pointers also rule out an empty lookup before now is read.
	return now == l && now->ifl_gen == gen;
}

} // namespace

int
if_pfe_ifd_tsleep(ifd *d, const char *name)
{
	if (d == nullptr)
		return ENOENT;
	// The device's own address is the sleep channel, so the waker must pass the same ifd.
	return ifd_sleep(d, d, name, "if_pfe_ifd_tsleep");
}

int
if_pfe_ifd_generic_tsleep(ifd *d, void *channel, const char *name)
{
	if (d == nullptr)
		return ENOENT;
	return ifd_sleep(d, channel, name, "if_pfe_ifd_generic_tsleep");
}

int
if_pfe_ifd_qs_tsleep(void *channel, ifd *d, const char *name)
{
	if (channel == nullptr)
		return EINVAL;
	if (d == nullptr)
		return ENOENT;
	return ifd_sleep(d, channel, name, "if_pfe_ifd_qs_tsleep");
}

int
if_pfe_ifl_tsleep(ifl *l, const char *name)
{
	if (l == nullptr)
		return ENOENT;
	uint32_t index = l->ifl_index, gen = l->ifl_gen;
	int error = tsleep(l, IF_PFE_WAIT_PRI, name, IF_PFE_WAIT_TICKS);
	return ifl_still(l, index, gen) ? error : ENOENT;
}

int
if_pfe_iff_tsleep(iff *f, const char *name)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return ENOENT;
	ifl *l = f->iff_ifl;
	// The index is the unit's but the generation is the family's, since a family can be removed
	// and added again on a unit that stays.
	uint32_t index = l->ifl_index, gen = f->iff_gen;
	uint8_t af = f->iff_af;
	int error = tsleep(f, IF_PFE_WAIT_PRI, name, IF_PFE_WAIT_TICKS);
	ifl *now = ifl_by_index(index);
	if (now != l)
		return ENOENT;
	// The family is looked up only once the unit is known to be at the same address. f is not
	// null, so a removed family fails the first comparison.
	iff *g = iff_find(now, af);
	if (g != f || g->iff_gen != gen)
		return ENOENT;
	return error;
}

int
if_pfe_ifvc_tsleep(ifl *l, ifvc *vc, const char *name)
{
	if (l == nullptr || vc == nullptr)
		return ENOENT;
	uint32_t index = l->ifl_index, gen = l->ifl_gen, num = vc->ifvc_num;
	// The interface model keys a unit's circuits by this one number,
	// whatever media-specific form (DLCI, channel) it was made from.
	int error = tsleep(vc, IF_PFE_WAIT_PRI, name, IF_PFE_WAIT_TICKS);
	// The unit is checked first because ifvc_find is handed l, which may be stale after the sleep.
	// The circuit itself is matched by number and address.
	if (!ifl_still(l, index, gen) || ifvc_find(l, num) != vc)
		return ENOENT;
	return error;
}

void
if_pfe_ifd_wakeup(ifd *d)
{
	// wakeup rouses every sleeper on the address, and each then makes its own identity check.
	wakeup(d);
}

void
if_pfe_ifd_generic_wakeup(void *channel)
{
	wakeup(channel);
}

void
if_pfe_ifd_qs_wakeup(void *channel)
{
	wakeup(channel);
}

void
if_pfe_ifl_wakeup(ifl *l)
{
	wakeup(l);
}

void
if_pfe_iff_wakeup(iff *f)
{
	wakeup(f);
}

void
if_pfe_ifvc_wakeup(ifvc *vc)
{
	wakeup(vc);
}

} // namespace kernel
