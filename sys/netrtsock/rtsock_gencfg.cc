// The generic-configuration store: blobs by kernel index and key, their
// dependencies and references, and the type-72 request handler.

#include "netrtsock/rtsock_gencfg.h"

#include "idl/gencfg_idl.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

itable32 *gencfg_id_table;
patroot gencfg_root;
rts_reporter_slot rts_gencfg_reporters[RTS_MAX_REPORTERS];
uint32_t rts_gencfg_listerners;

const rts_gencfg_procs default_gencfg_procs = {gencfg_get, gencfg_getnext, gencfg_add,
    gencfg_change, gencfg_delete, nullptr};
const rts_gencfg_procs rdonly_gencfg_procs = {gencfg_get, gencfg_getnext, nullptr, nullptr,
    nullptr, nullptr};

const rts_gencfg_procs *gencfg_procs[GENCFG_MAJOR_SLOTS] = {
    &rdonly_gencfg_procs, nullptr, &default_gencfg_procs, &default_gencfg_procs,
    &default_gencfg_procs, &default_gencfg_procs, &default_gencfg_procs,
    &default_gencfg_procs, &default_gencfg_procs, &default_gencfg_procs,
    &default_gencfg_procs, &default_gencfg_procs, &default_gencfg_procs, nullptr,
    &default_gencfg_procs, &default_gencfg_procs, &default_gencfg_procs, nullptr,
    &default_gencfg_procs, &default_gencfg_procs,
};

namespace {

enum : uint8_t { OP_ADD = 1, OP_CHANGE = 2, OP_DELETE = 3, OP_GET = 4, OP_GET_NEXT = 5,
	OP_ADD_AND_GET = 8, OP_CHANGE_AND_GET = 9 };

// The largest blob one engine message carries (a 16376-byte message less
// its 8-byte header and the 284-byte configuration head), and the largest
// of the raw kind (major types with bit 15 set).
constexpr uint32_t GENCFG_ENGINE_BLOB_MAX = 16376 - 8 - 284;
constexpr uint32_t GENCFG_RAW_BLOB_MAX = 65244;

uint8_t *
copy_bytes(const uint8_t *src, uint32_t len)
{
	if (len == 0)
		return nullptr;
	auto *p = static_cast<uint8_t *>(malloc(len, M_GENCFG, M_NOWAIT));
	if (p != nullptr)
		memcpy(p, src, len);
	return p;
}

// {major, minor, key bytes, 0}: the tree's key, big-endian types so that
// the tree's order is the types' order. k is zeroed and holds len +
// GENCFG_KEY_PREFIX + 1 bytes.
void
put_key(uint8_t *k, uint16_t major, uint16_t minor, const uint8_t *key, uint32_t len)
{
	k[0] = uint8_t(major >> 8);
	k[1] = uint8_t(major);
	k[2] = uint8_t(minor >> 8);
	k[3] = uint8_t(minor);
	if (len != 0)
		memcpy(k + GENCFG_KEY_PREFIX, key, len);
}

uint8_t *
make_keybuf(uint16_t major, uint16_t minor, const uint8_t *key, uint32_t len)
{
	auto *k = static_cast<uint8_t *>(malloc(len + GENCFG_KEY_PREFIX + 1, M_GENCFG,
	    M_NOWAIT | M_ZERO));
	if (k != nullptr)
		put_key(k, major, minor, key, len);
	return k;
}

gencfg_t *
node_blob(patnode *n)
{
	return n == nullptr ? nullptr : reinterpret_cast<gencfg_t *>(reinterpret_cast<char *>(n) -
	    offsetof(gencfg_t, gencfg_node));
}

gencfg_t *
lookup_key(uint16_t major, uint16_t minor, const uint8_t *key, uint32_t len)
{
	if (len > GENCFG_KEY_MAX)
		return nullptr;
	uint8_t k[GENCFG_KEY_MAX + GENCFG_KEY_PREFIX + 1] = {};
	put_key(k, major, minor, key, len);
	return node_blob(patricia_get(&gencfg_root, uint16_t(len + GENCFG_KEY_PREFIX + 1), k));
}

gencfg_t *
lookup_index(uint32_t index)
{
	if (gencfg_id_table == nullptr || index == 0)
		return nullptr;
	void *v = itable32_lookup(gencfg_id_table, index);
	return v == ITABLE_INVALID ? nullptr : static_cast<gencfg_t *>(v);
}

void
deps_free(gencfg_dep *list, uint32_t count)
{
	if (list == nullptr)
		return;
	for (uint32_t i = 0; i < count; i++)
		if (list[i].key != nullptr)
			free(list[i].key, M_GENCFG);
	free(list, M_GENCFG);
}

void
report(int op, gencfg_t *g)
{
	if (rts_gencfg_listerners != 0)
		rts_gencfg_report(op, g);
}

// Drops one reference; a kept blob whose last reference goes is deleted.
void
release_ref(gencfg_dep *d)
{
	gencfg_t *r = d->resolved;
	d->resolved = nullptr;
	if (r == nullptr || r->gencfg_dependents == 0)
		return;
	if (--r->gencfg_dependents == 0 && (r->gencfg_flags & GENCFG_F_KEPT)) {
		report(OP_DELETE, r);
		rts_gencfg_ifstate_detach(r);
		gencfg_free(r);
	}
}

void
release_refs(gencfg_dep *list, uint32_t count)
{
	for (uint32_t i = 0; list != nullptr && i < count; i++)
		if (list[i].flags & GENCFG_DEP_REF)
			release_ref(&list[i]);
}

// A list of count entries copied from the message's, ended by type 255:
// 0, or 12 with what was copied for the caller to free.
int
gencfg_depinfo_copy(const gencfg_depinfo *src, gencfg_dep *dst, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++) {
		dst[i].flags = src[i].dep_flags;
		dst[i].type = src[i].dep_type;
		dst[i].major = src[i].dep_major_type;
		dst[i].minor = src[i].dep_minor_type;
		dst[i].key_len = src[i].depkey_len;
		if (src[i].depkey_len != 0) {
			dst[i].key = copy_bytes(src[i].depkey, src[i].depkey_len);
			if (dst[i].key == nullptr)
				return ENOMEM;
		}
	}
	dst[count].type = GENCFG_DEP_END;
	return 0;
}

