// Route class-of-service records, the local-traffic queue and marks, and
// the RED helpers.

#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Shares class-of-service records between routes. An add turns the request into a fixed key, finds
// or makes the record with that key in a tree, and gives a new record an index, by which other
// callers look it up or step through the table. rt_cos_init makes the tree and the index table,
// and the index readers return nothing until it has run. The local-traffic functions tag packets
// and choose a queue according to the sysctl variables, while the RED helpers keep their state in
// the caller's red_state.
const rt_cos_report_hooks *rt_cos_reports;
static patroot rt_cos_data_root;
static bool rt_cos_initialized;
itable32 *rt_cos_data_iftable;
constexpr int MTAG_LOCAL_TRAFFIC = 28;

int lt_feature_status, lt_dscp, lt_output_queue, lt_output_restricted_queue;
SYSCTL_NODE(_net, OID_AUTO, cos, CTLFLAG_RW, nullptr, "class of service");
SYSCTL_INT(_net_cos, OID_AUTO, lt_feature_status, CTLFLAG_RW, &lt_feature_status, 0,
    "Config status of re-local-traffic CLI");
SYSCTL_INT(_net_cos, OID_AUTO, lt_dscp, CTLFLAG_RW, &lt_dscp, 0,
    "Dscp bits to mark local RE traffic");
SYSCTL_INT(_net_cos, OID_AUTO, lt_output_queue, CTLFLAG_RW, &lt_output_queue, 0,
    "Queue to send local RE traffic");
SYSCTL_INT(_net_cos, OID_AUTO, lt_output_restricted_queue, CTLFLAG_RW,
    &lt_output_restricted_queue, 0, "Restricted queue to send RE local traffic");

void
rt_cos_init()
{
	if (rt_cos_initialized)
		return;
	(void)patricia_root_init(&rt_cos_data_root, false, RT_COS_KEYLEN, 0);
	// Index 0 means "choose one" in requests: never handed out.
	rt_cos_data_iftable = itable32_create(1, 0);
	if (rt_cos_data_iftable == nullptr)
		panic("rt_cos_init: no index table");
	// Records hold the index in 16 bits, so a larger one would be cut short when stored.
	itable32_set_maxindex(rt_cos_data_iftable, 0xffff);
	rt_cos_initialized = true;
}

int
rt_cos_fillin_kdata(const rt_cos_block *b, rt_cos_key *key)
{
	memset(key, 0, sizeof(*key));
	key->value = b->value;
	// Pairs the request leaves out read as 0xff, so the order of entries does not affect the key
	// and equal content shares one record. If a pair is listed twice, the last entry wins.
	memset(key->queue, RT_COS_NOQUEUE, sizeof(key->queue));
	for (uint32_t i = 0; i < b->count; i++) {
		const rt_cos_entry &e = b->entries[i];
		if (e.fc >= RT_COS_CLASSES || e.lp >= RT_COS_PRIOS)
			return EINVAL;
		key->queue[e.fc][e.lp] = e.queue;
	}
	return 0;
}

// The new record is complete before the route is touched, so on any error the route keeps the
// record it had.
int
rt_cos_add_rtdata(rt *route, const rt_cos_block *b)
{
	rt_cos_key key;
	if (int error = rt_cos_fillin_kdata(b, &key))
		return error;
	rt_cos_init();
	rt_cos_data *d = nullptr;
	// A hit ignores b->index: the shared record keeps the index it already has, even if the
	// request names another.
	if (patnode *x = patricia_get(&rt_cos_data_root, RT_COS_KEYLEN, &key)) {
		d = reinterpret_cast<rt_cos_data *>(x);
	} else {
		d = static_cast<rt_cos_data *>(malloc(sizeof(*d), M_RTDATA, M_NOWAIT | M_ZERO));
		if (d == nullptr)
			return ENOMEM;
		d->key = key;
		int error;
		if (b->index == 0) {
			uint32_t i;
			error = itable32_alloc(rt_cos_data_iftable, d, &i, ITABLE_RANGE_GENERAL);
			d->index = uint16_t(i);
		} else if (itable32_lookup(rt_cos_data_iftable, b->index) != nullptr) {
			// The tree has no record with this key, so the index is taken by other content.
			error = EEXIST;
		} else {
			error = itable32_insert(rt_cos_data_iftable, d, b->index);
			d->index = b->index;
		}
		if (error != 0) {
			free(d, M_RTDATA);
			return error;
		}
		patricia_node_init_length(&d->node, RT_COS_KEYLEN);
		if (!patricia_add(&rt_cos_data_root, &d->node))
			panic("COS rtdata already in tree");
		// The hook sees a record with its key, index and tree place set, but with refcnt still 0.
		if (rt_cos_reports != nullptr && rt_cos_reports->ifstate_attach != nullptr)
			rt_cos_reports->ifstate_attach(d);
	}
	// Taken before the old one goes, in case both are the same record.
	d->refcnt++;
	rt_cos_delete_rtdata(route);
	route->rt_cosinfo = d;
	return 0;
}

void
rt_cos_delete_rtdata(rt *route)
{
	auto *d = static_cast<rt_cos_data *>(route->rt_cosinfo);
	route->rt_cosinfo = nullptr;
	if (d == nullptr || --d->refcnt != 0)
		return;
	if (!patricia_delete(&rt_cos_data_root, &d->node))
		panic("COS rtdata not in tree");
	if (rt_cos_reports != nullptr && rt_cos_reports->ifstate_detach != nullptr) {
		// The index stays taken, finding nothing, until the record's
		// free gives it back.
		(void)itable32_invalidate(rt_cos_data_iftable, d->index);
		rt_cos_reports->ifstate_detach(d);
	} else {
		itable32_remove(rt_cos_data_iftable, d->index);
	}
	free(d, M_RTDATA);
}

