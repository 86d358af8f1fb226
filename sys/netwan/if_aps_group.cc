// SONET APS groups: the group tree and its ids, the group TLV of a
// controller, and the choice of the active circuit on adds, changes and
// deletes. A side becomes active only when its controller exists and is
// not disabled; selecting one side always clears the other's bit.

#include "netwan/if_aps_group.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Keeps groups of two circuits, working and protect, in a patricia tree keyed by name, with a
// bitstring of the ids in use. A controller's TLV is checked and stored, then the event step finds
// the controller's group and runs the add, change or delete. An add just records the controller's
// name and CONF bit; a change or delete goes through select_side, which moves the ACTIVE bit and
// reports in switched whether the links must follow. if_pfe_sonet_apsg_init has to run first, and
// a group ends when a delete leaves its state at 0.
constexpr uint32_t APSG_KEY_MAX = 32;
constexpr uint32_t IFD_DISABLED = 0x1;

patroot sonet_apsg_tree;
uint8_t *apsg_id_bitstr;	// IF_PFE_SONET_APS_GROUPS bits

// The key includes the NUL, so "ab" has length 3 and is not a prefix of "abc"; names of 31
// characters or more use the full 32.
uint16_t
key_len(const char *name)
{
	const size_t n = strnlen(name, APSG_KEY_MAX) + 1;
	return uint16_t(n < APSG_KEY_MAX ? n : APSG_KEY_MAX);
}

bool
id_used(uint32_t id)
{
	return (apsg_id_bitstr[id / 8] >> (id % 8)) & 1;
}

void
id_set(uint32_t id, bool on)
{
	if (on)
		apsg_id_bitstr[id / 8] |= uint8_t(1u << (id % 8));
	else
		apsg_id_bitstr[id / 8] &= uint8_t(~(1u << (id % 8)));
}

// The lowest free id, or 0 when none is.
uint32_t
id_alloc()
{
	// With ids 0 to 2 taken, byte 0 is 0x07 and the result is 3. Zero can mean failure because
	// init reserves id 0.
	for (uint32_t b = 0; b < IF_PFE_SONET_APS_GROUPS / 8; b++) {
		if (apsg_id_bitstr[b] == 0xff)
			continue;
		for (uint32_t i = 0; i < 8; i++)
			if (!((apsg_id_bitstr[b] >> i) & 1))
				return b * 8 + i;
	}
	return 0;
}

void
copy_name(char *to, const char *from)
{
	strlcpy(to, from, APSG_NAME_LEN);
}

bool
traced(const ifd *d)
{
	return d != nullptr && if_pfe_traced(d);
}

bool
disabled(const ifd *d)
{
	// IFD_PFE_APS_DISABLE counts here, to pick the other side on a change, but does not stop
	// select_side from making a side active.
	return (d->ifd_ifflags & (IFD_DISABLED | IFD_PFE_APS_DISABLE)) != 0;
}

ifd *
find_by_name(const char *name)
{
	const size_t n = strnlen(name, APSG_NAME_LEN);
	return n == 0 ? nullptr : ifd_find(name, int(n));
}

// One side's selection: the other side's active bit goes, this side's
// becomes active when its controller can carry traffic.
void
select_side(ifd *d, apsg_info *g, int *switched, bool working)
{
	const uint16_t conf = working ? APSG_WORKING_CONF : APSG_PROTECT_CONF;
	const uint16_t active = working ? APSG_WORKING_ACTIVE : APSG_PROTECT_ACTIVE;
	const char *name = working ? g->ag_working : g->ag_protect;
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: apsg_state 0x%x wifd %s pifd %s\n",
		    working ? "if_pfe_sonet_apsg_working_ifd" : "if_pfe_sonet_apsg_protect_ifd",
		    unsigned(g->ag_state), g->ag_working, g->ag_protect);
	*switched = 0;
	// The other side's bit goes even when this side is not configured; a delete relies on that to
	// bring the state to 0.
	g->ag_state &= uint16_t(~(working ? APSG_PROTECT_ACTIVE : APSG_WORKING_ACTIVE));
	if (!(g->ag_state & conf))
		return;
	ifd *side = find_by_name(name);
	// Already active: a switchover is reported again only if the earlier one has not finished.
	if (g->ag_state & active) {
		*switched = side != nullptr && !if_pfe_sonet_apsg_is_link_switchover_done(side, g);
		return;
	}
	// If the controller is missing or disabled neither ACTIVE bit is left set, and the group has
	// no active circuit until a later event selects one.
	if (side != nullptr && !(side->ifd_ifflags & IFD_DISABLED)) {
		g->ag_state |= active;
		if_pfe_sonet_apsg_update_pfe(side, working ? 1 : 2, g->ag_id);
	}
	*switched = side != nullptr && (side->ifd_ifflags & IFD_PFE_APS_DISABLE) != 0;
}