// The blob a type-39 dependency names now (its reference, or a lookup).
gencfg_t *
dep_target(const gencfg_dep &d)
{
	if (d.type != IFS_TYPE_GENCFG)
		return nullptr;
	return (d.flags & GENCFG_DEP_REF) ? d.resolved : gencfg_dep_lookup(&d);
}

// Whether the dependencies from `from` lead back to `self`. A walk longer
// than the budget counts as a cycle: such chains are refused.
bool
reaches(const gencfg_t *from, const gencfg_t *self, int depth, int *budget)
{
	if (from == self)
		return true;
	if (depth > 32 || --*budget < 0)
		return true;
	if (!(from->gencfg_flags & GENCFG_F_DEPS) || from->gencfg_deps == nullptr)
		return false;
	for (const gencfg_dep *d = from->gencfg_deps; d->type != GENCFG_DEP_END; d++)
		if (const gencfg_t *t = dep_target(*d))
			if (reaches(t, self, depth + 1, budget))
				return true;
	return false;
}

// A new list from the message, its references resolved and counted: 0
// with *out, or the error with nothing held.
int
deps_build(const gencfg_msg *msg, const gencfg_t *self, gencfg_dep **out, bool *refs)
{
	*out = nullptr;
	*refs = false;
	const uint32_t count = msg->gencfg_dep_count;
	if (count > 0xfffe || (count != 0 && msg->gencfg_deps == nullptr))
		return EINVAL;
	auto *list = static_cast<gencfg_dep *>(malloc(sizeof(gencfg_dep) * (count + 1), M_GENCFG,
	    M_NOWAIT | M_ZERO));
	if (list == nullptr)
		return ENOMEM;
	int error = gencfg_depinfo_copy(msg->gencfg_deps, list, count);
	for (uint32_t i = 0; error == 0 && i < count; i++) {
		gencfg_dep &d = list[i];
		d.resolved = nullptr;
		if (d.flags & GENCFG_DEP_REF) {
			d.resolved = gencfg_dep_lookup(&d);
			if (d.resolved == nullptr) {
				error = ENOENT;
				break;
			}
			d.resolved->gencfg_dependents++;
			*refs = true;
		} else if (d.type > GENCFG_DEP_TYPE_MAX) {
			error = EINVAL;
		}
		// A blob that depends on itself, directly or through others,
		// could never be delivered after what it depends on (and one
		// holding itself never released).
		int budget = 1024;
		if (error == 0 && self != nullptr) {
			const gencfg_t *t = dep_target(d);
			if (t != nullptr && reaches(t, self, 0, &budget))
				error = EINVAL;
		}
	}
	if (error != 0) {
		release_refs(list, count);
		deps_free(list, count);
		return error;
	}
	*out = list;
	return 0;
}

