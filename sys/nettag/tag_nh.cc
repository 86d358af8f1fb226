// The labelled next-hop tree and its aggregate-statistics groups: insert,
// find, delete, and the walks over one parent's entries.

#include "nettag/tag_nh.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_TAGNH, "tagnh", "labelled next hops");

patroot *tag_nhroot;
patroot *tag_aggregate_stats_parent_tree;

namespace {

void
make_key(uint8_t *key, const tagt *desc, uint32_t parent, uint16_t filter)
{
	be32_put(key, parent);
	if (desc != nullptr)
		memcpy(key + 4, desc, sizeof(tagt));
	else
		memset(key + 4, 0, sizeof(tagt));
	memcpy(key + 4 + sizeof(tagt), &filter, 2);
}

uint32_t
key_parent(const tag_nhentry *e)
{
	return be32_get(e->key);
}

tag_nhentry *
entry_of(patnode *n)
{
	return reinterpret_cast<tag_nhentry *>(n);
}

tag_aggr_group *
group_of(patnode *n)
{
	return reinterpret_cast<tag_aggr_group *>(n);
}

void
group_join(tag_nhentry *e, const tagt *desc)
{
	uint8_t gkey[8];
	be32_put(gkey, desc->tagt_parent_group);
	be32_put(gkey + 4, desc->tagt_group);
	tag_aggr_group *g = group_of(patricia_get(tag_aggregate_stats_parent_tree, 8, gkey));
	if (g == nullptr) {
		g = static_cast<tag_aggr_group *>(malloc(sizeof *g, M_TAGNH, M_NOWAIT | M_ZERO));
		if (g == nullptr)
			return;	// counted without a group
		memcpy(g->key, gkey, 8);
		patricia_node_init_length(&g->node, 8);
		if (!patricia_add(tag_aggregate_stats_parent_tree, &g->node))
			panic("tag_nhinsert - aggregate");
	}
	e->group = g;
	e->grp_next = g->members;
	if (g->members != nullptr)
		g->members->grp_prev = &e->grp_next;
	e->grp_prev = &g->members;
	g->members = e;
}

void
group_leave(tag_nhentry *e)
{
	tag_aggr_group *g = e->group;
	if (g == nullptr)
		return;
	*e->grp_prev = e->grp_next;
	if (e->grp_next != nullptr)
		e->grp_next->grp_prev = e->grp_prev;
	e->group = nullptr;
	if (g->members == nullptr) {
		if (!patricia_delete(tag_aggregate_stats_parent_tree, &g->node))
			panic("tag_nhdelete - aggregate");
		free(g, M_TAGNH);
	}
}

// The first entry of a parent index, or null.
tag_nhentry *
first_of(uint32_t parent)
{
	uint8_t key[TAG_NHKEY_BYTES];
	make_key(key, nullptr, parent, 0);
	tag_nhentry *e = entry_of(patricia_getnext(tag_nhroot, TAG_NHKEY_BYTES, key, true));
	return e != nullptr && key_parent(e) == parent ? e : nullptr;
}

tag_nhentry *
next_of(tag_nhentry *e)
{
	uint32_t parent = key_parent(e);
	tag_nhentry *n = entry_of(patricia_find_next(tag_nhroot, &e->node));
	return n != nullptr && key_parent(n) == parent ? n : nullptr;
}

// Collects the members of the children of parent group g, depth levels
// deep at most.
void
collect(uint32_t g, uint32_t *array, uint32_t count, uint32_t *pos, uint32_t *found, int depth)
{
	if (depth > 10)
		return;
	uint8_t key[8];
	be32_put(key, g);
	be32_put(key + 4, 0);
	for (patnode *n = patricia_getnext(tag_aggregate_stats_parent_tree, 8, key, true);
	    n != nullptr; n = patricia_find_next(tag_aggregate_stats_parent_tree, n)) {
		tag_aggr_group *grp = group_of(n);
		if (be32_get(grp->key) != g)
			break;
		uint32_t own = be32_get(grp->key + 4);
		if (own != 0) {
			if (grp->members == nullptr)
				continue;
			collect(own, array, count, pos, found, depth + 1);
		}
		for (tag_nhentry *e = grp->members; e != nullptr; e = e->grp_next) {
			if (e->nh == nullptr)
				continue;
			(*found)++;
			if (array != nullptr && *pos < count)
				array[(*pos)++] = e->nh->rnh_index;
		}
	}
}

} // namespace

