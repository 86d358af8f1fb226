// What the member families share (see if_agg_member_req.h).

#include "net/agg/if_agg_member_req.h"

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// The flag bits a replicated engine takes from a change request.
constexpr uint64_t CHANGE_MASK = 0x29fff93full | (0xfeull << 32);

// The record must be there, of the family's type and length, and the
// request must hold all of it.
int
check_sdl(const agg_member_kind &k, const ifl *l, const iff_config_req *rq)
{
	const auto *s = static_cast<const uint8_t *>(rq != nullptr ? rq->lladdr : nullptr);
	// The head must be present before s[8] here, or s[9] in agg_member_name_block, is read.
	if (s == nullptr || rq->lladdr_len < AGG_SDL_NAME_OFF)
		return EINVAL;
	const char *dev = l->ifl_ifd->ifd_name;
	if (s[8] != k.sdl_type) {
		kern_log(LOG_WARNING, "%s: sdl type %d is invalid", dev, s[8]);
		return EINVAL;
	}
	// Holding s[0] to the request's length keeps later reads that are bounded by s[0] inside the
	// request.
	if (s[0] < k.sdl_minlen || s[0] > rq->lladdr_len) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", dev, s[0]);
		return EINVAL;
	}
	return 0;
}

} // namespace

bool
agg_member_replicated()
{
	// Without a capability table the engine counts as not replicated.
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

bool
agg_bundle_name_valid(const uint8_t *name, uint32_t len)
{
	int dot = -1;
	for (uint32_t i = 0; i < len; i++)
		if (name[i] == '.')
			dot = int(i);
		else if (name[i] == 0)
			return false;
	// dot is the last dot. In "ae0.0" it is 3 and the lone zero passes, as 3 + 2 is not below 5;
	// "ae0.00" has length 6 and is refused. An empty name leaves dot at -1 and fails the first
	// test, before len - 1 could wrap.
	if (dot < 1 || uint32_t(dot) == len - 1 || (name[dot + 1] == '0' && uint32_t(dot) + 2 < len))
		return false;
	for (uint32_t i = uint32_t(dot) + 1; i < len; i++)
		if (name[i] < '0' || name[i] > '9')
			return false;
	return true;
}

int
agg_member_name_block(const uint8_t *s)
{
	// With s[9] = 6 the block starts at 18 and the record needs at least 33 bytes. The bounds test
	// comes first, so the name length is read only from within the record.
	const int block = AGG_SDL_NAME_OFF + s[9];
	if (block + AGG_NAME_BLOCK > s[0] || s[block + AGG_NAME_MAX] > AGG_NAME_MAX)
		return -1;
	return block;
}

int
agg_member_unit_free(const agg_member_kind &k, const ifl *l)
{
	if (l->ifl_families == nullptr)
		return 0;
	kern_log(LOG_WARNING, "%s: %s.%d already has family %d configured!", k.who, l->ifl_ifd->ifd_name,
	    int(l->ifl_unit), int(l->ifl_families->iff_af));
	return EINVAL;
}

void
agg_member_foreign(const ifl *l)
{
	kern_log(LOG_WARNING, "Link %s.%d is not an aggregated link", l->ifl_ifd->ifd_name, int(l->ifl_unit));
	panic("link IFL not an aggregated link in family delete");
}

void
agg_member_iff_init(iff *f, uint8_t af, const iff_procs *procs, const iff_config_req *rq,
    const void *filter, void *ext)
{
	f->iff_af = af;
	f->iff_proc = procs;
	f->iff_flags = rq->flags;
	f->iff_filterword = -1;
	if (filter != nullptr)
		memcpy(f->iff_filters, filter, sizeof(f->iff_filters));
	f->iff_ext = ext;
}

int
agg_member_iffconfig(const agg_member_kind &k, ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out_iff, void *filter)
{
	if (out_iff != nullptr)
		*out_iff = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	// A replicated engine's delete may come with rq null, so nothing on the op 3 path reads it.
	if (!(agg_member_replicated() && op == 3))
		if (int e = check_sdl(k, l, rq))
			return e;
	iff *made = nullptr;
	int error;
	switch (op) {
	case 1:
		error = k.add(l, rq, &made, filter);
		break;
	case 2:
		if (!agg_member_replicated() || f == nullptr)
			return EINVAL;
		// Bits outside the mask keep their old value: flags 0x41 with a request of 0x82 become
		// 0x42, because 0x40 and 0x80 are not in the mask.
		f->iff_flags = (f->iff_flags & ~CHANGE_MASK) | (rq->flags & CHANGE_MASK);
		if (k.changed != nullptr)
			k.changed(l);
		made = f;
		error = 0;
		break;
	case 3:
		error = k.remove(l, f);
		break;
	default:
		return EINVAL;
	}
	// After a delete made is still null, so the caller gets no pointer to the removed family.
	if (out_iff != nullptr)
		*out_iff = made;
	return error;
}

} // namespace kernel