int
gencfg_dependency_change(gencfg_t *g, const gencfg_msg *msg)
{
	gencfg_dep *list;
	bool refs;
	if (int e = deps_build(msg, g, &list, &refs))
		return e;
	release_refs(g->gencfg_deps, g->gencfg_dep_count);
	deps_free(g->gencfg_deps, g->gencfg_dep_count);
	g->gencfg_deps = list;
	g->gencfg_dep_count = uint16_t(msg->gencfg_dep_count);
	g->gencfg_flags = (g->gencfg_flags & ~GENCFG_F_REFS) | (refs ? uint32_t(GENCFG_F_REFS) : 0u);
	return 0;
}

const rts_gencfg_procs *
procs_of(uint16_t major)
{
	const int slot = gencfg_major_slot(major);
	return slot < 0 ? nullptr : gencfg_procs[slot];
}

rtcb *
requester()
{
	return current_rtcb;
}

uint32_t *
policy_total()
{
	rtcb *cb = requester();
	return cb != nullptr && cb->rtcb_policy != nullptr
	    ? &static_cast<rts_policy_t *>(cb->rtcb_policy)->gencfg_total_size : nullptr;
}

bool
filter_passes(gencfg_t *g)
{
	return rts_filter_sync(requester(), g, RTS_GENCFG_TYPE) != 0;
}

bool
replicates_state()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

// Bad input refused before the store is touched.
int
check_request(const gencfg_msg *msg, int op)
{
	if (msg->gencfg_key_len > GENCFG_KEY_MAX)
		return EINVAL;
	if ((msg->gencfg_flags & GENCFG_F_KEY) && msg->gencfg_key_len != 0 &&
	    msg->gencfg_key == nullptr)
		return EINVAL;
	if (msg->gencfg_blob_len != 0 && msg->gencfg_blob == nullptr)
		return EINVAL;
	if (op == OP_ADD && (msg->gencfg_flags & GENCFG_F_INDEX) && msg->gencfg_index == 0 &&
	    replicates_state())
		return EINVAL;
	// A blob named by neither index nor key could never be found again,
	// changed or deleted.
	if (op == OP_ADD && !(msg->gencfg_flags & (GENCFG_F_INDEX | GENCFG_F_KEY)))
		return EINVAL;
	if (op == OP_ADD || op == OP_CHANGE || op == OP_DELETE) {
		// A blob no engine message could carry would be offered again
		// and again, stalling that engine's queue: refused here.
		if (!(msg->gencfg_flags & GENCFG_F_NO_PFE) &&
		    msg->gencfg_blob_len > GENCFG_ENGINE_BLOB_MAX)
			return EMSGSIZE;
		if ((msg->gencfg_major_type & 0x8000) && msg->gencfg_blob_len > GENCFG_RAW_BLOB_MAX)
			return EMSGSIZE;
	}
	return 0;
}

