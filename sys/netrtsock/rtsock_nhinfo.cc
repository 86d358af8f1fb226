// Member records of list, indexed, sample, multicast, interface-list and
// service next hops in route and next-hop messages.

#include "netrtsock/rtsock_nhinfo.h"

#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_backup_type.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "sys/systm.h"

namespace kernel {

namespace {

static_assert(RTS_NHINFO_LIST_LEN == uint32_t(RNHLIST_ENTRY_LEN));
static_assert(RTS_NHINFO_INDEXED_LEN == uint32_t(RNHIDXD_ENTRY_LEN));
static_assert(RTS_NHINFO_SERVICE_LEN == sizeof(rnh_service_block));

// Of a member's tag only the first 28 bytes go out; the rest of the block
// stays zero.
constexpr size_t NHINFO_TAG_SENT = RNH_TAG_BYTES - 48;

uint8_t
addr_len(const rnh *m)
{
	auto *a = static_cast<const uint8_t *>(m->rnh_addr);
	return a != nullptr ? a[0] : 0;
}

uint32_t
record_len(uint32_t fixed, const rnh *m)
{
	return (fixed + addr_len(m) + 3u) & ~3u;
}

uint32_t
ifl_index_of(const rnh *m)
{
	return m->rnh_iff != nullptr && m->rnh_iff->iff_ifl != nullptr
	    ? m->rnh_iff->iff_ifl->ifl_index : 0;
}

// The fields every member record starts with: length, type, flags, the
// member's unit, its index and its final index; the address at `fixed`.
// Gives the record's padded size.
uint32_t
record_head(uint8_t *e, uint32_t fixed, const rnh *m, int for_backup)
{
	uint32_t n = record_len(fixed, m);
	__builtin_memset(e, 0, n);
	uint16_t el = uint16_t(fixed + addr_len(m));
	uint32_t ifl = ifl_index_of(m);
	__builtin_memcpy(e, &el, 2);
	e[2] = rnh_get_backup_rnh_type(nullptr, m, for_backup);
	e[3] = m->rnh_flags;
	__builtin_memcpy(e + 4, &ifl, 4);
	__builtin_memcpy(e + 8, &m->rnh_index, 4);
	__builtin_memcpy(e + 12, &m->rnh_index, 4);
	if (uint8_t al = addr_len(m))
		__builtin_memcpy(e + fixed, m->rnh_addr, al);
	return n;
}

void
record_tag(uint8_t *e, const rnh *m)
{
	if (const uint8_t *tag = rnh_get_tag(const_cast<rnh *>(m)))
		__builtin_memcpy(e, tag, NHINFO_TAG_SENT);
}

const iflist *
iflist_of(const rnh *nh)
{
	if (nh->rnh_type == RNH_MULTIRT)
		return reinterpret_cast<const mnh *>(nh)->mnh_iflist;
	if (nh->rnh_type == RNH_IFLIST)
		return reinterpret_cast<const iflt_nh *>(nh)->iflnh_list;
	return nullptr;
}

// The service's members: several, or the forwarding next hop alone.
uint32_t
service_members(const rnh_service *s, const rnh *const **out)
{
	if (s->sv_count > 1) {
		*out = s->sv_members;
		return s->sv_count < uint32_t(RNH_SERVICE_MAX) ? s->sv_count : RNH_SERVICE_MAX;
	}
	*out = &s->sv_fwd;
	return s->sv_fwd != nullptr ? 1 : 0;
}

// One walk serves both passes: without an output area it only counts.
struct nhinfo_out {
	uint8_t *p;
	uint32_t len;
	uint32_t at;
	const char *caller;
	int for_backup;

