// Line-card flooding instances and each table's line-card flood.

#include "netvpls/vpls_lc_flood.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_flood.h"
#include "net/route/route.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_token.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Lets a VPLS table flood once per line card instead of once per CE unit. Two kinds of event meet
// here: a CE family joining or leaving its table, counted per instance in vra_lc_members, and an
// instance being registered or unregistered in instance_to_lc. The table's flood has the instance
// as a member while both hold, whichever came first. The flood next hop and its route in the
// private table appear with the first member and go with the last.
vpls_lc_instance instance_to_lc[VPLS_LC_INSTANCES];
int (*bridge_get_lc_instance)(ifl *l);
int bridge_max_lc_instances;

namespace {

constexpr uint16_t PRIVATE_TABLE = 1;
constexpr uint8_t RT_INSTANCE = 7, RT_FLOOD = 3;
constexpr uint16_t RTF_FLOOD = 0x20;

rnh_flood *
flood_of(rnh *nh)
{
	return reinterpret_cast<rnh_flood *>(nh);
}

vrtb *
private_table()
{
	return vrtb_find(PRIVATE_TABLE);
}

void
token_key(uint8_t key[4], uint32_t token)
{
	memset(key, 0, 4);
	vpls_token_key(key, token, VPLS_TOKEN_KIND_UCAST);
}

// One reference on a single member, or one given back.
void
member_ref(uint32_t index, int increment)
{
	vpls_flood_component_walk(&index, 1, increment);
}

// The range test comes first because the slot is read right after it. The family alone marks a
// slot as taken.
bool
in_use(int instance)
{
	return instance >= 0 && instance < VPLS_LC_INSTANCES &&
	    instance_to_lc[instance].family != nullptr;
}

// The instance a CE family's unit lives on, or -1 when line-card flooding
// is not in play.
int
family_instance(iff *f, vpls_rtb_aux **aux)
{
	if (bridge_get_lc_instance == nullptr || vlx_lcs_per_nic() == 0 || vlx_ports_per_lc() == 0)
		return -1;
	if (f == nullptr || f->iff_ifl == nullptr)
		return -1;
	*aux = get_vpls_rtb_aux(f->iff_rtbindex);
	if (*aux == nullptr)
		return -1;
	int i = bridge_get_lc_instance(f->iff_ifl);
	// The result indexes both vra_lc_members and instance_to_lc, so an answer outside the arrays
	// becomes -1 like the other refusals.
	return i >= 0 && i < VPLS_LC_INSTANCES ? i : -1;
}

// The table whose aux this is, for its line-card flood token and mode.
vrtb *
table_of(vpls_rtb_aux *aux)
{
	return vrtb_find(vra_index(aux));
}

// Gives back one reference per member while the array and its count still stand. The next hop
// itself is left for the caller to free.
void
release_flood_nh(rnh *nh)
{
	rnh_flood *fl = flood_of(nh);
	for (uint16_t i = 0; i < fl->rf_count; i++)
		member_ref(fl->rf_members[i], 0);
	free(fl->rf_members, M_RTNEXTHOP);
	fl->rf_members = nullptr;
	fl->rf_count = 0;
}

} // namespace

int
bridge_lc_register(int (*instance_fn)(ifl *l), int max_instances)
{
	bridge_get_lc_instance = instance_fn;
	bridge_max_lc_instances = max_instances;
	return max_instances;
}

