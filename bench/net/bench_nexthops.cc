// Next-hop kinds: 10^5 next hops of one kind (0 unicast, 1 indexed,
// 2 indirect, 3 sample, 4 flood, 5 list, 7 service, 8 composite, 9 indirect
// over a multicast next hop of its own interface list) created and then
// deleted through the request dispatcher, and (6) resolve next hops as a
// daemon's route
// requests make them and their routes' references let them go, against a
// plain index map of the same number of records in the same run
// (Reference).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>
#include <benchmark/benchmark.h>

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

using clk = std::chrono::steady_clock;
constexpr int COUNT = 100000;
constexpr uint32_t ADDER = 7;
constexpr int AF_FLOOD = 55;
constexpr uint16_t FLOOD_TABLE = 90;

void
env()
{
	static bool done = [] {
		host_kernel_init();
		ifinit(nullptr);
		in_rtable_init(nullptr);
		ip_rtable_init();
		// Room for 10^5 regular indexes beside the members.
		nhid_set_maxidx(2 * NHID_DEFAULT_MAXIDX);
		// A table of a flood family for the flood next hops.
		rt_table_register(AF_FLOOD, rt_table_alloc, in_rt_table_op, nullptr, nullptr);
		rtb_request rq = {};
		rq.index = FLOOD_TABLE;
		rq.af = AF_FLOOD;
		rq.keyoff = 12;
		rq.options = 1;
		rq.defrt_nhtype = RNH_REJECT;
		rq.name = "flood-bench";
		rq.namelen = int(strlen(rq.name)) + 1;
		rtb *t = nullptr;
		if (rt_table_request(1, &rq, &t, nullptr) != 0)
			std::abort();
		return true;
	}();
	(void)done;
}

void
put(uint8_t *p, const void *v, size_t n)
{
	memcpy(p, v, n);
}

rnh *
unicast()
{
	rnh *m = nullptr;
	rnh_req rq = {};
	rq.rnh_req_op = 1;
	rq.af = 2;
	rq.type = RNH_UNICAST;
	rq.ifindex = 1;
	rq.adder = ADDER;
	rq.result = &m;
	if (int e = rnh_request(&rq, nullptr)) {
		// Every row stands on these members: without them there is nothing to measure.
		fprintf(stderr, "nexthop bench: unicast member through ifindex 1 failed: %d\n", e);
		std::abort();
	}
	return m;
}

std::vector<rnh *> &
members()
{
	static std::vector<rnh *> v = [] {
		std::vector<rnh *> m;
		for (int i = 0; i < 90; i++)
			m.push_back(unicast());
		return m;
	}();
	return v;
}

// The i-th of the 117,480 triples of 0..89.
void
triple(int i, int idx[3])
{
	int a = 0, c = i;
	while (c >= (89 - a) * (88 - a) / 2) {
		c -= (89 - a) * (88 - a) / 2;
		a++;
	}
	int bb = a + 1;
	while (c >= 88 - bb + 1) {
		c -= 88 - bb + 1;
		bb++;
	}
	idx[0] = a;
	idx[1] = bb;
	idx[2] = bb + 1 + c;
}

// Units of a device of their own: the multicast next hops' interfaces.
std::vector<uint32_t> &
mcast_units()
{
	static std::vector<uint32_t> v = [] {
		static ifd dev;
		static ifl units[90];
		std::vector<uint32_t> u;
		strcpy(dev.ifd_name, "mcb0");
		if (ifd_attach(&dev) != 0)
			std::abort();
		for (uint32_t k = 0; k < 90; k++) {
			units[k].ifl_unit = k;
			if (ifl_attach(&dev, &units[k], 0) != 0)
				std::abort();
			u.push_back(units[k].ifl_index);
		}
		return u;
	}();
	return v;
}

// Multicast next hops are one per interface list, and a list index is a
// 16-bit index-table slot other than 0 and 65535: 65,534 of them.
int
kind_count(uint8_t kind)
{
	return kind == RNH_MULTIRT ? 65534 : COUNT;
}