// The bulk switchover of a step that moved the active circuit.
void
switchover(ifd *d, apsg_info *g, int is_working, int op)
{
	timeval start, end;
	getmicrotime(&start);
	ifd_ifh_walk(d, if_pfe_sonet_apsg_active_down_ifd, nullptr);
	getmicrotime(&end);
	kern_log(LOG_INFO, "%s: Bulk link switchover (%s -> %s) for SONET APS group %s - Start "
	    "time: %ld.%ld, End time %ld.%ld\n", "if_pfe_sonet_apsg_process_event", d->ifd_name,
	    is_working ? g->ag_protect : g->ag_working, g->ag_name, long(start.tv_sec),
	    long(start.tv_usec), long(end.tv_sec), long(end.tv_usec));
	if_pfe_sonet_apsg_switchover_update(d, g, is_working, &start, &end);
	if_pfe_sonet_apsg_ifd_stream_bulk_enable(d, g, is_working);
	if (op == APSG_OP_DELETE)
		if_pfe_sonet_apsg_insert_sonet_error(d, op);
}

} // namespace

void
if_pfe_sonet_apsg_init()
{
	// The pointer doubles as the initialised mark: a second call does nothing, and after a failed
	// allocation it stays null, so lookups find no group and adds return EINVAL.
	if (apsg_id_bitstr != nullptr)
		return;
	apsg_id_bitstr = static_cast<uint8_t *>(
	    malloc(IF_PFE_SONET_APS_GROUPS / 8, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (apsg_id_bitstr == nullptr) {
		kern_log(LOG_CRIT, "%s: Failed to allocate bitstring for aps group\n",
		    "if_pfe_sonet_apsg_init");
		return;
	}
	id_set(0, true);
	patricia_root_init(&sonet_apsg_tree, false, APSG_KEY_MAX, 0);
	// Events through this hook carry no configuration, so they suit changes and deletes; an add
	// would get EINVAL.
	if_pfe_ctlr_apsg_event = [](ifd *d, int op) {
		(void)if_pfe_sonet_apsg_process_event(d, nullptr, op);
	};
}

bool
if_pfe_sonet_apsg_capable(const ifd *d)
{
	return d != nullptr && d->ifd_level == 0 &&
	    (d->ifd_type == 46 || d->ifd_type == 66 || d->ifd_type == 47);
}

apsg_info *
if_pfe_sonet_apsg_lookup(const char *name)
{
	if (apsg_id_bitstr == nullptr || name == nullptr)
		return nullptr;
	// The cast takes the node's address as the group's, so ag_node must stay at the start of
	// apsg_info.
	return reinterpret_cast<apsg_info *>(patricia_get(&sonet_apsg_tree, key_len(name), name));
}

apsg_info *
if_pfe_sonet_apsg_lookup_by_ifd(ifd *d, int *is_working)
{
	// A 0 left in is_working means the protect side or no group at all; the returned pointer tells
	// which.
	if (is_working != nullptr)
		*is_working = 0;
	if (d == nullptr || apsg_id_bitstr == nullptr)
		return nullptr;
	// Groups store the names of level 0 controllers, so a lower interface is first followed up to
	// its top one.
	ifd *root = d;
	while (root->ifd_level != 0 && root->ifd_controller != nullptr)
		root = root->ifd_controller;
	const bool t = traced(d) && traced(root);
	if (t) {
		kern_log(LOG_DEBUG, "%s: ifd %s\n", "if_pfe_sonet_apsg_lookup_by_ifd", d->ifd_name);
		kern_log(LOG_DEBUG, "%s: parent ifd %s\n", "if_pfe_sonet_apsg_lookup_by_ifd",
		    root->ifd_name);
	}
	for (patnode *n = patricia_find_next(&sonet_apsg_tree, nullptr); n != nullptr;
	    n = patricia_find_next(&sonet_apsg_tree, n)) {
		auto *g = reinterpret_cast<apsg_info *>(n);
		if (t)
			kern_log(LOG_DEBUG, "Looking for ifd %s, prim %s, sec %s\n", root->ifd_name,
			    g->ag_working, g->ag_protect);
		if (strncmp(g->ag_working, root->ifd_name, APSG_KEY_MAX) == 0) {
			if (is_working != nullptr)
				*is_working = 1;
			return g;
		}
		if (strncmp(g->ag_protect, root->ifd_name, APSG_KEY_MAX) == 0)
			return g;
	}
	return nullptr;
}

int
if_pfe_sonet_apsg_ifdconfig_tlv(ifd *d, apsg_conf **slot, const if_tlv *tlv)
{
	static const char FN[] = "if_pfe_sonet_apsg_ifdconfig_tlv";
	if (d == nullptr || slot == nullptr || tlv == nullptr)
		return 0;
	if (!if_pfe_sonet_apsg_capable(d)) {
		kern_log(LOG_ERR, "%s: tlv %d not supported for ifd %s type %d\n", FN,
		    int(tlv->it_type), d->ifd_name, int(d->ifd_type));
		return 0;
	}
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: received tlv %d for ifd %s\n", FN, int(tlv->it_type),
		    d->ifd_name);
	if (tlv->it_type != SONET_TLV_APS_GROUP) {
		kern_log(LOG_WARNING, "%s: Unknown TLV type %u (%s)\n", FN, unsigned(tlv->it_type),
		    d->ifd_name);
		return 0;
	}
	if (tlv->it_len < sizeof(if_tlv) + sizeof(apsg_conf)) {
		kern_log(LOG_WARNING, "%s: tlv %d length %d, %d expected (%s)\n", FN,
		    int(tlv->it_type), int(tlv->it_len), int(sizeof(if_tlv) + sizeof(apsg_conf)),
		    d->ifd_name);
		return 0;
	}
	apsg_conf v;
	memcpy(&v, tlv + 1, sizeof(v));
	// The copied name may fill the whole array, so it is ended here before it is logged or used as
	// a key.
	v.ac_name[APSG_NAME_LEN - 1] = '\0';
	// -1 stays when nothing changes: a configuration repeated while the slot is filled, or a
	// removal with the slot empty. A repeat does not update the stored copy.
	int op = -1;
	if (v.ac_conf) {
		if (*slot == nullptr) {
			auto *c = static_cast<apsg_conf *>(malloc(sizeof(apsg_conf), M_DEVBUF, M_NOWAIT));
			if (c == nullptr)
				return ENOMEM;
			*c = v;
			*slot = c;
			op = APSG_OP_ADD;
		}
	} else if (*slot != nullptr) {
		free(*slot, M_DEVBUF);
		*slot = nullptr;
		op = APSG_OP_DELETE;
	}
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: Group name %s, W %d, Preserve %d, Conf %d op %d\n", FN,
		    v.ac_name, int(v.ac_working), int(v.ac_preserve), int(v.ac_conf), op);
	if (op == -1)
		return 0;
	const int error = if_pfe_sonet_apsg_process_event(d, *slot, op);
	if (error != 0 && op == APSG_OP_ADD) {
		// No group took it: the controller keeps no configuration either.
		free(*slot, M_DEVBUF);
		*slot = nullptr;
		return error;
	}
	ifd_change(d, 2);
	return 0;
}

