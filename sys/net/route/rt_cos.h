#pragma once
// Route class of service: for each of four forwarding classes and two loss
// priorities, the output queue a route's traffic takes. Identical data is
// one record, shared by reference count, found by content in a tree and by
// index in an index space, and published through the ifstate queue. Also
// the routing engine's local-traffic queue and marks, and a small RED
// engine. Changed only in the route-request context; no locks.

#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct rts_ifstate;

constexpr int RT_COS_CLASSES = 4;
constexpr int RT_COS_PRIOS = 2;
constexpr uint8_t RT_COS_NOQUEUE = 0xff;
constexpr int RT_COS_KEYLEN = 2 + RT_COS_CLASSES * RT_COS_PRIOS;

struct rt_cos_entry {
	uint16_t fc;	// forwarding class 0..3
	uint8_t lp;	// loss priority 0..1
	uint8_t queue;
};
static_assert(sizeof(rt_cos_entry) == 4);

// The class-of-service part of a route request.
struct rt_cos_block {
	uint8_t present;
	uint16_t value;
	uint16_t index;		// 0: choose one
	const rt_cos_entry *entries;
	uint32_t count;
};

struct rt_cos_key {
	uint16_t value;
	uint8_t queue[RT_COS_CLASSES][RT_COS_PRIOS];
};
static_assert(sizeof(rt_cos_key) == RT_COS_KEYLEN);

struct rt_cos_data {
	patnode node;		// key: the key that follows
	rt_cos_key key;
	uint32_t refcnt;	// routes using it
	uint16_t index;
	rts_ifstate *ifstate;
};

// What route messages carry: the head, then one entry per used queue.
struct rt_cos_info {
	uint8_t present;	// 1
	uint16_t value;
	uint16_t index;
	rt_cos_entry *entries;	// room for eight, the caller's
	uint32_t count;
};
static_assert(sizeof(rt_cos_info) == 16);

// The routing socket publishes records through these (null: nothing).
// With a detach hook, a deleted record's index stays invalidated in
// rt_cos_data_iftable until the hook's side removes it.
struct rt_cos_report_hooks {
	void (*ifstate_attach)(rt_cos_data *d);
	void (*ifstate_detach)(rt_cos_data *d);
};
struct itable32;
extern itable32 *rt_cos_data_iftable;
extern const rt_cos_report_hooks *rt_cos_reports;
extern int lt_feature_status, lt_dscp, lt_output_queue, lt_output_restricted_queue;

void rt_cos_init();
[[nodiscard]] int rt_cos_fillin_kdata(const rt_cos_block *b, rt_cos_key *key);
[[nodiscard]] int rt_cos_add_rtdata(rt *route, const rt_cos_block *b);
void rt_cos_delete_rtdata(rt *route);
int rt_cos_fillin_cinfo(const rt_cos_data *d, rt_cos_info *info);
rt_cos_data *rt_cos_data_find_by_index(uint16_t index);
uint16_t rt_cos_data_getnext_index(uint16_t index);
void local_traffic_output_features(mbuf *m, const rnh *nh);
int rt_cos_get_local_output_traffic_queue(mbuf *m);

// Random early detection.
struct red_state {
	uint32_t lower;
	uint32_t upper;
	uint8_t value;		// the caller's
	uint8_t wshift;
	uint8_t pshift;
	uint32_t avg;
	const uint32_t *length;	// the measured queue length
	int32_t count;		// since the last mark; -1 outside the marking region
	uint32_t random;
};

[[nodiscard]] int red_init(red_state *s, const uint32_t *length, uint32_t lower, uint32_t upper,
    uint32_t weight, uint32_t inv_prob, uint8_t value);
void red_avg(red_state *s);
int red_mark(red_state *s);

} // namespace kernel
