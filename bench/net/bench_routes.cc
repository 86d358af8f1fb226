// Route-table prefix trees against the liblookup radix tree in the same
// run: 10^6 IPv4 prefixes in a realistic length mix and 10^5 IPv6 ones;
// add, delete, exact find and longest-match lookup per second, and bytes
// per route (record plus the tree's own nodes).
#include <array>
#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <benchmark/benchmark.h>

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "sys/radix_tree.h"
#include "machine/host_sched.h"
#include "bench_size.h"

using namespace kernel;

namespace {

template <int N>
struct prefix {
	std::array<uint8_t, N> key;
	uint16_t len;
};

unsigned
v4_len(std::mt19937 &rng)
{
	unsigned r = rng() % 100;
	if (r < 60)
		return 24;
	if (r < 90)
		return 16 + rng() % 8;
	if (r < 95)
		return 8 + rng() % 8;
	return 25 + rng() % 8;
}

unsigned
v6_len(std::mt19937 &rng)
{
	unsigned r = rng() % 100;
	if (r < 50)
		return 48;
	if (r < 75)
		return 32 + rng() % 16;
	if (r < 95)
		return 56 + rng() % 9;
	return 65 + rng() % 64;
}

template <int N>
const std::vector<prefix<N>> &
prefixes()
{
	static std::vector<prefix<N>> v = [] {
		std::mt19937 rng(N);
		std::vector<prefix<N>> out;
		size_t want = size_t(bench_size(N == 4 ? 1000000 : 100000));
		out.reserve(want);
		// Distinct prefixes: dedup by (len, masked key) with a set of u64
		// fingerprints; collisions only drop a prefix.
		std::vector<uint64_t> fp;
		fp.reserve(want * 2);
		while (out.size() < want + want / 8) {
			prefix<N> p{};
			p.len = uint16_t(N == 4 ? v4_len(rng) : v6_len(rng));
			for (auto &b : p.key)
				b = uint8_t(rng());
			if (N == 16) {
				p.key[0] = 0x20;	// global unicast
				p.key[1] = uint8_t(p.key[1] & 0x0f);
			}
			for (unsigned i = 0; i < unsigned(N); i++) {
				if (i * 8 >= p.len)
					p.key[i] = 0;
				else if (i * 8 + 8 > p.len)
					p.key[i] = uint8_t(p.key[i] & (0xff00 >> (p.len - i * 8)));
			}
			uint64_t h = p.len;
			for (auto b : p.key)
				h = h * 1099511628211ull ^ b;
			fp.push_back(h);
			out.push_back(p);
		}
		// Drop duplicates (same fingerprint) keeping the first.
		std::vector<size_t> idx(out.size());
		for (size_t i = 0; i < idx.size(); i++)
			idx[i] = i;
		std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
			return fp[a] != fp[b] ? fp[a] < fp[b] : a < b;
		});
		std::vector<bool> drop(out.size());
		for (size_t i = 1; i < idx.size(); i++)
			if (fp[idx[i]] == fp[idx[i - 1]])
				drop[idx[i]] = true;
		std::vector<prefix<N>> uniq;
		for (size_t i = 0; i < out.size() && uniq.size() < want; i++)
			if (!drop[i])
				uniq.push_back(out[i]);
		return uniq;
	}();
	return v;
}

// Lookup keys: addresses inside random stored prefixes.
template <int N>
const std::vector<std::array<uint8_t, N>> &
lookup_keys()
{
	static std::vector<std::array<uint8_t, N>> v = [] {
		const auto &p = prefixes<N>();
		std::mt19937 rng(99);
		std::vector<std::array<uint8_t, N>> out(1 << 16);
		for (auto &k : out) {
			k = p[rng() % p.size()].key;
			k[N - 1] = uint8_t(k[N - 1] | (rng() & 0xff));
		}
		return out;
	}();
	return v;
}

void
env()
{
	static bool done = [] {
		host_kernel_init();
		ifinit(nullptr);
		in_rtable_init(nullptr);
		ip_rtable_init();
		return true;
	}();
	(void)done;
}

// Route records are placed as kernel malloc places them: each in the
// size bucket kernel malloc would serve it from, packed into page-sized
// slabs of that bucket, so a record lies across cache lines as it would in
// the kernel. The memory comes from the host (the kernel arena of a host
// process is smaller than 10^6 routes); the tree allocates its own nodes
// from kernel malloc as in the kernel.
struct route_slabs {
	static constexpr size_t page = 4096;
	static constexpr size_t chunk_pages = 256;
	std::vector<void *> chunks;	// whole runs of pages, as the kernel map gives them
	size_t chunk_used = chunk_pages;
	std::vector<rt *> routes;
	route_slabs() = default;
	route_slabs(const route_slabs &) = delete;
	route_slabs &operator=(const route_slabs &) = delete;
	~route_slabs()
	{
		for (void *c : chunks)
			std::free(c);
	}
	uint8_t *
	new_page()
	{
		if (chunk_used == chunk_pages) {
			chunks.push_back(std::aligned_alloc(page, page * chunk_pages));
			chunk_used = 0;
		}
		return static_cast<uint8_t *>(chunks.back()) + page * chunk_used++;
	}
};