// Entries of next hop i of a kind: distinct mappings or member sets.
std::vector<uint8_t>
entries(int kind, int i)
{
	auto &m = members();
	std::vector<uint8_t> b;
	if (kind == RNH_INDEXED) {
		b.resize(4 * RNHIDXD_ENTRY_LEN);
		for (int s = 0; s < 4; s++) {
			uint8_t *p = b.data() + s * RNHIDXD_ENTRY_LEN;
			uint16_t len = RNHIDXD_ENTRY_LEN;
			uint32_t slot = uint32_t(s), member = m[size_t(i % 20)]->rnh_index;
			i /= 20;
			put(p, &len, 2);
			put(p + 8, &member, 4);
			put(p + 20, &slot, 4);
		}
	} else if (kind == RNH_SAMPLE || kind == RNH_UNILIST) {
		int idx[3];
		triple(i, idx);
		const int elen = kind == RNH_SAMPLE ? RNH_SAMPLE_ENTRY_LEN : RNHLIST_ENTRY_LEN;
		b.resize(3 * size_t(elen));
		for (int k = 0; k < 3; k++) {
			uint8_t *p = b.data() + k * elen;
			uint16_t len = uint16_t(elen);
			uint32_t member = m[size_t(idx[k])]->rnh_index;
			put(p, &len, 2);
			put(p + 8, &member, 4);
		}
	} else if (kind == RNH_FLOOD) {
		// Two single members.
		b.resize(2 * RNH_FLOOD_ENTRY_LEN);
		for (int k = 0; k < 2; k++) {
			uint8_t *p = b.data() + k * RNH_FLOOD_ENTRY_LEN;
			uint16_t len = RNH_FLOOD_ENTRY_LEN, group = uint16_t(k);
			uint32_t member = m[size_t((i + k) % 90)]->rnh_index;
			put(p, &len, 2);
			put(p + 8, &member, 4);
			put(p + 20, &group, 2);
		}
	} else if (kind == RNH_SERVICE) {
		// One member on the local unit, a name of its own.
		rnh_service_block sb = {};
		sb.sb_cookie = uint32_t(i);
		sb.sb_iflidx[0] = 1;
		sb.sb_count = 1;
		sb.sb_kind = 1;
		snprintf(sb.sb_name, sizeof(sb.sb_name), "svc-%d", i);
		b.resize(sizeof(sb));
		put(b.data(), &sb, sizeof(sb));
	} else if (kind == RNH_COMPOSITE) {
		// Function 1 over one member: {u16 type, u16 length, value}.
		const uint16_t head[2][2] = {{RNH_COMP_TLV_FUNC, 8}, {RNH_COMP_TLV_NHLIST, 12}};
		const uint32_t func = 1, count = 1, member = m[size_t(i % 90)]->rnh_index;
		b.resize(20);
		put(b.data(), head[0], 4);
		put(b.data() + 4, &func, 4);
		put(b.data() + 8, head[1], 4);
		put(b.data() + 12, &count, 4);
		put(b.data() + 16, &member, 4);
	} else if (kind == RNH_MULTIRT) {
		int idx[3];
		triple(i, idx);
		auto &u = mcast_units();
		b.resize(12);
		for (int k = 0; k < 3; k++)
			put(b.data() + 4 * k, &u[size_t(idx[k])], 4);
	} else if (kind == RNH_INDIRECT) {
		b.resize(2 * RNHLIST_ENTRY_LEN);
		for (int k = 0; k < 2; k++) {
			uint8_t *p = b.data() + k * RNHLIST_ENTRY_LEN;
			uint16_t len = RNHLIST_ENTRY_LEN;
			uint32_t member = m[size_t(k)]->rnh_index;
			put(p, &len, 2);
			put(p + 8, &member, 4);
		}
	}
	return b;
}

const uint8_t kinds[] = {RNH_UNICAST, RNH_INDEXED, RNH_INDIRECT, RNH_SAMPLE, RNH_FLOOD,
    RNH_UNILIST, RNH_RESOLVE, RNH_SERVICE, RNH_COMPOSITE, RNH_MULTIRT};

int
no_resolver(void *, rnh *, uint32_t, uint16_t, const uint8_t *, rt **)
{
	return 0;
}

// Resolve next hops as route requests make them, released the way the
// last route's reference releases them.
void
resolve_kind(benchmark::State &state)
{
	rtb *t = rt_table_find(2, 0);
	rtr_nhblock blk = {{32, 2, 0}, no_resolver, nullptr};
	std::vector<rnh *> made(COUNT);
	for (auto _ : state) {
		auto a = clk::now();
		for (int i = 0; i < COUNT; i++) {
			if (int e = rtr_nhrequest(t, 16, RNH_RESOLVE, 0, 2, &blk, &made[size_t(i)])) {
				static char why[64];
				snprintf(why, sizeof(why), "create %d failed: %d", i, e);
				state.SkipWithError(why);
				return;
			}
		}
		for (int i = 0; i < COUNT; i++) {
			rnh_ref(made[size_t(i)]);
			rnh_unref(made[size_t(i)]);
		}
		state.SetIterationTime(std::chrono::duration<double>(clk::now() - a).count());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * COUNT);
}