int
if_pfe_sonet_apsg_process_event(ifd *d, apsg_conf *conf, int op)
{
	static const char FN[] = "if_pfe_sonet_apsg_process_event";
	if (d == nullptr)
		return EINVAL;
	if (traced(d)) {
		if (conf != nullptr)
			kern_log(LOG_DEBUG, "%s: Process aps event for ifd %s, group %s, op %d\n", FN,
			    d->ifd_name, conf->ac_name, op);
		else
			kern_log(LOG_DEBUG, "%s: Process aps event for ifd %s, op %d\n", FN,
			    d->ifd_name, op);
	}
	int is_working = 0;
	// Looked up before the step, so an add that makes the group leaves g null here; switched stays
	// 0 on an add and g is not used.
	apsg_info *g = if_pfe_sonet_apsg_lookup_by_ifd(d, &is_working);
	int switched = 0, error = 0;
	switch (op) {
	case APSG_OP_ADD:
		error = if_pfe_sonet_apsg_process_add(d, conf);
		break;
	case APSG_OP_CHANGE:
		error = if_pfe_sonet_apsg_process_change(d, g, is_working, &switched);
		break;
	case APSG_OP_DELETE: {
		// The step removes a group left with neither side; a group that
		// switched to its other side stays.
		char name[APSG_NAME_LEN] = "";
		// The delete may free g, so its name is kept aside to find out whether the group survived.
		if (g != nullptr)
			copy_name(name, g->ag_name);
		error = if_pfe_sonet_apsg_process_delete(d, g, is_working, &switched);
		if (error == 0 && if_pfe_sonet_apsg_lookup(name) == nullptr)
			g = nullptr;
		break;
	}
	default:
		return 0;
	}
	if (error != 0)
		return error;
	// In these two modes the group state is kept up to date, but no links are switched and no
	// change is announced.
	if (vlx_cap_p->is_state_replica || vlx_cap_p->is_multichassis)
		return 0;
	if (switched && g != nullptr)
		switchover(d, g, is_working, op);
	ifd_change(d, 0x1000);
	return 0;
}