int
request_add(const rts_gencfg_procs *p, const gencfg_msg *msg, gencfg_t **out)
{
	if (p->add == nullptr)
		return EOPNOTSUPP;
	auto *g = static_cast<gencfg_t *>(malloc(sizeof(gencfg_t), M_GENCFG, M_NOWAIT | M_ZERO));
	if (g == nullptr)
		return ENOMEM;
	g->gencfg_blob_len = msg->gencfg_blob_len;
	if (g->gencfg_blob_len != 0 &&
	    (g->gencfg_blob = copy_bytes(msg->gencfg_blob, msg->gencfg_blob_len)) == nullptr) {
		free(g, M_GENCFG);
		return ENOMEM;
	}
	g->gencfg_flags = msg->gencfg_flags & ~(GENCFG_F_REFS | GENCFG_F_KEPT);
	g->gencfg_major_type = msg->gencfg_major_type;
	g->gencfg_minor_type = msg->gencfg_minor_type;
	g->gencfg_target_slot = msg->gencfg_target_slot;
	g->gencfg_ipc_param = msg->gencfg_ipc_param;
	g->gencfg_target_classes = msg->gencfg_target_classes;
	int error = filter_passes(g) ? p->add(g, msg) : EPERM;
	if (error != 0) {
		if (g->gencfg_blob != nullptr)
			free(g->gencfg_blob, M_GENCFG);
		free(g, M_GENCFG);
		return error;
	}
	report(OP_ADD, g);
	rts_gencfg_ifstate_attach(g);
	if (uint32_t *total = policy_total())
		*total += g->gencfg_blob_len;
	*out = g;
	return 0;
}

int
request_change(const rts_gencfg_procs *p, gencfg_t *g, const gencfg_msg *msg, gencfg_t **out)
{
	if (g == nullptr || !filter_passes(g))
		return ENOENT;
	if (msg->gencfg_flags & GENCFG_F_DEPS) {
		if (int e = gencfg_dependency_change(g, msg))
			return e;
		g->gencfg_flags |= GENCFG_F_DEPS;
	}
	if (!(msg->gencfg_flags & GENCFG_F_KEEP_BLOB)) {
		uint8_t *old = g->gencfg_blob;
		const uint32_t old_len = g->gencfg_blob_len;
		uint8_t *fresh = copy_bytes(msg->gencfg_blob, msg->gencfg_blob_len);
		if (msg->gencfg_blob_len != 0 && fresh == nullptr)
			return ENOMEM;
		g->gencfg_blob = fresh;
		g->gencfg_blob_len = msg->gencfg_blob_len;
		if (p->change != nullptr)
			if (int e = p->change(g, msg)) {
				if (fresh != nullptr)
					free(fresh, M_GENCFG);
				g->gencfg_blob = old;
				g->gencfg_blob_len = old_len;
				return e;
			}
		if (old != nullptr)
			free(old, M_GENCFG);
		g->gencfg_target_slot = msg->gencfg_target_slot;
		g->gencfg_ipc_param = msg->gencfg_ipc_param;
		g->gencfg_target_classes = msg->gencfg_target_classes;
	}
	report(OP_CHANGE, g);
	rts_gencfg_ifstate_change(g);
	*out = g;
	return 0;
}