template <int N>
void
make_routes(rnh *nh, route_slabs &out)
{
	constexpr size_t page = route_slabs::page;
	const auto &p = prefixes<N>();
	// Per bucket size: the page being filled and the next free offset.
	struct open_slab {
		size_t bucket;
		uint8_t *page;
		size_t used;
	};
	std::vector<open_slab> open;
	out.routes.resize(p.size());
	for (size_t i = 0; i < p.size(); i++) {
		size_t size = offsetof(rt, rt_key) + 4 * rt_key_words(p[i].len);
		size_t bucket = malloc_size_in_bucket(size);
		open_slab *o = nullptr;
		for (auto &x : open)
			if (x.bucket == bucket)
				o = &x;
		if (o == nullptr) {
			open.push_back({bucket, nullptr, page});
			o = &open.back();
		}
		if (o->used + bucket > page) {
			o->page = out.new_page();
			o->used = 0;
		}
		auto *r = reinterpret_cast<rt *>(o->page + o->used);
		o->used += bucket;
		memset(r, 0, size);
		memcpy(r->rt_key, p[i].key.data(), (p[i].len + 7) / 8);
		r->rt_plen = p[i].len;
		r->rt_type = RT_DAEMON;
		r->rt_nh = nh;
		out.routes[i] = r;
	}
}

template <int N>
rtb *
table()
{
	static rtb *t = [] {
		env();
		rtb_request rq = {};
		rq.index = RTB_INDEX_ANY;
		rq.af = N == 4 ? AF_INET_RT : AF_INET6_RT;
		rq.keyoff = N == 4 ? 4 : 0;	// IPv6 tables are of key type 0
		rq.defrt_nhtype = RNH_REJECT;
		rq.name = N == 4 ? "bench4" : "bench6";
		rq.namelen = 7;
		rtb *x = nullptr;
		if (int e = rt_table_request(1, &rq, &x, nullptr))
			fprintf(stderr, "route bench: table %s refused: %d\n", rq.name, e);
		return x;
	}();
	return t;
}

using clk = std::chrono::steady_clock;

// mode 0 add, 1 delete, 2 exact find, 3 longest match; 4 longest match
// in table 0, which carries the first-byte cache.
template <int N>
void
RouteTree(benchmark::State &state)
{
	int mode = int(state.range(0));
	rtb *t = table<N>();
	if (mode == 4) {
		t = rt_table_find(N == 4 ? AF_INET_RT : AF_INET6_RT, 0);
		mode = 3;
	}
	if (t == nullptr) {
		state.SkipWithError("no route table to measure");
		return;
	}
	const auto &p = prefixes<N>();
	route_slabs slabs;
	make_routes<N>(t->rtb_nh_discard, slabs);
	const auto &routes = slabs.routes;
	auto fill = [&] {
		for (rt *r : routes)
			(void)t->rtb_ops->rn_add(t, r);
	};
	auto drain = [&] {
		for (rt *r : routes)
			t->rtb_ops->rn_delete(t, r);
	};
	double bytes = 0;
	if (mode <= 1) {
		for (auto _ : state) {
			auto a = clk::now();
			fill();
			auto b = clk::now();
			bytes = (double(t->rtb_branches) * RN_BRANCH_SIZE + double(t->rtb_rtnodes) *
			    RN_ROUTE_SIZE) / double(routes.size());
			drain();
			auto c = clk::now();
			state.SetIterationTime(std::chrono::duration<double>(mode == 0 ? b - a : c - b)
			    .count());
		}
		state.SetItemsProcessed(int64_t(state.iterations() * routes.size()));
	} else {
		fill();
		bytes = (double(t->rtb_branches) * RN_BRANCH_SIZE + double(t->rtb_rtnodes) *
		    RN_ROUTE_SIZE) / double(routes.size());
		const auto &lk = lookup_keys<N>();
		size_t i = 0;
		for (auto _ : state) {
			if (mode == 2) {
				const auto &x = p[i % p.size()];
				benchmark::DoNotOptimize(t->rtb_ops->rn_find(t, x.len, x.key.data(), 0, 0,
				    0, 0));
				i += 7919;
			} else {
				benchmark::DoNotOptimize(t->rtb_ops->rn_lookup(t, lk[i & 0xffff].data()));
				i++;
			}
		}
		state.SetItemsProcessed(int64_t(state.iterations()));
		drain();
	}
	// The route record as a route needs it (header and key words) plus nodes.
	state.counters["tree_bytes_per_route"] = bytes;
	state.counters["bytes_per_route"] = bytes + double(offsetof(rt, rt_key) +
	    4 * rt_key_words(N == 4 ? 24 : 48));
	state.counters["routes"] = double(p.size());
}

template <int N>
struct rad_rec {
	radix_node node;
	std::array<uint8_t, N> key;
};