void
bridge_lc_instance_register(int instance, iff *family)
{
	const char *fn = "bridge_lc_instance_register";
	if (instance < 0 || instance >= VPLS_LC_INSTANCES || family == nullptr)
		return;
	vpls_lc_instance &e = instance_to_lc[instance];
	if (e.family != nullptr) {
		kern_log(LOG_ERR, "%s Failed to register LC instance! Already exists\n", fn);
		return;
	}
	// Unregistering clears family and next hop together, so a next hop without a family means the
	// slot's bookkeeping is broken.
	if (e.nh != nullptr)
		panic("%s Nexthop already registered?\n", fn);
	vrtb *pt = private_table();
	if (pt == nullptr)
		return;
	// The slot is still untouched here: if no next hop can be had it stays free, and a later call
	// can register the instance.
	rnh *nh = nullptr;
	if (family->iff_proc == nullptr || family->iff_proc->nh_request == nullptr ||
	    family->iff_proc->nh_request(family, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh) != 0 ||
	    nh == nullptr)
		return;
	vpls_iff_aux *fa = vpls_iff_aux_get(family->iff_ifl->ifl_index);
	kassert(fa != nullptr);
	e.family = family;
	// Tokens count from 1: instance 0 gets 1, instance 5 gets 6.
	fa->viff_token = uint32_t(instance + 1);
	family->iff_flags |= VPLS_IFF_TOKEN;
	uint8_t k[4];
	token_key(k, fa->viff_token);
	e.route = rt_add(&pt->vrtb_rtb, VPLS_TOKEN_PLEN, k, 0, RT_INSTANCE, 0,
	    VPLS_RTF_TOKEN_ROUTE, nh, nullptr);
	if (e.route == nullptr)
		kern_log(LOG_ERR, "%s Error adding route\n", fn);
	e.nh = nh;
	// A table whose CEs joined before this instance was registered has a count but no member yet,
	// and catches up here.
	for (vpls_rtb_aux *a = vpls_get_rtb_aux_least(); a != nullptr; a = vpls_get_rtb_aux_next(a))
		if (a->vra_lc_members[instance] != 0)
			add_to_lc_flood_nh(a, nh);
}

void
bridge_lc_instance_unregister(int instance)
{
	const char *fn = "bridge_lc_instance_unregister";
	if (!in_use(instance) || instance_to_lc[instance].nh == nullptr) {
		kern_log(LOG_ERR, "%s Already unregistered\n", fn);
		return;
	}
	vpls_lc_instance &e = instance_to_lc[instance];
	// Members are taken out while e.nh is still set, since it names the entry to remove. The
	// counts stay, so registering the instance again puts it back into the tables that still have
	// CEs on it.
	for (vpls_rtb_aux *a = vpls_get_rtb_aux_least(); a != nullptr; a = vpls_get_rtb_aux_next(a))
		if (a->vra_lc_members[instance] != 0)
			remove_from_lc_flood_nh(a, e.nh);
	vrtb *pt = private_table();
	if (pt != nullptr && e.route != nullptr)
		rt_delete(&pt->vrtb_rtb, e.route);
	e = {};
}

void
bridge_lc_flood_nexthop_record(iff *family)
{
	vpls_rtb_aux *aux = nullptr;
	int i = family_instance(family, &aux);
	if (i < 0)
		return;
	// Only the step from 0 to 1 adds a member, so two CEs on one card still make one flood copy.
	// The count rises for an unregistered instance too, where bridge_lc_instance_register will
	// find it.
	if (aux->vra_lc_members[i]++ == 0 && in_use(i))
		add_to_lc_flood_nh(aux, instance_to_lc[i].nh);
}

void
bridge_lc_flood_nexthop_remove(iff *family)
{
	vpls_rtb_aux *aux = nullptr;
	int i = family_instance(family, &aux);
	if (i < 0 || aux->vra_lc_members[i] == 0)
		return;
	// Of two CEs, the first to leave only takes the count from 2 to 1; the second takes the member
	// out.
	if (aux->vra_lc_members[i]-- == 1 && in_use(i))
		remove_from_lc_flood_nh(aux, instance_to_lc[i].nh);
}