int
if_pfe_sonet_apsg_process_add(ifd *d, apsg_conf *conf)
{
	static const char FN[] = "if_pfe_sonet_apsg_process_add";
	if (d == nullptr || conf == nullptr || apsg_id_bitstr == nullptr)
		return EINVAL;
	apsg_info *g = if_pfe_sonet_apsg_lookup(conf->ac_name);
	if (g != nullptr) {
		conf->ac_id = g->ag_id;
	} else {
		// Id 0 asks for a new one; a nonzero id is taken as given, provided it is in range and
		// free.
		uint32_t id = conf->ac_id;
		if (id == 0) {
			id = id_alloc();
			if (id == 0) {
				kern_log(LOG_CRIT, "%s: apsg group (id %d) add failed with %d\n", FN, 0,
				    int(ENOSPC));
				return ENOSPC;
			}
		} else if (id >= IF_PFE_SONET_APS_GROUPS || id_used(id)) {
			// A replicated id the master never gave out: refused whole.
			kern_log(LOG_CRIT, "%s: apsg group (id %d) add failed with %d\n", FN, int(id),
			    int(EINVAL));
			return EINVAL;
		}
		g = static_cast<apsg_info *>(malloc(sizeof(apsg_info), M_DEVBUF, M_NOWAIT | M_ZERO));
		if (g == nullptr) {
			kern_log(LOG_CRIT, "%s: apsg group (id %d) add failed with %d\n", FN, int(id),
			    int(ENOMEM));
			return ENOMEM;
		}
		copy_name(g->ag_name, conf->ac_name);
		g->ag_id = uint16_t(id);
		patricia_node_init_length(&g->ag_node, key_len(g->ag_name));
		if (!patricia_add(&sonet_apsg_tree, &g->ag_node)) {
			kern_log(LOG_CRIT, "%s: apsg group (id %d) add failed with %d\n", FN, int(id),
			    int(EEXIST));
			free(g, M_DEVBUF);
			return EEXIST;
		}
		// The id is marked after the tree has accepted the node, so the error returns above leave
		// no id taken.
		id_set(id, true);
		conf->ac_id = uint16_t(id);
	}
	if (conf->ac_working) {
		copy_name(g->ag_working, d->ifd_name);
		g->ag_state |= APSG_WORKING_CONF;
	} else {
		copy_name(g->ag_protect, d->ifd_name);
		g->ag_state |= APSG_PROTECT_CONF;
	}
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: apsg %s state 0x%x, W %d gid %d\n", FN, g->ag_name,
		    unsigned(g->ag_state), int(conf->ac_working), int(g->ag_id));
	return 0;
}

void
if_pfe_sonet_apsg_working_ifd(ifd *d, apsg_info *g, int *switched)
{
	select_side(d, g, switched, true);
}

void
if_pfe_sonet_apsg_protect_ifd(ifd *d, apsg_info *g, int *switched)
{
	select_side(d, g, switched, false);
}

int
if_pfe_sonet_apsg_process_change(ifd *d, apsg_info *g, int is_working, int *switched)
{
	if (g == nullptr)
		return ENOENT;
	// A working controller that is disabled gives !1, so protect is selected; enabled, it selects
	// itself.
	const bool other = disabled(d);
	select_side(d, g, switched, other ? !is_working : is_working != 0);
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: ifd %s, ifd_flags 0x%x apsg_state 0x%x\n",
		    "if_pfe_sonet_apsg_process_change", d->ifd_name, unsigned(d->ifd_ifflags),
		    unsigned(g->ag_state));
	return 0;
}

int
if_pfe_sonet_apsg_process_delete(ifd *d, apsg_info *g, int is_working, int *switched)
{
	if (g == nullptr)
		return ENOENT;
	// The side loses its name and CONF bit, then selecting the other clears its ACTIVE bit. With
	// just a working side, CONF and ACTIVE both go, protect has no CONF, and the state reaches 0,
	// which removes the group.
	if (is_working) {
		g->ag_working[0] = '\0';
		g->ag_state &= uint16_t(~APSG_WORKING_CONF);
		select_side(d, g, switched, false);
	} else {
		g->ag_protect[0] = '\0';
		g->ag_state &= uint16_t(~APSG_PROTECT_CONF);
		select_side(d, g, switched, true);
	}
	if (g->ag_state == 0)
		if_pfe_sonet_apsg_delete(d, g->ag_name);
	return 0;
}

void
if_pfe_sonet_apsg_delete(ifd *d, const char *name)
{
	// The name may lie inside the group itself, as it does when the delete step passes g->ag_name,
	// so it must not be read after the free.
	apsg_info *g = if_pfe_sonet_apsg_lookup(name);
	if (g == nullptr)
		return;
	if (traced(d))
		kern_log(LOG_DEBUG, "%s: apsg %s gid %d\n", "if_pfe_sonet_apsg_delete", g->ag_name,
		    int(g->ag_id));
	if (g->ag_id != 0)
		id_set(g->ag_id, false);
	(void)patricia_delete(&sonet_apsg_tree, &g->ag_node);
	free(g, M_DEVBUF);
}

} // namespace kernel
