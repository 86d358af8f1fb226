// Flood next hops: members held by index, each with one reference; a
// group of entries becomes one unicast list member. A change keeps the
// old members' references until every ifstate client has seen it.

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_entry.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

const uint16_t rnhr_flood_opaque_tlvs[2] = {1, 6};

namespace {

// Families whose floods the forwarding engines replicate.
bool
flood_family(int af)
{
	return af == 37 || af == 50 || af == 55;
}

rnh_flood *
flood_of(rnh *nh)
{
	return reinterpret_cast<rnh_flood *>(nh);
}

// Member types a subtype takes: unicast ones (and the lists groups make),
// then indirect, then other floods.
uint32_t
flood_accept(uint8_t subtype)
{
	uint32_t uni = (1u << RNH_UNICAST) | (1u << RNH_UNILIST);
	switch (subtype) {
	case 1: return uni;
	case 3: return uni | (1u << RNH_INDIRECT);
	case 0: case 2: return uni | (1u << RNH_INDIRECT) | (1u << RNH_FLOOD);
	default: return 0;
	}
}

bool
flood_entry_creates(uint8_t type)
{
	return type == 0 || type == 1 || type == 2 || type == 6;
}

void
members_unref(const uint32_t *idx, uint16_t n)
{
	for (uint16_t i = 0; i < n; i++)
		rnh_unref(rnh_lookup(idx[i]));
}

// The policers a request's tag carries, or false.
bool
tag_policers(const uint8_t *tag, rnh_flood_policer *out)
{
	if (tag == nullptr || !(host32_get(tag + 12) & 0x2))
		return false;
	for (int i = 0; i < RNH_FLOOD_NPOLICERS; i++) {
		const uint8_t *p = tag + 28 + 6 * i;
		out[i] = {host32_get(p), p[4], p[5]};
	}
	return true;
}

// One group of several entries as a unicast list request.
int
flood_group_list(rtb *t, int af, const uint8_t *const *ents, int n, rnh **out)
{
	uint32_t list_index = host32_get(ents[0] + 16);
	size_t size = 0;
	for (int i = 0; i < n; i++) {
		if (host32_get(ents[i] + 16) != list_index)
			return EINVAL;
		size += (host16_get(ents[i]) - (RNH_FLOOD_ENTRY_LEN - RNHLIST_ENTRY_LEN) + 3u) & ~3u;
	}
	auto *buf = static_cast<uint8_t *>(malloc(size, M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (buf == nullptr)
		return ENOMEM;
	uint8_t *p = buf;
	for (int i = 0; i < n; i++) {
		const uint8_t *e = ents[i];
		uint16_t el = host16_get(e);
		uint16_t ll = uint16_t(el - (RNH_FLOOD_ENTRY_LEN - RNHLIST_ENTRY_LEN));
		host16_put(p, ll);
		p[2] = e[2];
		p[3] = e[3];
		memcpy(p + 4, e + 4, 12);		// interface, member and assigned indexes
		memcpy(p + 16, e + 24, RNH_TAG_BYTES);
		memcpy(p + 92, e + 100, 6);		// weight, balance, token
		if (el > RNH_FLOOD_ENTRY_LEN)
			memcpy(p + RNHLIST_ENTRY_LEN, e + RNH_FLOOD_ENTRY_LEN,
			    el - RNH_FLOOD_ENTRY_LEN);
		p += (ll + 3u) & ~3u;
	}
	int error = rnhlist_request(t, RNH_UNILIST, int(size), buf, list_index, af, out);
	free(buf, M_RTNEXTHOP);
	return error;
}

int
flood_single(rtb *t, int af, uint8_t subtype, const uint8_t *e, rnh **out)
{
	*out = nullptr;
	uint16_t el = host16_get(e);
	uint8_t type = e[2];
	uint32_t index = host32_get(e + 8);
	if (index != 0 && el == RNH_FLOOD_ENTRY_LEN) {
		if (rnh *m = rnh_lookup(index)) {
			if ((m->rnh_type == RNH_INDIRECT || m->rnh_type == RNH_FLOOD) &&
			    (m->rnh_kflags & RNHKF_DELETE_PENDING))
				return ENOENT;
		}
	}
	if (!flood_entry_creates(type)) {
		rnh *m = rnh_lookup(index);
		if (m == nullptr || m->rnh_type != type)
			return ENOENT;
		*out = m;
		return 0;
	}
	rnh_member_ref s = {type, e[3], host32_get(e + 4), index,
	    el > RNH_FLOOD_ENTRY_LEN ? e + RNH_FLOOD_ENTRY_LEN : nullptr, e + 24};
	return rnh_member_find(t, s, flood_accept(subtype), af, out);
}

int
flood_dup_check(rnh *nh, void *target)
{
	return nh == target ? EINVAL : 0;
}

} // namespace

bool
rnh_flood_is_valid_floodinfo(uint8_t subtype, const uint8_t *e)
{
	if (host16_get(e) < RNH_FLOOD_ENTRY_LEN || subtype > RNH_FLOOD_MAX_SUBTYPE)
		return false;
	uint8_t type = e[2];
	bool ok;
	switch (subtype) {
	case 1:
		ok = flood_entry_creates(type);
		break;
	case 3:
		ok = flood_entry_creates(type) || type == RNH_INDIRECT;
		break;
	default:
		ok = flood_entry_creates(type) || type == RNH_INDIRECT || type == RNH_FLOOD;
	}
	return ok || vlx_cap_p->is_state_replica || (e[3] & 0x2);
}

int
rnh_flood_get_nhs(int af, const void *list, int listkind, int listlen, uint8_t subtype,
    uint32_t **members, uint16_t *count, rtb *t, uint32_t group_limit)
{
	if (listkind != RNH_FLOOD_LISTKIND || !flood_family(af) || list == nullptr ||
	    listlen <= 0 || members == nullptr || count == nullptr || *members != nullptr)
		return EINVAL;
	const auto *first = static_cast<const uint8_t *>(list);
	auto check = [subtype, group_limit](const uint8_t *ent, int) -> int {
		if (!rnh_flood_is_valid_floodinfo(subtype, ent))
			return EINVAL;
		if (group_limit != 0 && host16_get(ent + 20) >= group_limit)
			return E2BIG;
		return 0;
	};
	int n = rnh_entry_walk(first, listlen, {RNH_FLOOD_ENTRY_LEN, true}, check);
	if (n < 0)
		return -n;
	if (n > 0xffff)
		return E2BIG;
	auto **ents = static_cast<const uint8_t **>(malloc(sizeof(uint8_t *) * size_t(n),
	    M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	auto *idx = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * size_t(n), M_RTNEXTHOP,
	    M_NOWAIT | M_ZERO));
	auto *group_of = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * size_t(n),
	    M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	int error = ents == nullptr || idx == nullptr || group_of == nullptr ? ENOMEM : 0;
	const uint8_t *e = first;
	for (int i = 0; error == 0 && i < n; i++) {
		group_of[i] = host16_get(e + 20);
		if (group_of[i] >= n)
			error = EINVAL;
		e = rnh_entry_next(e);
	}
	uint16_t c = 0;
	// In group order; the entries of one group keep their request order.
	for (int g = 0; error == 0 && g < n; g++) {
		int k = 0;
		e = first;
		for (int i = 0; i < n; i++) {
			if (group_of[i] == g)
				ents[k++] = e;
			e = rnh_entry_next(e);
		}
		if (k == 0)
			continue;
		rnh *m = nullptr;
		error = k == 1 ? flood_single(t, af, subtype, ents[0], &m)
		    : flood_group_list(t, af, ents, k, &m);
		if (error == 0 && m == nullptr)
			error = ENOENT;
		if (error != 0)
			break;
		rnh_ref(m);
		idx[c++] = m->rnh_index;
	}
	free(ents, M_RTNEXTHOP);
	free(group_of, M_RTNEXTHOP);
	if (error != 0) {
		if (idx != nullptr) {
			members_unref(idx, c);
			free(idx, M_RTNEXTHOP);
		}
		return error;
	}
	*members = idx;
	*count = c;
	return 0;
}

int
rnh_flood_get_opaque_tlv_type(const uint8_t *opts, uint16_t optlen, uint16_t *type)
{
	uint16_t vlen;
	bool a = rnh_opt_find(opts, optlen, rnhr_flood_opaque_tlvs[0], &vlen) != nullptr;
	bool b = rnh_opt_find(opts, optlen, rnhr_flood_opaque_tlvs[1], &vlen) != nullptr;
	if (a && b)
		return EINVAL;
	if (!a && !b)
		return ENOENT;
	*type = a ? rnhr_flood_opaque_tlvs[0] : rnhr_flood_opaque_tlvs[1];
	return 0;
}

// A copy of the opaque TLV's value of the given type.
static int
flood_opaque_copy(const uint8_t *opts, uint16_t optlen, uint16_t type, uint8_t **data,
    uint16_t *len)
{
	uint16_t vlen;
	const uint8_t *v = rnh_opt_find(opts, optlen, type, &vlen);
	if (v == nullptr)
		return EINVAL;
	auto *p = static_cast<uint8_t *>(malloc(vlen ? vlen : 1, M_RTNEXTHOP, M_NOWAIT));
	if (p == nullptr)
		return ENOMEM;
	memcpy(p, v, vlen);
	*data = p;
	*len = vlen;
	return 0;
}

int
rnh_flood_add(size_t size, int af, uint32_t index, const void *list, int listkind,
    int listlen, uint8_t owner, rnh **result, uint16_t table, uint8_t subtype,
    uint32_t group_limit, uint16_t token, const uint8_t *tag, const uint8_t *opts,
    uint16_t optlen)
{
	if (result == nullptr || size < sizeof(rnh_flood) || subtype > RNH_FLOOD_MAX_SUBTYPE)
		return EINVAL;
	*result = nullptr;
	rtb *t = rt_table_find(af, table);
	ifl *local = t != nullptr ? iflocal_find(t->rtb_index) : nullptr;
	if (local == nullptr)
		return ENOENT;
	uint32_t *members = nullptr;
	uint16_t count = 0;
	int error = rnh_flood_get_nhs(af, list, listkind, listlen, subtype, &members, &count, t,
	    group_limit);
	if (error != 0)
		return error;
	auto *f = static_cast<rnh_flood *>(malloc(size, M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (f == nullptr)
		error = ENOMEM;
	uint16_t otype;
	if (error == 0 && opts != nullptr && optlen != 0) {
		int e = rnh_flood_get_opaque_tlv_type(opts, optlen, &otype);
		if (e == EINVAL)
			error = EINVAL;
		else if (e == 0 && (error = flood_opaque_copy(opts, optlen, otype, &f->rf_opaque,
		    &f->rf_opaque_len)) == 0)
			f->rf_opaque_type = otype;
	}
	if (error == 0)
		error = rnh_index_alloc(&f->base, index, NHID_REGULAR);
	if (error != 0) {
		if (f != nullptr) {
			if (f->rf_opaque != nullptr)
				free(f->rf_opaque, M_RTNEXTHOP);
			free(f, M_RTNEXTHOP);
		}
		members_unref(members, count);
		free(members, M_RTNEXTHOP);
		return error;
	}
	f->rf_members = members;
	f->rf_count = count;
	f->rf_subtype = subtype;
	(void)tag_policers(tag, f->rf_policers);
	f->rf_table = t;
	rnh *nh = &f->base;
	nh->rnh_type = RNH_FLOOD;
	nh->rnh_flags = RNHF_REFCOUNTED;
	nh->rnh_output = discard_output;
	nh->rnh_freefn = rnh_flood_free;
	nh->rnh_iff = iff_find(local, af);
	nh->rnh_table = t->rtb_index;
	nh->rnh_owner_byte = owner;
	nh->rnh_token = token;
	rnh_ref(nh);	// the routing daemon's, dropped at delete
	rnh_attach(nh);
	t->rtb_refs++;	// given back when the record goes
	*result = nh;
	return 0;
}

bool
rnh_flood_is_equal(rnh *nh, uint16_t count, const uint32_t *members)
{
	rnh_flood *f = flood_of(nh);
	if (f->rf_count != count)
		return false;
	for (uint16_t i = 0; i < count; i++) {
		bool found = false;
		for (uint16_t j = 0; j < f->rf_count && !found; j++)
			found = f->rf_members[j] == members[i];
		if (!found)
			return false;
	}
	return true;
}

bool
rnh_policer_is_equal(const uint8_t *tag, rnh *nh)
{
	rnh_flood_policer p[RNH_FLOOD_NPOLICERS];
	if (!tag_policers(tag, p))
		return true;
	const rnh_flood_policer *q = flood_of(nh)->rf_policers;
	for (int i = 0; i < RNH_FLOOD_NPOLICERS; i++)
		if (p[i].rfp_id != q[i].rfp_id || p[i].rfp_kind != q[i].rfp_kind ||
		    p[i].rfp_flags != q[i].rfp_flags)
			return false;
	return true;
}

bool
rnh_flood_may_loop(rnh *nh, uint16_t count, const uint32_t *members)
{
	for (uint16_t i = 0; i < count; i++)
		if (rnh_traverse(rnh_lookup(members[i]), nh, flood_dup_check) != 0)
			return true;
	return false;
}

void
rnh_flood_delay_unref_op_done(uint32_t *old, uint16_t count)
{
	members_unref(old, count);
	free(old, M_RTNEXTHOP);
}

void
rnh_flood_delay_unref(rnh *nh, uint32_t *old, uint16_t count)
{
	if (rnh_reports == nullptr || rnh_reports->delay_unref == nullptr) {
		rnh_flood_delay_unref_op_done(old, count);
		return;
	}
	// The ifstate layer holds each reference until its clients have
	// passed nh's change; the indexes are not needed after that.
	for (uint16_t i = 0; i < count; i++)
		rnh_reports->delay_unref(nh, rnh_lookup(old[i]));
	free(old, M_RTNEXTHOP);
}

int
rnh_flood_change(int af, const void *list, int listkind, int listlen, rnh *nh,
    rnh **result, uint16_t table, uint8_t subtype, uint32_t group_limit, const uint8_t *tag,
    const uint8_t *opts, uint16_t optlen)
{
	if (nh == nullptr)
		return ENOENT;
	if (nh->rnh_type != RNH_FLOOD || subtype > RNH_FLOOD_MAX_SUBTYPE)
		return EINVAL;
	if (nh->rnh_kflags & RNHKF_DELETE_PENDING)
		return ENOENT;
	if (result == nullptr)
		return EINVAL;
	rtb *t = rt_table_find(af, table);
	if (t == nullptr)
		return ENOENT;
	rnh_flood *f = flood_of(nh);
	bool has_opts = opts != nullptr && optlen != 0;
	uint8_t *opaque = nullptr;
	uint16_t olen = 0;
	if (!vlx_cap_p->is_state_replica) {
		if (f->rf_opaque != nullptr) {
			if (!has_opts)
				return EINVAL;
			uint16_t vlen;
			const uint8_t *v = rnh_opt_find(opts, optlen, f->rf_opaque_type, &vlen);
			if (v == nullptr)
				return EINVAL;
			if (vlen != f->rf_opaque_len || memcmp(v, f->rf_opaque, vlen) != 0) {
				if (int e = flood_opaque_copy(opts, optlen, f->rf_opaque_type, &opaque,
				    &olen))
					return e;
			}
		} else if (has_opts) {
			return EINVAL;
		}
	}
	uint32_t *members = nullptr;
	uint16_t count = 0;
	int error = rnh_flood_get_nhs(af, list, listkind, listlen, subtype, &members, &count, t,
	    group_limit);
	auto drop_new = [&] {
		members_unref(members, count);
		free(members, M_RTNEXTHOP);
		if (opaque != nullptr)
			free(opaque, M_RTNEXTHOP);
	};
	if (error != 0) {
		if (opaque != nullptr)
			free(opaque, M_RTNEXTHOP);
		return error;
	}
	*result = nh;
	if (rnh_flood_is_equal(nh, count, members) && rnh_policer_is_equal(tag, nh) &&
	    opaque == nullptr) {
		drop_new();
		return 0;
	}
	if (rnh_flood_may_loop(nh, count, members)) {
		drop_new();
		*result = nullptr;
		return EINVAL;
	}
	uint32_t *old = f->rf_members;
	uint16_t oldcount = f->rf_count;
	f->rf_members = members;
	f->rf_count = count;
	rnh_af_info info = {nh->rnh_af, nh->rnh_iflidx, nh->rnh_pfe};
	for (uint16_t i = 0; i < count; i++)
		(void)rnh_set_af_flags_and_pfe(rnh_lookup(members[i]), &info);
	(void)tag_policers(tag, f->rf_policers);
	if (opaque != nullptr) {
		free(f->rf_opaque, M_RTNEXTHOP);
		f->rf_opaque = opaque;
		f->rf_opaque_len = olen;
	}
	rnh_change(nh);
	rnh_flood_delay_unref(nh, old, oldcount);
	return 0;
}

int
rnh_flood_delete(rnh *nh)
{
	if (nh == nullptr)
		return ENOENT;
	if (nh->rnh_type != RNH_FLOOD || flood_of(nh)->rf_subtype > RNH_FLOOD_MAX_SUBTYPE)
		return EINVAL;
	if (nh->rnh_kflags & RNHKF_DELETE_PENDING)
		return rnh_delete_again(nh);
	nh->rnh_kflags |= RNHKF_DELETE_PENDING;
	rnh_change(nh);
	rnh_unref(nh);
	return 0;
}

void
rnh_flood_nh_free(rnh *nh)
{
	rnh_flood *f = flood_of(nh);
	rnh_delete(nh);
	if (f->rf_opaque != nullptr)
		free(f->rf_opaque, M_RTNEXTHOP);
	f->rf_opaque = nullptr;
	uint32_t *members = f->rf_members;
	uint16_t count = f->rf_count;
	f->rf_members = nullptr;
	f->rf_count = 0;
	members_unref(members, count);
	free(members, M_RTNEXTHOP);
	if (nh->rnh_ifstate == nullptr)
		free(f, M_RTNEXTHOP);
}

void
rnh_flood_free(rnh *nh)
{
	if (nh->rnh_type != RNH_FLOOD)
		panic("%s(): Unexpected NH type %u\n", "rnh_flood_free", nh->rnh_type);
	// Subtype 0 floods are also named by the table's VPLS record, which
	// this kernel does not keep yet.
	rtb *t = flood_of(nh)->rf_table;
	rnh_flood_nh_free(nh);
	if (t != nullptr && t->rtb_refs > 0) {
		t->rtb_refs--;
		if (t->rtb_refs == 0 && (t->rtb_flags & RTBF_DELETED) &&
		    !(t->rtb_flags & RTBF_DONT_FREE))
			(void)rt_table_unref(t);
	}
}

int
rnh_flood_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *))
{
	if (nh == nullptr || nh->rnh_type != RNH_FLOOD)
		return EINVAL;
	rnh_flood *f = flood_of(nh);
	for (uint16_t i = 0; i < f->rf_count; i++)
		if (rnh_traverse(rnh_lookup(f->rf_members[i]), ctx, fn) != 0)
			return EINVAL;
	return 0;
}

int
rnh_flood_request(int op, int af, uint32_t index, const void *list, int listkind,
    int listlen, uint8_t owner, rnh *nh, rnh **result, uint16_t table, uint8_t subtype,
    uint16_t token, const uint8_t *tag, const uint8_t *opts, uint16_t optlen)
{
	uint32_t limit = 0;
	if (subtype == 1) {
		table = 0;
		limit = RNH_FLOOD_SUBTYPE1_GROUPS;
	}
	switch (op) {
	case 1:
		if ((subtype == 0 || subtype == 2) && table == 0)
			return EINVAL;
		return rnh_flood_add(sizeof(rnh_flood), af, index, list, listkind, listlen, owner,
		    result, table, subtype, limit, token, tag, opts, optlen);
	case 2:
		return rnh_flood_change(af, list, listkind, listlen, nh, result, table, subtype,
		    limit, tag, opts, optlen);
	case 3:
		return rnh_flood_delete(nh);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