tagt *
tag_nh_desc(rnh *nh)
{
	if (nh == nullptr || !(nh->rnh_kflags & RNHKF_IS_TAG))
		return nullptr;
	return reinterpret_cast<tagt *>(nh + 1);
}

void
tag_nhinit()
{
	if (tag_nhroot != nullptr)
		return;
	tag_nhroot = patricia_root_init(nullptr, false, TAG_NHKEY_BYTES, 0);
	tag_aggregate_stats_parent_tree = patricia_root_init(nullptr, false, 8, 0);
	if (tag_nhroot == nullptr || tag_aggregate_stats_parent_tree == nullptr)
		panic("tag_nhinit");
}

tag_nhentry *
tag_nhinsert(const tagt *desc, uint32_t parent, uint16_t filter)
{
	auto *e = static_cast<tag_nhentry *>(malloc(sizeof(tag_nhentry), M_TAGNH,
	    M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return nullptr;
	make_key(e->key, desc, parent, filter);
	patricia_node_init_length(&e->node, TAG_NHKEY_BYTES);
	if (!patricia_add(tag_nhroot, &e->node))
		panic("tag_nhinsert");
	if (desc->tagt_group != 0 || desc->tagt_parent_group != 0)
		group_join(e, desc);
	return e;
}

void
tag_nhdelete(tag_nhentry *e)
{
	if (!patricia_delete(tag_nhroot, &e->node))
		panic("tag_nhdelete");
	group_leave(e);
	free(e, M_TAGNH);
}

tag_nhentry *
tag_nhfind(const tagt *desc, uint32_t parent, uint16_t filter)
{
	uint8_t key[TAG_NHKEY_BYTES];
	make_key(key, desc, parent, filter);
	return entry_of(patricia_get(tag_nhroot, TAG_NHKEY_BYTES, key));
}

void
tag_rnh_walker(uint32_t parent, void (*fn)(rnh *nh), int del)
{
	for (tag_nhentry *e = first_of(parent), *n; e != nullptr; e = n) {
		n = next_of(e);
		rnh *nh = e->nh;
		// The entry goes first: a last release inside fn then finds no
		// entry of its own to remove.
		if (del)
			tag_nhdelete(e);
		if (nh != nullptr)
			fn(nh);
	}
}

void
tag_rnh_detach(uint32_t parent)
{
	tag_rnh_walker(parent, rnh_detach, 1);
}

void
tag_iff_nhdelete(iff *f)
{
	patnode *n = patricia_find_next(tag_nhroot, nullptr);
	while (n != nullptr) {
		patnode *next = patricia_find_next(tag_nhroot, n);
		tag_nhentry *e = entry_of(n);
		if (e->nh != nullptr && e->nh->rnh_iff == f) {
			rnh *nh = e->nh;
			tag_nhdelete(e);
			rnh_detach(nh);
		}
		n = next;
	}
}

uint32_t
tag_find_aggregate_stats_nhs(uint32_t parent_group, uint32_t *array, uint32_t count,
    const rnh *nh)
{
	uint32_t pos = 0, found = 0;
	if (parent_group != 0)
		collect(parent_group, array, count, &pos, &found, 1);
	if (nh != nullptr) {
		if (array != nullptr && pos < count)
			array[pos++] = nh->rnh_index;
		found++;
	}
	return found;
}

} // namespace kernel
