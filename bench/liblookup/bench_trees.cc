// Patricia and radix trees against std::map over the same 10^6 keys:
// insert, exact lookup and longest-match lookup, with bytes per entry.
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>
#include <benchmark/benchmark.h>

#include "sys/patricia.h"
#include "sys/radix_tree.h"
#include "machine/early_alloc.h"
#include "bench_size.h"

using namespace kernel;

namespace {

const int KEYS = bench_size(1000000);

template <int N>
struct pat_rec {
	patnode node;
	std::array<uint8_t, N> key;
};

template <int N>
struct rad_rec {
	radix_node node;
	std::array<uint8_t, N> key;
};

template <int N>
const std::vector<std::array<uint8_t, N>> &
keys()
{
	static std::vector<std::array<uint8_t, N>> k = [] {
		std::mt19937 rng(1);
		std::vector<std::array<uint8_t, N>> v(KEYS);
		for (auto &a : v)
			for (auto &b : a)
				b = rng();
		return v;
	}();
	return k;
}

template <int N>
void
Patricia(benchmark::State &state)
{
	const auto &k = keys<N>();
	int mode = state.range(0);	// 0 insert, 1 exact, 2 longest (name) match
	std::vector<pat_rec<N>> recs(KEYS);
	patroot root;
	auto build = [&] {
		patricia_root_init(&root, false, N, 0);
		for (int i = 0; i < KEYS; i++) {
			recs[i].key = k[i];
			patricia_node_init_length(&recs[i].node, 0);
			(void)patricia_add(&root, &recs[i].node);
		}
	};
	if (mode == 0) {
		for (auto _ : state)
			build();
		state.SetItemsProcessed(state.iterations() * KEYS);
	} else {
		build();
		int i = 0;
		for (auto _ : state) {
			const uint8_t *key = k[i].data();
			benchmark::DoNotOptimize(mode == 1 ? patricia_get(&root, N, key) :
			    patricia_subtree_match(&root, N * 8 - 8, key));
			i = (i + 7919) % KEYS;
		}
		state.SetItemsProcessed(state.iterations());
	}
	state.counters["bytes_per_entry"] = sizeof(pat_rec<N>);
}

template <int N>
void
Radix(benchmark::State &state)
{
	const auto &k = keys<N>();
	int mode = state.range(0);
	std::vector<rad_rec<N>> recs(KEYS);
	rroot root;
	auto build = [&] {
		radix_init_root(&root, false, 0);
		for (int i = 0; i < KEYS; i++) {
			recs[i].key = k[i];
			radix_node_init(&recs[i].node, N * 8, 0);
			(void)radix_add(&root, &recs[i].node);
		}
	};
	auto teardown = [&] {
		for (int i = 0; i < KEYS; i++)
			radix_delete(&root, &recs[i].node);
	};
	uint32_t internals = 0;
	if (mode == 0) {
		for (auto _ : state) {
			build();
			state.PauseTiming();
			internals = root.rr_internals;
			teardown();
			state.ResumeTiming();
		}
		state.SetItemsProcessed(state.iterations() * KEYS);
	} else {
		build();
		internals = root.rr_internals;
		int i = 0;
		for (auto _ : state) {
			const uint8_t *key = k[i].data();
			benchmark::DoNotOptimize(mode == 1 ? radix_get(&root, N * 8, key) :
			    radix_lookup(&root, key));
			i = (i + 7919) % KEYS;
		}
		state.SetItemsProcessed(state.iterations());
	}
	// Each prefix brings about one internal node of the plain form.
	state.counters["bytes_per_entry"] = sizeof(rad_rec<N>) +
	    double(internals) * sizeof(rinternal) / KEYS;
	if (mode != 0)
		teardown();
}

template <int N>
void
StdMap(benchmark::State &state)
{
	const auto &k = keys<N>();
	int mode = state.range(0);
	std::map<std::array<uint8_t, N>, int> m;
	if (mode == 0) {
		for (auto _ : state) {
			m.clear();
			for (int i = 0; i < KEYS; i++)
				m.emplace(k[i], i);
		}
		state.SetItemsProcessed(state.iterations() * KEYS);
	} else {
		for (int i = 0; i < KEYS; i++)
			m.emplace(k[i], i);
		int i = 0;
		for (auto _ : state) {
			// Longest match in an ordered map: the entry at or below the key.
			if (mode == 1)
				benchmark::DoNotOptimize(m.find(k[i]));
			else
				benchmark::DoNotOptimize(m.upper_bound(k[i]));
			i = (i + 7919) % KEYS;
		}
		state.SetItemsProcessed(state.iterations());
	}
	// libstdc++ red-black node: four words of links and colour, then the pair.
	state.counters["bytes_per_entry"] = 16 + sizeof(std::pair<const std::array<uint8_t, N>, int>);
}

#define ARGS ->ArgName("op")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kNanosecond)
BENCHMARK(Patricia<4>) ARGS;
BENCHMARK(Radix<4>) ARGS;
BENCHMARK(StdMap<4>) ARGS;
BENCHMARK(Patricia<16>) ARGS;
BENCHMARK(Radix<16>) ARGS;
BENCHMARK(StdMap<16>) ARGS;

} // namespace

BENCHMARK_MAIN();