template <int N>
void
LibRadix(benchmark::State &state)
{
	int mode = int(state.range(0));
	const auto &p = prefixes<N>();
	std::vector<rad_rec<N>> recs(p.size());
	rroot root;
	radix_init_root(&root, false, 0);
	auto fill = [&] {
		for (size_t i = 0; i < p.size(); i++) {
			recs[i].key = p[i].key;
			radix_node_init(&recs[i].node, p[i].len, 0);
			(void)radix_add(&root, &recs[i].node);
		}
	};
	auto drain = [&] {
		for (auto &r : recs)
			radix_delete(&root, &r.node);
	};
	double bytes = 0;
	auto nodes = [&] {
		return (double(root.rr_internals) * sizeof(rinternal) + double(root.rr_attached) *
		    (sizeof(rinternal_attach) - sizeof(rinternal))) / double(p.size());
	};
	if (mode <= 1) {
		for (auto _ : state) {
			auto a = clk::now();
			fill();
			auto b = clk::now();
			bytes = nodes();
			drain();
			auto c = clk::now();
			state.SetIterationTime(std::chrono::duration<double>(mode == 0 ? b - a : c - b)
			    .count());
		}
		state.SetItemsProcessed(int64_t(state.iterations() * p.size()));
	} else {
		fill();
		bytes = nodes();
		const auto &lk = lookup_keys<N>();
		size_t i = 0;
		for (auto _ : state) {
			if (mode == 2) {
				const auto &x = p[i % p.size()];
				benchmark::DoNotOptimize(radix_get(&root, x.len, x.key.data()));
				i += 7919;
			} else {
				benchmark::DoNotOptimize(radix_lookup(&root, lk[i & 0xffff].data()));
				i++;
			}
		}
		state.SetItemsProcessed(int64_t(state.iterations()));
		drain();
	}
	state.counters["tree_bytes_per_route"] = bytes;
	state.counters["bytes_per_route"] = bytes + double(sizeof(rad_rec<N>));
	state.counters["routes"] = double(p.size());
}

// The whole route request path of an add and a delete (the next hop, the
// checks at the prefix, the record, the tree, reports and the family hook)
// for the first 10^5 prefixes, as many records as the kernel arena of a
// host process holds. Discard next hops, so the figure is the path's own
// cost. Each iteration also adds and deletes the same prefixes in the
// liblookup tree, the same-run reference (ref_items_per_second).
template <int N>
void
RouteRequest(benchmark::State &state)
{
	int mode = int(state.range(0));
	rtb *t = table<N>();
	if (t == nullptr) {
		state.SkipWithError("no route table to measure");
		return;
	}
	const auto &all = prefixes<N>();
	size_t n = all.size() < 100000 ? all.size() : 100000;
	auto request = [&](int op, size_t i) {
		rt_req rq = {};
		rq.plen = all[i].len;
		rq.prefix = all[i].key.data();
		rq.type = RT_DAEMON;
		rq.nhtype = RNH_DISCARD;
		return rt_request(nullptr, t, op, &rq, nullptr, nullptr, 0, 0, nullptr);
	};
	std::vector<rad_rec<N>> recs(n);
	rroot root;
	radix_init_root(&root, false, 0);
	double ref = 0;
	for (auto _ : state) {
		auto a = clk::now();
		for (size_t i = 0; i < n; i++)
			if (request(1, i) != 0)
				state.SkipWithError("add refused");
		auto b = clk::now();
		for (size_t i = 0; i < n; i++)
			if (request(3, i) != 0)
				state.SkipWithError("delete refused");
		auto c = clk::now();
		for (size_t i = 0; i < n; i++) {
			recs[i].key = all[i].key;
			radix_node_init(&recs[i].node, all[i].len, 0);
			(void)radix_add(&root, &recs[i].node);
		}
		auto d = clk::now();
		for (auto &r : recs)
			radix_delete(&root, &r.node);
		auto e = clk::now();
		state.SetIterationTime(std::chrono::duration<double>(mode == 0 ? b - a : c - b)
		    .count());
		ref += std::chrono::duration<double>(mode == 0 ? d - c : e - d).count();
	}
	state.SetItemsProcessed(int64_t(state.iterations() * n));
	state.counters["ref_items_per_second"] = double(state.iterations() * n) / ref;
	state.counters["routes"] = double(n);
}

} // namespace

BENCHMARK_TEMPLATE(RouteTree, 4)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(LibRadix, 4)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RouteTree, 4)->Arg(2)->Arg(3)->Arg(4);
BENCHMARK_TEMPLATE(LibRadix, 4)->Arg(2)->Arg(3);
BENCHMARK_TEMPLATE(RouteRequest, 4)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RouteTree, 16)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(LibRadix, 16)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RouteRequest, 16)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(RouteTree, 16)->Arg(2)->Arg(3)->Arg(4);
BENCHMARK_TEMPLATE(LibRadix, 16)->Arg(2)->Arg(3);

BENCHMARK_MAIN();
