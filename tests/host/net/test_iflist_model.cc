// A model check of the interface-list tree against a plain map of member
// sets, in its own process beside the next-hop kinds.

#include <algorithm>
#include <map>
#include <random>

#include "net_fixture.h"
#include "net/if_list.h"
#include "sys/errno.h"

namespace nettest {
namespace {

int
find(std::vector<uint32_t> v, iflist **out)
{
	return iflt_find_idl(v.data(), int(v.size()), IFLT_NH, out, 0);
}

// Random sets against a map: every find returns the one list of its set,
// and frees in random order keep the rest findable.
TEST(IfList, ModelCheck)
{
	std::mt19937 rng(25);
	std::map<std::vector<uint32_t>, iflist *> model;
	std::vector<iflist *> held;
	// Members are the units of one device with many units.
	ifd dev = {};
	strcpy(dev.ifd_name, "tlm0");
	ASSERT_EQ(ifd_attach(&dev), 0);
	static ifl many[64];
	for (uint32_t u = 0; u < 64; u++) {
		many[u] = {};
		many[u].ifl_unit = u;
		ASSERT_EQ(ifl_attach(&dev, &many[u], 0), 0);
	}
	for (int round = 0; round < 2000; round++) {
		int n = 1 + int(rng() % 32);
		std::vector<uint32_t> v;
		while (int(v.size()) < n) {
			uint32_t x = many[rng() % 64].ifl_index;
			if (std::find(v.begin(), v.end(), x) == v.end())
				v.push_back(x);
		}
		if (rng() % 3 == 0 && !held.empty()) {
			size_t k = rng() % held.size();
			iflist *l = held[k];
			std::vector<uint32_t> key(l->ifle_members, l->ifle_members + l->ifle_count);
			held.erase(held.begin() + long(k));
			if (l->ifle_refcnt == 1)
				model.erase(key);
			iflt_free(l, IFLT_NH);
			// Every so often, every set left is still found as its list.
			if (round % 16 == 0)
				for (auto &[set, kept] : model) {
					iflist *again;
					ASSERT_EQ(find(set, &again), 0);
					ASSERT_EQ(again, kept) << "round " << round;
					iflt_free(again, IFLT_NH);
				}
			continue;
		}
		iflist *l;
		ASSERT_EQ(find(v, &l), 0);
		std::sort(v.begin(), v.end());
		auto it = model.find(v);
		if (it != model.end())
			ASSERT_EQ(it->second, l) << "round " << round;
		else
			model[v] = l;
		held.push_back(l);
		ASSERT_EQ(std::vector<uint32_t>(l->ifle_members, l->ifle_members + l->ifle_count), v);
	}
	for (auto &[key, l] : model) {
		iflist *again;
		ASSERT_EQ(find(key, &again), 0);
		EXPECT_EQ(again, l);
		iflt_free(again, IFLT_NH);
	}
	for (iflist *l : held)
		iflt_free(l, IFLT_NH);
	EXPECT_EQ(iflt[IFLT_NH].root, nullptr);
	for (auto &u : many)
		ifl_detach(&u);
	ifd_detach(&dev);
}

} // namespace
} // namespace nettest
