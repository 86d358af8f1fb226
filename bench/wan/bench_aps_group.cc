// The SONET APS group of a channel device, as every media-down and
// family-down of a root controller asks for it: from the channel up to its
// root, then through the groups in name order to the one naming the root.
// 127 groups are configured; the argument is the root's group's place in
// name order (1 first, 127 last). The reference finds the same group by
// the root's name in a std::map, argument for argument.
#include <cstdio>
#include <map>
#include <string>
#include <vector>
#include <benchmark/benchmark.h>

#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "netwan/if_aps_group.h"
#include "sys/systm.h"

using namespace kernel;

namespace {

struct world {
	std::vector<ifd> roots;
	std::map<std::string, apsg_info *> by_root;
	bool ok = true;
};

world &
groups()
{
	static world *w;
	if (w != nullptr)
		return *w;
	host_mbuf_boot();
	if_pfe_sonet_apsg_init();
	w = new world;
	w->roots.resize(IF_PFE_SONET_APS_GROUPS - 1);
	for (size_t i = 0; i < w->roots.size(); i++) {
		ifd &r = w->roots[i];
		::snprintf(r.ifd_name, sizeof(r.ifd_name), "coc12-%zu/%zu/0", i / 4, i % 4);
		r.ifd_type = 46;
		apsg_conf c{};
		::snprintf(c.ac_name, sizeof(c.ac_name), "g%03zu", i);
		c.ac_working = 1;
		c.ac_conf = 1;
		if (if_pfe_sonet_apsg_process_add(&r, &c) != 0)
			w->ok = false;
		w->by_root[r.ifd_name] = if_pfe_sonet_apsg_lookup(c.ac_name);
	}
	return *w;
}

// A channel below the root of the group at place n.
ifd
channel(world &w, int64_t n)
{
	ifd chan{};
	::snprintf(chan.ifd_name, sizeof(chan.ifd_name), "t3-x:%d", int(n));
	chan.ifd_level = 1;
	chan.ifd_controller = &w.roots[size_t(n - 1)];
	return chan;
}

void
Tree(benchmark::State &state)
{
	world &w = groups();
	if (!w.ok) {
		state.SkipWithError("group add refused");
		return;
	}
	ifd chan = channel(w, state.range(0));
	int working = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(if_pfe_sonet_apsg_lookup_by_ifd(&chan, &working));
}

void
Reference(benchmark::State &state)
{
	world &w = groups();
	if (!w.ok) {
		state.SkipWithError("group add refused");
		return;
	}
	ifd chan = channel(w, state.range(0));
	for (auto _ : state) {
		const ifd *r = &chan;
		while (r->ifd_level != 0 && r->ifd_controller != nullptr)
			r = r->ifd_controller;
		benchmark::DoNotOptimize(w.by_root.find(r->ifd_name)->second);
	}
}

} // namespace

BENCHMARK(Tree)->Arg(1)->Arg(16)->Arg(127);
BENCHMARK(Reference)->Arg(1)->Arg(16)->Arg(127);
BENCHMARK_MAIN();