int
request_delete(const rts_gencfg_procs *p, gencfg_t *g, const gencfg_msg *msg)
{
	if (g == nullptr || !filter_passes(g))
		return ENOENT;
	if (p->del == nullptr)
		return EOPNOTSUPP;
	uint8_t *old = g->gencfg_blob;
	const uint32_t old_len = g->gencfg_blob_len;
	bool replaced = false;
	if (msg->gencfg_blob_len != 0) {
		uint8_t *fresh = copy_bytes(msg->gencfg_blob, msg->gencfg_blob_len);
		if (fresh == nullptr)
			return ENOMEM;
		g->gencfg_blob = fresh;
		g->gencfg_blob_len = msg->gencfg_blob_len;
		replaced = true;
	} else {
		// Published without its bytes.
		g->gencfg_blob_len = 0;
	}
	if (int e = p->del(g)) {
		if (replaced)
			free(g->gencfg_blob, M_GENCFG);
		g->gencfg_blob = old;
		g->gencfg_blob_len = old_len;
		return e;
	}
	if (replaced && old != nullptr)
		free(old, M_GENCFG);
	const bool kept = g->gencfg_dependents != 0;
	if (kept) {
		g->gencfg_flags |= GENCFG_F_KEPT;
		report(OP_CHANGE, g);
		rts_gencfg_ifstate_change(g);
	} else {
		report(OP_DELETE, g);
		rts_gencfg_ifstate_detach(g);
	}
	if (uint32_t *total = policy_total()) {
		*total -= *total >= old_len ? old_len : *total;
		if (kept)
			*total += g->gencfg_blob_len;
	}
	if (g->gencfg_flags & GENCFG_F_DEPS) {
		release_refs(g->gencfg_deps, g->gencfg_dep_count);
		deps_free(g->gencfg_deps, g->gencfg_dep_count);
		g->gencfg_deps = nullptr;
		g->gencfg_dep_count = 0;
		g->gencfg_flags &= ~GENCFG_F_DEPS;
	}
	if (!kept)
		gencfg_free(g);
	return 0;
}

} // namespace

int
gencfg_major_slot(uint16_t major)
{
	if (major & 0x8000)
		return GENCFG_MAJOR_SLOTS - 1;
	return major < GENCFG_MAJOR_SLOTS - 1 ? int(major) : -1;
}

int
rts_gencfg_set_majortype_handler(uint16_t major, const rts_gencfg_procs *p)
{
	const int slot = gencfg_major_slot(major);
	if (slot < 0)
		return EINVAL;
	gencfg_procs[slot] = p;
	return 0;
}

// Entries 10 to 18 have no name.
const char *const rts_gencfg_majortype_str[19] = {"Unknown", "Address-Pool", "Gencfg Blob",
    "Gencfg KELVAD L3", "Gencfg Blob2", "L2 forwarding blob", "Wendal IPSEC SA", "L2TP CoS",
    "Iflset Blob", "SDK"};

const char *
rts_gencfg_majortype(uint16_t major)
{
	const uint8_t low = uint8_t(major);
	return low > 18 ? rts_gencfg_majortype_str[0] : rts_gencfg_majortype_str[low];
}

int
rts_gencfg_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_gencfg_reporters, &rts_gencfg_listerners, flag, fn, arg);
}

void
rts_gencfg_report(int op, gencfg_t *g)
{
	for (uint32_t i = 0; i < rts_gencfg_listerners; i++)
		if (auto fn = reinterpret_cast<rts_gencfg_reporter_t>(rts_gencfg_reporters[i].fn))
			fn(rts_gencfg_reporters[i].arg, op, g);
}

void
rts_gencfg_reporter(void *arg, int op, gencfg_t *g)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || g == nullptr || !rts_list_takes(list, RTS_GENCFG_TYPE))
		return;
	mbuf *msg = nullptr;
	if (rts_gencfgmput(op, 0, g, &msg) != 0) {
		rts_bumpseq(list, 0, RTS_GENCFG_TYPE);
		return;
	}
	(void)rts_input_idl(msg, 0, list, LR_ID_UNSPEC, 32, g);
}

gencfg_t *
gencfg_get(const gencfg_msg *msg)
{
	gencfg_t *g = nullptr;
	if ((msg->gencfg_flags & GENCFG_F_INDEX) && msg->gencfg_index != 0)
		g = lookup_index(msg->gencfg_index);
	if (g == nullptr && (msg->gencfg_flags & GENCFG_F_KEY))
		g = lookup_key(msg->gencfg_major_type, msg->gencfg_minor_type, msg->gencfg_key,
		    msg->gencfg_key_len);
	return g;
}

gencfg_t *
gencfg_getnext_itable(gencfg_t *prev)
{
	uint32_t after = prev != nullptr ? prev->gencfg_index : 0, out = 0;
	for (;;) {
		void *v = itable32_getnext(gencfg_id_table, &after, &out, ITABLE_WALK_ALL);
		if (v == nullptr)
			return nullptr;
		if (v != ITABLE_INVALID)
			return static_cast<gencfg_t *>(v);
		after = out;
	}
}