// Returns the message size in bytes: with three queues in use, 16 + 4 * 3 = 28. A null info only
// measures; a null entries pointer still gets the head and the count.
int
rt_cos_fillin_cinfo(const rt_cos_data *d, rt_cos_info *info)
{
	int n = 0;
	if (info != nullptr) {
		info->present = 1;
		info->value = d->key.value;
		info->index = d->index;
	}
	for (int fc = 0; fc < RT_COS_CLASSES; fc++)
		for (int lp = 0; lp < RT_COS_PRIOS; lp++) {
			uint8_t q = d->key.queue[fc][lp];
			if (q == RT_COS_NOQUEUE)
				continue;
			if (info != nullptr && info->entries != nullptr)
				info->entries[n] = {uint16_t(fc), uint8_t(lp), q};
			n++;
		}
	if (info != nullptr)
		info->count = uint32_t(n);
	return 16 + 4 * n;
}

rt_cos_data *
rt_cos_data_find_by_index(uint16_t index)
{
	if (!rt_cos_initialized)
		return nullptr;
	return static_cast<rt_cos_data *>(itable32_lookup(rt_cos_data_iftable, index));
}

uint16_t
rt_cos_data_getnext_index(uint16_t index)
{
	if (!rt_cos_initialized)
		return 0;
	uint32_t from = index, out;
	// 0 can mark the end of the walk because no record has that index.
	if (itable32_getnext(rt_cos_data_iftable, &from, &out, ITABLE_WALK_ALL) == nullptr)
		return 0;
	return uint16_t(out);
}

void
local_traffic_output_features(mbuf *m, const rnh *nh)
{
	if (lt_feature_status == 0 || (nh != nullptr && nh->rnh_type == RNH_LOCAL))
		return;
	// If no tag can be allocated, the packet goes on untagged and no error is reported.
	if (m_tag *t = m_tag_alloc(0, MTAG_LOCAL_TRAFFIC, 0, M_DONTWAIT))
		m_tag_prepend(m, t);
}

int
rt_cos_get_local_output_traffic_queue(mbuf *m)
{
	KASSERT(m != nullptr, ("m != NULL in net/rt_cos"));
	if ((lt_feature_status & 0x2) && m_tag_find(m, MTAG_LOCAL_TRAFFIC, nullptr) == nullptr)
		return lt_output_queue;
	return -1;
}

static int
floor_log2(uint64_t v)
{
	// The builtin is undefined for 0, hence the separate case. Otherwise 1 gives 0, 5 gives 2 and
	// 8 gives 3.
	return v == 0 ? 0 : 63 - __builtin_clzll(v);
}

int
red_init(red_state *s, const uint32_t *length, uint32_t lower, uint32_t upper, uint32_t weight,
    uint32_t inv_prob, uint8_t value)
{
	if (length == nullptr || upper < lower)
		return EINVAL;
	if (weight == 0)
		weight = 1;
	if (inv_prob == 0)
		inv_prob = 8;
	if (lower == 0)
		lower = upper / 16;
	uint64_t span = uint64_t(upper - lower) * inv_prob;
	// No marking region at all: nothing to scale the marks by.
	if (span == 0)
		return EINVAL;
	// Lower 10, upper 42 and inv_prob 8 give a span of 256 and a pshift of 8. Above 32, the shift
	// by 32 - pshift in red_mark would be negative.
	int pshift = floor_log2(span);
	if (pshift > 32)
		return EINVAL;
	*s = {};
	s->lower = lower;
	s->upper = upper;
	s->value = value;
	// Only the pointer is kept and red_avg reads through it, so the counter must outlive the
	// state.
	s->length = length;
	// The weight is rounded down to a power of two: 10 acts as 8.
	s->wshift = uint8_t(floor_log2(weight));
	s->pshift = uint8_t(pshift);
	s->count = -1;
	return 0;
}

void
red_avg(red_state *s)
{
	// Signed 64-bit arithmetic lets the average fall as well as rise. With wshift 3, an average of
	// 100 and a length of 60 give -40 / 8, so 95. Division drops the fraction, so a length of 107
	// leaves it at 100.
	int64_t diff = int64_t(*s->length) - int64_t(s->avg);
	s->avg = uint32_t(int64_t(s->avg) + diff / (int64_t(1) << s->wshift));
}

int
red_mark(red_state *s)
{
	if (s->avg >= s->upper) {
		s->count = -1;
		return 1;
	}
	if (s->avg < s->lower) {
		s->count = -1;
		return 0;
	}
	int mark = 0;
	s->count++;
	// With lower 10, pshift 8 and an average of 26, 16 << 24 gives n = 28. The random value is
	// then cut to 0..15, and a packet is marked once the count reaches it. A higher average gives
	// a larger n and so shorter gaps between marks.
	int n = floor_log2(uint64_t(s->avg - s->lower) << (32 - s->pshift));
	// Shifting a 32-bit value by 32 or more is undefined, so such an n counts as a gap of 0.
	uint32_t scaled = n >= 32 ? 0 : s->random >> n;
	if (s->count != 0 && scaled <= uint32_t(s->count)) {
		mark = 1;
		s->count = 0;
	}
	// The count is 0 on entering the region and after a mark; both start a new gap with a fresh
	// random value.
	if (s->count == 0)
		s->random = arc4random();
	return mark;
}

} // namespace kernel