void
add_to_lc_flood_nh(vpls_rtb_aux *aux, rnh *nh)
{
	const char *fn = "add_to_lc_flood_nh";
	vrtb *pt = private_table(), *t = table_of(aux);
	if (pt == nullptr || t == nullptr || nh == nullptr)
		return;
	vpls_flood_slot &s = aux->vra_lc_flood;
	if (s.route == nullptr && s.nh == nullptr) {
		rnh *fnh = nullptr;
		if (vpls_alloc_flood_nh(&pt->vrtb_rtb, nh->rnh_iff, &fnh) != 0) {
			kern_log(LOG_ERR, "%s error allocating flood NH\n", fn);
			return;
		}
		const int room = bridge_max_lc_instances > 0 ? bridge_max_lc_instances :
		    VPLS_LC_INSTANCES;
		flood_of(fnh)->rf_members = static_cast<uint32_t *>(malloc(sizeof(uint32_t) *
		    size_t(room), M_RTNEXTHOP, M_NOWAIT | M_ZERO));
		if (flood_of(fnh)->rf_members == nullptr) {
			kern_log(LOG_ERR, "%s No memory allocating flood NH\n", fn);
			rnh_free(fnh);
			return;
		}
		s.nh = fnh;
	}
	rnh_flood *fl = flood_of(s.nh);
	const int room = bridge_max_lc_instances > 0 ? bridge_max_lc_instances : VPLS_LC_INSTANCES;
	if (fl->rf_count >= room)
		return;
	fl->rf_members[fl->rf_count++] = nh->rnh_index;
	member_ref(nh->rnh_index, 1);
	if (s.route != nullptr) {
		// Already in place: the engines hear of the new member.
		if (s.nh->rnh_ifstate != nullptr)
			(void)vpls_pfe_send_flood_NH(s.nh, 2);
		return;
	}
	// Reached for the first member only. The member is in the array before the route is added, so
	// the route never selects an empty flood.
	rnh_attach(s.nh);
	uint8_t k[4];
	token_key(k, t->vrtb_token_lc_flood);
	s.route = rt_add(&pt->vrtb_rtb, VPLS_TOKEN_PLEN, k, 0, RT_FLOOD, 0,
	    (t->vrtb_flags & VRTB_TOKENS) ? VPLS_RTF_TOKEN_ROUTE : RTF_FLOOD, s.nh, nullptr);
	// The member's reference goes back before the next hop is freed, and the cleared slot lets the
	// next join build a new flood.
	if (s.route == nullptr) {
		kern_log(LOG_ERR, "%s Error adding route NH\n", fn);
		rnh_detach(s.nh);
		release_flood_nh(s.nh);
		rnh_free(s.nh);
		s = {};
	}
}

void
remove_from_lc_flood_nh(vpls_rtb_aux *aux, rnh *nh)
{
	const char *fn = "remove_from_lc_flood_nh";
	vpls_flood_slot &s = aux->vra_lc_flood;
	rnh_flood *fl = s.nh != nullptr ? flood_of(s.nh) : nullptr;
	// The search ends on the entry for nh, or on rf_count when nh is not a member.
	uint16_t at = 0;
	while (fl != nullptr && nh != nullptr && at < fl->rf_count &&
	    fl->rf_members[at] != nh->rnh_index)
		at++;
	if (fl == nullptr || nh == nullptr || at == fl->rf_count) {
		kern_log(LOG_ERR, "%s Nexthop not found!\n", fn);
		return;
	}
	member_ref(fl->rf_members[at], 0);
	// Closes the gap: with 4 members and at = 1, 4 - 1 - 1 = 2 entries move down one place.
	memmove(&fl->rf_members[at], &fl->rf_members[at + 1],
	    sizeof(uint32_t) * size_t(fl->rf_count - at - 1));
	fl->rf_count--;
	if (fl->rf_count != 0) {
		if (s.nh->rnh_ifstate != nullptr)
			(void)vpls_pfe_send_flood_NH(s.nh, 2);
		return;
	}
	free(fl->rf_members, M_RTNEXTHOP);
	fl->rf_members = nullptr;
	vrtb *pt = private_table();
	// The route holds the flood next hop: deleting it lets the next hop go.
	if (pt != nullptr && s.route != nullptr)
		rt_delete(&pt->vrtb_rtb, s.route);
	s = {};
}

} // namespace kernel