gencfg_t *
gencfg_getnext_patricia(gencfg_t *prev, const gencfg_msg *msg)
{
	if (prev != nullptr)
		return (prev->gencfg_flags & GENCFG_F_KEY)
		    ? node_blob(patricia_find_next(&gencfg_root, &prev->gencfg_node)) : nullptr;
	if (msg->gencfg_flags & GENCFG_F_WALK_ALL)
		return node_blob(patricia_find_next(&gencfg_root, nullptr));
	const uint8_t prefix[4] = {uint8_t(msg->gencfg_major_type >> 8),
	    uint8_t(msg->gencfg_major_type), uint8_t(msg->gencfg_minor_type >> 8),
	    uint8_t(msg->gencfg_minor_type)};
	return node_blob(patricia_getnext(&gencfg_root,
	    (msg->gencfg_flags & GENCFG_F_WALK_MAJOR) ? 2 : 4, prefix, true));
}

gencfg_t *
gencfg_getnext(gencfg_t *prev, const gencfg_msg *msg)
{
	if ((msg->gencfg_flags & GENCFG_F_INDEX) && !(msg->gencfg_flags & GENCFG_F_KEY))
		return gencfg_getnext_itable(prev);
	return gencfg_getnext_patricia(prev, msg);
}

bool
gencfg_next_node_check(const gencfg_t *g, uint32_t flags, uint16_t major, uint16_t minor)
{
	if (flags & GENCFG_F_WALK_ALL)
		return true;
	if (flags & GENCFG_F_WALK_MAJOR)
		return g->gencfg_major_type == major;
	return g->gencfg_major_type == major && g->gencfg_minor_type == minor;
}

int
gencfg_add(gencfg_t *g, const gencfg_msg *msg)
{
	int error = 0;
	bool in_tree = false;
	if (msg->gencfg_flags & GENCFG_F_KEY) {
		g->gencfg_key_len = uint8_t(msg->gencfg_key_len);
		g->gencfg_keybuf = make_keybuf(g->gencfg_major_type, g->gencfg_minor_type,
		    msg->gencfg_key, msg->gencfg_key_len);
		if (g->gencfg_keybuf == nullptr)
			return ENOMEM;
		patricia_node_init_length(&g->gencfg_node,
		    uint16_t(msg->gencfg_key_len + GENCFG_KEY_PREFIX + 1));
		if (!patricia_add(&gencfg_root, &g->gencfg_node))
			error = ENOMEM;
		else
			in_tree = true;
	}
	// The index before the dependencies: a dependency that leads back to
	// this blob by its index or key is then seen as the cycle it is.
	bool indexed = false;
	if (error == 0 && (msg->gencfg_flags & GENCFG_F_INDEX)) {
		uint32_t index = msg->gencfg_index;
		if (replicates_state()) {
			if (itable32_lookup(gencfg_id_table, index) != nullptr)
				error = EINVAL;
			else
				error = itable32_insert(gencfg_id_table, g, index);
		} else {
			error = itable32_alloc(gencfg_id_table, g, &index, ITABLE_RANGE_GENERAL);
		}
		if (error == 0) {
			g->gencfg_index = index;
			indexed = true;
		}
	}
	bool refs = false;
	if (error == 0 && (msg->gencfg_flags & GENCFG_F_DEPS)) {
		error = deps_build(msg, g, &g->gencfg_deps, &refs);
		if (error == 0) {
			g->gencfg_dep_count = uint16_t(msg->gencfg_dep_count);
			if (refs)
				g->gencfg_flags |= GENCFG_F_REFS;
		}
	}
	if (error == 0)
		return 0;
	if (indexed)
		itable32_remove(gencfg_id_table, g->gencfg_index);
	if (in_tree)
		(void)patricia_delete(&gencfg_root, &g->gencfg_node);
	if (g->gencfg_keybuf != nullptr) {
		free(g->gencfg_keybuf, M_GENCFG);
		g->gencfg_keybuf = nullptr;
	}
	release_refs(g->gencfg_deps, g->gencfg_dep_count);
	deps_free(g->gencfg_deps, g->gencfg_dep_count);
	g->gencfg_deps = nullptr;
	g->gencfg_dep_count = 0;
	return error;
}