	uint8_t *
	take(uint32_t n)
	{
		uint32_t was = at;
		at += n;
		if (p == nullptr)
			return nullptr;
		if (n > len - was)
			panic("%s:infolen out of bound corruption\n", caller);
		return p + was;
	}
};

void
put_list(const rnh *nh, nhinfo_out &o)
{
	auto *l = reinterpret_cast<const rnhlist *>(nh);
	for (int i = 0; i < l->rl_count; i++) {
		const rnhlist_member &lm = l->rl_members[i];
		if (lm.nh == nullptr)
			continue;
		uint8_t *e = o.take(record_len(RTS_NHINFO_LIST_LEN, lm.nh));
		if (e == nullptr)
			continue;
		record_head(e, RTS_NHINFO_LIST_LEN, lm.nh, o.for_backup);
		record_tag(e + 16, lm.nh);
		__builtin_memcpy(e + 92, &lm.weight, 2);
		__builtin_memcpy(e + 94, &lm.balance, 2);
		__builtin_memcpy(e + 96, &lm.nh->rnh_token, 2);
	}
}

// One indexed record: the slot's value, and for a member of a list in the
// slot the list's index and the entry's weight and balance.
void
put_indexed_one(const rnh *m, uint32_t slot, uint32_t list_index, const rnhlist_member *lm,
    nhinfo_out &o)
{
	uint8_t *e = o.take(record_len(RTS_NHINFO_INDEXED_LEN, m));
	if (e == nullptr)
		return;
	record_head(e, RTS_NHINFO_INDEXED_LEN, m, o.for_backup);
	__builtin_memcpy(e + 16, &list_index, 4);
	__builtin_memcpy(e + 20, &slot, 4);
	record_tag(e + 28, m);
	if (lm != nullptr) {
		__builtin_memcpy(e + 104, &lm->weight, 2);
		__builtin_memcpy(e + 106, &lm->balance, 2);
	}
	__builtin_memcpy(e + 108, &m->rnh_token, 2);
}

void
put_indexed(const rnh *nh, nhinfo_out &o)
{
	auto *ix = reinterpret_cast<const rnhidxd *>(nh);
	for (int i = 0; i < ix->ix_count; i++) {
		const rnh *m = ix->ix_members[i];
		if (m == nullptr)
			continue;
		// Slots are kept with the default slot last, under the slot count.
		uint32_t slot = ix->ix_slots[i] == uint32_t(RNHIDXD_MAXSLOTS) ? RNHIDXD_DEFAULT_SLOT
		    : ix->ix_slots[i];
		if (m->rnh_type != RNH_UNILIST) {
			put_indexed_one(m, slot, 0, nullptr, o);
			continue;
		}
		auto *l = reinterpret_cast<const rnhlist *>(m);
		for (int j = l->rl_count - 1; j >= 0; j--)
			if (l->rl_members[j].nh != nullptr)
				put_indexed_one(l->rl_members[j].nh, slot, m->rnh_index,
				    &l->rl_members[j], o);
	}
}

void
put_sample(const rnh *nh, nhinfo_out &o)
{
	auto *s = reinterpret_cast<const rnh_sample *>(nh);
	for (int i = 0; i < s->rs_count && i < RNH_SAMPLE_MAX; i++) {
		const rnh *m = s->rs_members[i];
		if (m == nullptr)
			continue;
		uint8_t *e = o.take(record_len(RTS_NHINFO_SAMPLE_LEN, m));
		if (e == nullptr)
			continue;
		record_head(e, RTS_NHINFO_SAMPLE_LEN, m, o.for_backup);
		record_tag(e + 16, m);
		__builtin_memcpy(e + 92, &m->rnh_token, 2);
	}
}

void
put_iflist(const rnh *nh, nhinfo_out &o)
{
	const iflist *l = iflist_of(nh);
	if (l == nullptr || l->ifle_count == 0)
		return;
	if (uint8_t *e = o.take(4u * l->ifle_count))
		__builtin_memcpy(e, l->ifle_members, 4u * l->ifle_count);
}

void
put_service(const rnh *nh, nhinfo_out &o)
{
	auto *s = reinterpret_cast<const rnh_service *>(nh);
	const rnh *const *members = nullptr;
	uint32_t n = service_members(s, &members);
	auto *b = reinterpret_cast<rnh_service_block *>(o.take(RTS_NHINFO_SERVICE_LEN));
	if (b == nullptr)
		return;
	__builtin_memset(b, 0, sizeof(*b));
	b->sb_cookie = s->sv_cookie;
	for (uint32_t i = 0; i < n; i++) {
		if (members[i] == nullptr)
			continue;
		b->sb_iflidx[i] = ifl_index_of(members[i]);
		b->sb_nhidx[i] = members[i]->rnh_index;
	}
	b->sb_listidx = s->sv_fwd != nullptr ? s->sv_fwd->rnh_index : 0;
	b->sb_count = uint8_t(n);
	b->sb_kind = s->sv_key.sk_kind;
	b->sb_flags = s->sv_key.sk_flags;
	__builtin_memcpy(b->sb_name, s->sv_key.sk_name, sizeof(b->sb_name));
	// The kind's own values, where a request gives them.
	if (b->sb_kind == 3) {
		__builtin_memcpy(b->sb_data + 3, &s->sv_data.k3[0], 2);
		__builtin_memcpy(b->sb_data + 5, &s->sv_data.k3[1], 2);
	} else if (b->sb_kind == 5) {
		__builtin_memcpy(b->sb_data + 3, s->sv_data.k5, 3);
		__builtin_memcpy(b->sb_data + 7, &s->sv_data.k5_word, 4);
	}
}

void
nhinfo_walk(const rnh *nh, nhinfo_out &o)
{
	switch (nh->rnh_type) {
	case RNH_UNILIST: put_list(nh, o); break;
	case RNH_INDEXED: put_indexed(nh, o); break;
	case RNH_SAMPLE: put_sample(nh, o); break;
	case RNH_MULTIRT: case RNH_IFLIST: put_iflist(nh, o); break;
	case RNH_SERVICE: put_service(nh, o); break;
	}
}

} // namespace

uint8_t
rts_rnhinfo_kind(const rnh *nh)
{
	switch (nh != nullptr ? nh->rnh_type : 0) {
	case RNH_UNILIST: case RNH_SAMPLE: return 3;
	case RNH_INDEXED: return 4;
	case RNH_MULTIRT: case RNH_IFLIST: return 1;
	case RNH_SERVICE: return 5;
	default: return 0;
	}
}

uint32_t
rts_rnhinfo_scan_nexthops(const rnh *nh, int for_backup)
{
	if (nh == nullptr)
		return 0;
	nhinfo_out o = {nullptr, 0, 0, nullptr, for_backup};
	nhinfo_walk(nh, o);
	return o.at / 4;
}

uint32_t
rts_rnhinfo_fillin_nexthops(const rnh *nh, int for_backup, uint8_t *p, uint32_t len,
    const char *caller)
{
	if (nh == nullptr || p == nullptr)
		return 0;
	nhinfo_out o = {p, len, 0, caller, for_backup};
	nhinfo_walk(nh, o);
	return o.at;
}

} // namespace kernel
