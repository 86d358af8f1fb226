// The aggregated Ethernet member family (see if_agg_member.h).

#include "net/agg/if_agg_member.h"

#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_filter.h"
#include "net/ether/if_ether.h"
#include "net/if_fambind.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Makes an Ethernet unit a member of a bundle unit that it knows only by name. A request comes
// through agg_member_iffconfig to member_add, which stores the name and options in the family's
// data and joins at once if the bundle unit exists. Otherwise the unit waits until
// ae_bundle_assoc_links walks the units and joins those that carry the name. Being configured and
// being joined are thus separate states: in_bundle holds the second, so that member_leave gives
// back only a port that member_join took.
const iff_procs ae_ether_procs = {};
// Both the table and its slots may be null; joining and leaving then do the port work alone.
const ae_member_ops *ae_member_hooks;

static_assert(offsetof(ae_member_ext, amf_bundle) == 0 && offsetof(ae_member_ext, amf_joined) == 16,
    "the next-hop layer reads the name block there");

namespace {

constexpr uint16_t UNTAGGED_ONLY_PORT = 24;

ae_member_ext *
ext_of(iff *f)
{
	return f != nullptr ? static_cast<ae_member_ext *>(f->iff_ext) : nullptr;
}

// The bundle unit a member names: its device must be an aggregated
// Ethernet bundle; null when it is not configured yet.
ifl *
bundle_of(const ae_member_ext *x)
{
	ifl *b = ifunit(x->amf_bundle, int(strnlen(x->amf_bundle, AGG_NAME_MAX)));
	if (b == nullptr || b->ifl_ifd == nullptr)
		return nullptr;
	ifd *d = b->ifl_ifd;
	return (d->ifd_type == AGG_TYPE_AE || d->ifd_type == AGG_TYPE_FAB) && aeifd_lacp_of(d) != nullptr ?
	    b : nullptr;
}

// The member unit takes its device's port in the bundle unit bl.
int
member_join(ifl *l, iff *f, ae_member_ext *x, ifl *bl)
{
	ifd *d = l->ifl_ifd;
	ifd *b = bl->ifl_ifd;
	// The port is taken first and the hook runs second, so a refusal by the hook has just the port
	// to give back. Nothing in x has changed by then, and the unit still counts as waiting.
	if (int e = ae_add_cifd_to_pifd(d, b, x->lacp, x->role))
		return e;
	if (ae_member_hooks != nullptr && ae_member_hooks->joined != nullptr)
		if (int e = ae_member_hooks->joined(bl, l, f)) {
			(void)ae_delete_cifd_from_pifd(d, b);
			return e;
		}
	x->in_bundle = 1;
	x->amf_joined = uint8_t(strnlen(x->amf_bundle, AGG_NAME_MAX));
	// A device that just took its port shares the bundle's filters; a
	// copy that fails is logged and taken back, the member stays.
	if (!agg_member_replicated() && lacp_port_of(d) != nullptr && lacp_port_of(d)->lp_refcnt == 1) {
		if (int e = ae_update_cifd_macaddr(b, d))
			kern_log(LOG_ERR, "%s: bundle address not taken (error %d)\n", d->ifd_name, e);
		(void)ae_cifd_filters(b, d, 1);
	}
	kern_log(LOG_WARNING, "%s.%d joins %s\n", d->ifd_name, int(l->ifl_unit), x->amf_bundle);
	// Runs after in_bundle is set, so a walk over the bundle's members made from here finds this
	// unit.
	ae_bundlestate_ifl_change(bl, true);
	return 0;
}

// The member unit gives its port back; its family stays, waiting for the
// bundle unit to come again.
void
member_leave(ifl *l, ae_member_ext *x)
{
	if (!x->in_bundle || l->ifl_ifd->ifd_bundle == nullptr)
		return;
	// Kept in a local because giving the port back can clear ifd_bundle, which the test further
	// down relies on.
	ifd *b = l->ifl_ifd->ifd_bundle;
	// The hook runs while the port is still held, the reverse of the order in member_join. It is
	// skipped when the name no longer finds a bundle unit.
	if (ae_member_hooks != nullptr && ae_member_hooks->left != nullptr)
		if (ifl *bl = bundle_of(x))
			ae_member_hooks->left(bl, l);
	(void)ae_delete_cifd_from_pifd(l->ifl_ifd, b);
	// ifd_bundle is null here only when no other unit keeps the device in the bundle; until then
	// the filters and the address stay.
	if (!agg_member_replicated() && l->ifl_ifd->ifd_bundle == nullptr) {
		(void)ae_cifd_filters(b, l->ifl_ifd, 3);
		// The device's own address again once it is in no bundle.
		if (ether_ifd *e = l->ifl_ifd->ifd_ether)
			if (int err = ae_cifd_set_macaddr(l->ifl_ifd, e->ed_hwaddr.sdl_data))
				kern_log(LOG_ERR, "%s: own address not restored (error %d)\n", l->ifl_ifd->ifd_name, err);
	}
	x->in_bundle = 0;
	x->amf_joined = 0;
	kern_log(LOG_WARNING, "%s.%d leaves %s\n", l->ifl_ifd->ifd_name, int(l->ifl_unit), x->amf_bundle);
	if (ifl *bl = bundle_of(x))
		ae_bundlestate_ifl_change(bl, true);
}

int member_add(ifl *l, const iff_config_req *rq, iff **out, void *filter);
int member_delete(ifl *l, iff *f);

// There is no changed handler, so a change on a replicated engine ends with the flag bits.
const agg_member_kind ae_kind = {"ae_ether_iffconfig", IFT_IEEE8023ADLAG, AE_SDL_MINLEN, member_add,
    member_delete, nullptr};

// The request and result of one walk over all units. op 0 visits joined members, 1 joins waiting
// ones and 3 makes joined ones leave; count grows only for units that op applied to. name is as
// long as amf_bundle, so the two compare over their full size.
struct assoc_walk {
	ifl *bundle;
	char name[AGG_NAME_MAX + 3];
	int op;
	uint32_t count;
	ae_member_fn each;	// op 0: called for each member in the bundle
	void *arg;
	int error;		// the first error of each
};

void
assoc_unit(void *arg, ifl *l)
{
	auto *w = static_cast<assoc_walk *>(arg);
	iff *f = l->ifl_families;
	// The family is known by the address of its procedure table, since the table itself is empty.
	// Units of the bundle's own device are passed over.
	if (f == nullptr || f->iff_proc != &ae_ether_procs || l->ifl_ifd == w->bundle->ifl_ifd)
		return;
	ae_member_ext *x = ext_of(f);
	if (strncmp(x->amf_bundle, w->name, sizeof(x->amf_bundle)) != 0)
		return;
	if (w->op == 1 && !x->in_bundle) {
		// A member that cannot join keeps waiting.
		if (int e = member_join(l, f, x, w->bundle)) {
			kern_log(LOG_ERR, "%s.%d not joined to %s (error %d)\n", l->ifl_ifd->ifd_name,
			    int(l->ifl_unit), w->name, e);
			return;
		}
	} else if (w->op == 3 && x->in_bundle) {
		member_leave(l, x);
	} else if (w->op != 0 || !x->in_bundle) {
		return;
	} else if (w->each != nullptr && w->error == 0) {
		// After the first error the walk goes on and still counts members, but each is not called
		// again.
		w->error = w->each(l, w->arg);
	}
	w->count++;
}

void
assoc_device(void *arg, ifd *d)
{
	ifl_walk(d, assoc_unit, arg);
}

// Every unit naming the bundle unit, through w.
assoc_walk
assoc_links(ifl *bundle, int op, ae_member_fn each = nullptr, void *arg = nullptr)
{
	assoc_walk w = {bundle, {}, op, 0, each, arg, 0};
	if (bundle == nullptr || bundle->ifl_ifd == nullptr)
		return w;
	snprintf(w.name, sizeof(w.name), "%s.%d", bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit));
	ifd_walk(assoc_device, &w);
	return w;
}