int
gencfg_change(gencfg_t *, const gencfg_msg *)
{
	return 0;
}

int
gencfg_delete(gencfg_t *g)
{
	if (g->gencfg_flags & GENCFG_F_KEY)
		(void)patricia_delete(&gencfg_root, &g->gencfg_node);
	if (g->gencfg_flags & GENCFG_F_INDEX)
		(void)itable32_invalidate(gencfg_id_table, g->gencfg_index);
	return 0;
}

gencfg_t *
gencfg_dep_lookup(const gencfg_dep *d)
{
	if (d->type != IFS_TYPE_GENCFG)
		return nullptr;
	gencfg_t *g = nullptr;
	if ((d->flags & GENCFG_DEP_BY_INDEX) && d->key_len >= 4) {
		uint32_t index;
		memcpy(&index, d->key, 4);
		g = lookup_index(index);
	}
	if (g == nullptr && (d->flags & GENCFG_DEP_BY_KEY))
		g = lookup_key(d->major, d->minor, d->key, d->key_len);
	return g != nullptr && !(g->gencfg_flags & GENCFG_F_KEPT) ? g : nullptr;
}

void
gencfg_free(gencfg_t *g)
{
	if (g->gencfg_blob != nullptr)
		free(g->gencfg_blob, M_GENCFG);
	if (g->gencfg_keybuf != nullptr)
		free(g->gencfg_keybuf, M_GENCFG);
	if (gencfg_stats_block *s = g->gencfg_stats) {
		if (s->cur != nullptr)
			free(s->cur, M_GENCFG);
		if (s->base != nullptr)
			free(s->base, M_GENCFG);
		free(s, M_GENCFG);
	}
	free(g, M_GENCFG);
}

int
gencfg_request(const gencfg_msg *msg, gencfg_t **out)
{
	if (msg == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	int op = msg->hdr.rtm_op;
	const int mapped = op == OP_ADD_AND_GET ? OP_ADD : op == OP_CHANGE_AND_GET ? OP_CHANGE : op;
	if (msg->gencfg_major_type == 0 && mapped != OP_GET_NEXT)
		return EOPNOTSUPP;
	const rts_gencfg_procs *p = procs_of(msg->gencfg_major_type);
	if (p == nullptr || p->get == nullptr)
		return EOPNOTSUPP;
	if (int e = check_request(msg, mapped))
		return e;
	gencfg_t *found = p->get(msg);
	switch (mapped) {
	case OP_ADD:
		if (found != nullptr)
			return EEXIST;
		return request_add(p, msg, out);
	case OP_CHANGE:
		return request_change(p, found, msg, out);
	case OP_DELETE:
		return request_delete(p, found, msg);
	case OP_GET:
		if (found == nullptr || !filter_passes(found))
			return ENOENT;
		*out = found;
		return 0;
	case OP_GET_NEXT: {
		if (p->getnext == nullptr)
			return EOPNOTSUPP;
		gencfg_t *c = found;
		do
			c = p->getnext(c, msg);
		while (c != nullptr && !filter_passes(c));
		if (c == nullptr || !gencfg_next_node_check(c, msg->gencfg_flags,
		    msg->gencfg_major_type, msg->gencfg_minor_type))
			return ENOENT;
		*out = c;
		return 0;
	}
	default:
		return 0;
	}
}

int
rts_gencfgmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<gencfg_msg *>(message);
	const int op = msg->hdr.rtm_op;
	const int mapped = op == OP_ADD_AND_GET ? OP_ADD : op == OP_CHANGE_AND_GET ? OP_CHANGE : op;
	rts_request_scope scope(cb, RTS_GENCFG_TYPE, op, false);
	if (mapped < OP_ADD || mapped > OP_GET_NEXT)
		return EOPNOTSUPP;
	gencfg_t *g = nullptr;
	if (int e = gencfg_request(msg, &g))
		return e;
	if ((op == OP_GET || op == OP_GET_NEXT || op == OP_ADD_AND_GET || op == OP_CHANGE_AND_GET) &&
	    g != nullptr)
		return rts_gencfgmput(mapped, msg->hdr.rtm_seq, g, reply);
	return 0;
}