void
Kinds(benchmark::State &state)
{
	env();
	uint8_t kind = kinds[state.range(0)];
	if (kind == RNH_RESOLVE) {
		resolve_kind(state);
		return;
	}
	// Sample next hops need a device that carries sampled traffic.
	members()[0]->rnh_iff->iff_ifl->ifl_ifd->ifd_type = 1;
	const int count = kind_count(kind);
	std::vector<std::vector<uint8_t>> ents;
	for (int i = 0; i < count; i++)
		ents.push_back(entries(kind, i));
	std::vector<rnh *> made(static_cast<size_t>(count));
	for (auto _ : state) {
		auto a = clk::now();
		for (int i = 0; i < count; i++) {
			rnh_req rq = {};
			rq.rnh_req_op = 1;
			rq.af = kind == RNH_FLOOD ? AF_FLOOD : 2;
			rq.type = kind == RNH_MULTIRT ? RNH_INDIRECT : kind;
			rq.ifindex = 1;
			rq.adder = ADDER;
			rq.fwdtype = kind == RNH_MULTIRT ? RNH_MULTIRT : RNH_UNILIST;
			if (kind == RNH_FLOOD) {
				rq.subtype = 2;
				rq.table = FLOOD_TABLE;
			}
			rq.list = ents[size_t(i)].data();
			rq.listlen = uint16_t(ents[size_t(i)].size());
			rq.listkind = kind == RNH_SAMPLE || kind == RNH_INDIRECT ? RNH_UNILIST
			    : kind == RNH_FLOOD ? RNH_FLOOD_LISTKIND
			    : kind == RNH_SERVICE ? RNH_SERVICE_LISTKIND
			    : kind == RNH_MULTIRT ? 1 : kind;
			if (kind == RNH_COMPOSITE) {
				rq.list = nullptr;
				rq.listlen = 0;
				rq.listkind = 0;
				rq.options = ents[size_t(i)].data();
				rq.optlen = uint16_t(ents[size_t(i)].size());
				rq.include_composite = 1;
			}
			rq.result = &made[size_t(i)];
			if (int e = rnh_request(&rq, nullptr)) {
				static char why[64];
				snprintf(why, sizeof(why), "create %d failed: %d", i, e);
				state.SkipWithError(why);
				return;
			}
			if (kind == RNH_SAMPLE)
				rnh_ref(made[size_t(i)]);	// as a route would
		}
		for (int i = 0; i < count; i++) {
			rnh *nh = made[size_t(i)];
			if (kind == RNH_SAMPLE) {
				rnh_unref(nh);
				continue;
			}
			rnh_req rq = {};
			rq.rnh_req_op = 3;
			rq.af = kind == RNH_FLOOD ? AF_FLOOD : 2;
			rq.type = kind == RNH_MULTIRT ? RNH_INDIRECT : kind;
			rq.index = nh->rnh_index;
			rq.adder = ADDER;
			(void)rnh_request(&rq, nullptr);
		}
		state.SetIterationTime(std::chrono::duration<double>(clk::now() - a).count());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * count);
}

// The same number of records put into and taken out of an index map.
void
Reference(benchmark::State &state)
{
	const uint32_t count = uint32_t(kind_count(kinds[state.range(0)]));
	std::unordered_map<uint32_t, void *> map;
	for (auto _ : state) {
		auto a = clk::now();
		for (uint32_t i = 0; i < count; i++)
			map.emplace(i + 448, std::calloc(1, sizeof(rnh) + 64));
		for (uint32_t i = 0; i < count; i++) {
			auto it = map.find(i + 448);
			std::free(it->second);
			map.erase(it);
		}
		state.SetIterationTime(std::chrono::duration<double>(clk::now() - a).count());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2 * count);
}

} // namespace

// Sample, service and multicast records take the 512-byte size class: 10^5
// of one fill half the host machine's page region alone (10^5 service next
// hops hold some 70 MB), so each runs in a program of its own.
static void
kind_args(benchmark::internal::Benchmark *b)
{
#if defined(NEXTHOP_BENCH_SAMPLE)
	b->Arg(3);
#elif defined(NEXTHOP_BENCH_SERVICE)
	b->Arg(7);
#elif defined(NEXTHOP_BENCH_MCAST)
	b->Arg(9);
#else
	for (int k : {0, 1, 2, 4, 5, 6, 8})
		b->Arg(k);
#endif
}
BENCHMARK(Kinds)->Apply(kind_args)->UseManualTime()->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Reference)->Apply(kind_args)->UseManualTime()->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