// Frees the record copy before the data that points to it. The family must be detached, or never
// have been attached.
void
free_member(iff *f)
{
	ae_member_ext *x = ext_of(f);
	if (x != nullptr) {
		if (x->sdl != nullptr)
			free(x->sdl, M_IFFAMILY);
		free(x, M_IFFAMILY);
	}
	free(f, M_IFFAMILY);
}

int
member_add(ifl *l, const iff_config_req *rq, iff **out, void *filter)
{
	ifd *d = l->ifl_ifd;
	if (d->ifd_type == UNTAGGED_ONLY_PORT && l->ifl_vlan_cfg == nullptr) {
		kern_log(LOG_ERR, "%s.%d: Untagged Link Aggregation not supported on interface\n", d->ifd_name,
		    int(l->ifl_unit));
		return EOPNOTSUPP;
	}
	const auto *s = static_cast<const uint8_t *>(rq->lladdr);
	const int block = agg_member_name_block(s);
	if (block < 0 || !agg_bundle_name_valid(s + block, s[block + AGG_NAME_MAX]))
		return EINVAL;
	// The refusals so far come before the first allocation and can simply return.
	if (int e = agg_member_unit_free(ae_kind, l))
		return e;
	auto *f = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
	auto *x = static_cast<ae_member_ext *>(malloc(sizeof(ae_member_ext), M_IFFAMILY, M_NOWAIT | M_ZERO));
	auto *copy = static_cast<uint8_t *>(malloc(s[0], M_IFFAMILY, M_NOWAIT));
	if (f == nullptr || x == nullptr || copy == nullptr) {
		if (copy != nullptr)
			free(copy, M_IFFAMILY);
		if (x != nullptr)
			free(x, M_IFFAMILY);
		if (f != nullptr)
			free(f, M_IFFAMILY);
		return ENOMEM;
	}
	agg_member_iff_init(f, AF_AE_MEMBER, &ae_ether_procs, rq, filter, x);
	const uint8_t namelen = s[block + AGG_NAME_MAX];
	// At most 13 bytes go into a zeroed 16-byte field, so the name stays NUL-terminated.
	memcpy(x->amf_bundle, s + block, namelen);
	x->role = s[block + AGG_NAME_MAX + 1];
	// The options follow the name block, as far as the record holds them.
	const int opts = block + AGG_NAME_BLOCK;
	// A short record leaves the tail of the options zero. With s[9] = 0 the options start at 27,
	// so the shortest record, 87 bytes, gives n = 60 and the last 12 bytes stay zero; all 72 need
	// a length of 99.
	const int n = s[0] - opts < LACP_OPTS_LEN ? s[0] - opts : LACP_OPTS_LEN;
	memcpy(x->lacp, s + opts, size_t(n));
	memcpy(copy, s, s[0]);
	x->sdl = copy;
	x->sdl_len = s[0];
	// The family is attached before the join, so it is already on the unit when the joined hook
	// runs. A failed join detaches and frees it again; a missing bundle unit is no error.
	if (int e = iff_attach(l, f)) {
		free_member(f);
		return e;
	}
	if (ifl *bl = bundle_of(x)) {
		if (int e = member_join(l, f, x, bl)) {
			iff_detach(f);
			free_member(f);
			return e;
		}
	}
	*out = f;
	return 0;
}