int
rts_gencfgmput(int op, uint32_t seq, const gencfg_t *g, mbuf **list)
{
	mbuf *c = nullptr;
	auto *m = rtsm_msg_alloc<gencfg_msg>(&c);
	if (m == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&m->hdr, RTS_GENCFG_VERSION, RTS_GENCFG_TYPE, op, seq, RTS_GENCFG_MSGLEN);
	m->hdr.rtm_msglen = RTS_GENCFG_MSGLEN;
	m->gencfg_index = g->gencfg_index;
	m->gencfg_major_type = g->gencfg_major_type;
	m->gencfg_minor_type = g->gencfg_minor_type;
	m->gencfg_flags = g->gencfg_flags;
	m->gencfg_target_slot = g->gencfg_target_slot;
	m->gencfg_ipc_param = g->gencfg_ipc_param;
	m->gencfg_target_classes = g->gencfg_target_classes;
	if ((g->gencfg_flags & GENCFG_F_KEY) && g->gencfg_keybuf != nullptr && g->gencfg_key_len) {
		if (auto *k = static_cast<uint8_t *>(rtsm_mbuf_alloc(&c, g->gencfg_key_len, 0))) {
			memcpy(k, g->gencfg_keybuf + GENCFG_KEY_PREFIX, g->gencfg_key_len);
			m->gencfg_key = k;
			m->gencfg_key_len = g->gencfg_key_len;
		}
	}
	if ((g->gencfg_flags & GENCFG_F_DEPS) && g->gencfg_deps != nullptr && g->gencfg_dep_count) {
		const uint32_t n = g->gencfg_dep_count;
		auto *d = static_cast<gencfg_depinfo *>(rtsm_mbuf_alloc(&c,
		    int(sizeof(gencfg_depinfo) * n), 0));
		if (d != nullptr) {
			memset(d, 0, sizeof(gencfg_depinfo) * n);
			for (uint32_t i = 0; i < n; i++) {
				const gencfg_dep &s = g->gencfg_deps[i];
				d[i].dep_flags = s.flags;
				d[i].dep_type = s.type;
				d[i].dep_major_type = s.major;
				d[i].dep_minor_type = s.minor;
				const uint32_t padded = (s.key_len + 3) & ~3u;
				if (padded == 0)
					continue;
				auto *k = static_cast<uint8_t *>(rtsm_mbuf_alloc(&c, int(padded), 0));
				if (k == nullptr) {
					printf("Allocation for depkey failed \n");
					continue;
				}
				memset(k, 0, padded);
				memcpy(k, s.key, s.key_len);
				d[i].depkey = k;
				d[i].depkey_len = padded;
			}
			m->gencfg_deps = d;
			m->gencfg_dep_count = n;
		}
	}
	if (g->gencfg_blob_len != 0 && g->gencfg_blob != nullptr) {
		if (auto *b = static_cast<uint8_t *>(rtsm_mbuf_alloc(&c, int(g->gencfg_blob_len), 0))) {
			memcpy(b, g->gencfg_blob, g->gencfg_blob_len);
			m->gencfg_blob = b;
			m->gencfg_blob_len = g->gencfg_blob_len;
		}
	}
	rtsm_list_append(list, c);
	return 0;
}

void
rts_gencfg_init(void *)
{
	if (gencfg_id_table == nullptr) {
		// Index 0 names no blob: kept out of allocation.
		gencfg_id_table = itable32_create(1, 0);
		itable32_set_packed(gencfg_id_table, 1);
	}
	patricia_root_init(&gencfg_root, true, 0, 0);
}
SYSINIT(rts_gencfg_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_gencfg_init, nullptr);

} // namespace kernel