// Takes the unit's family off for good, unlike op 3 of ae_bundle_assoc_links. The data is freed
// last because member_leave still reads the bundle name and in_bundle from it.
int
member_delete(ifl *l, iff *f)
{
	if (f == nullptr || f->iff_proc != &ae_ether_procs)
		agg_member_foreign(l);
	ae_member_ext *x = ext_of(f);
	// The engines' departure record is taken while the unit is a member.
	iff_detach(f);
	member_leave(l, x);
	free_member(f);
	return 0;
}

void
member_boot(void *)
{
	ae_member_init();
}
SYSINIT(ae_member, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, member_boot, nullptr);

} // namespace

int
ae_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out_iff, void *filter)
{
	return agg_member_iffconfig(ae_kind, l, f, op, rq, out_iff, filter);
}

uint32_t
ae_bundle_assoc_links(ifl *bundle, int op)
{
	// Other values are turned away here, as op 0 would count the joined members instead of moving
	// any.
	if (op != 1 && op != 3)
		return 0;
	return assoc_links(bundle, op).count;
}

uint32_t
ae_bundle_members(ifl *bundle)
{
	return assoc_links(bundle, 0).count;
}

int
ae_bundle_member_each(ifl *bundle, ae_member_fn fn, void *arg)
{
	return assoc_links(bundle, 0, fn, arg).error;
}

bool
ae_member_of_bundle(const ifl *member, const ifl *bundle)
{
	if (member == nullptr || bundle == nullptr || bundle->ifl_ifd == nullptr ||
	    member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle != bundle->ifl_ifd)
		return false;
	// The device's bundle alone does not decide it: a member of ae0.0 and one of ae0.1 both have
	// ae0 as their device's bundle, so the unit names are compared too.
	const ae_member_ext *x = ext_of(iff_find(const_cast<ifl *>(member), AF_AE_MEMBER));
	if (x == nullptr || !x->in_bundle)
		return false;
	char name[AGG_NAME_MAX + 3];
	snprintf(name, sizeof(name), "%s.%d", bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit));
	return strncmp(x->amf_bundle, name, sizeof(x->amf_bundle)) == 0;
}

ifl *
ae_member_bundle_unit(const ifl *member)
{
	if (member == nullptr || member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle == nullptr)
		return nullptr;
	const ae_member_ext *x = ext_of(iff_find(const_cast<ifl *>(member), AF_AE_MEMBER));
	if (x == nullptr || !x->in_bundle)
		return nullptr;
	// The name is looked up afresh, and the unit found must still belong to the bundle the
	// member's device is in.
	ifl *b = bundle_of(x);
	return b != nullptr && b->ifl_ifd == member->ifl_ifd->ifd_bundle ? b : nullptr;
}

void
ae_member_init()
{
	static bool done;
	if (done)
		return;
	(void)iff_binding_register(IFF_LINK_ETHER, AF_AE_MEMBER, ae_ether_iffconfig);
	done = true;
}

// Goes by the configured name only, so it also answers for a member that has not joined.
ifl *
ae_member_bundle(const iff *member)
{
	if (member == nullptr || member->iff_af != AF_AE_MEMBER || member->iff_ext == nullptr)
		return nullptr;
	return bundle_of(static_cast<const ae_member_ext *>(member->iff_ext));
}

} // namespace kernel
