// Ethernet input on a port with VLAN units: a tagged frame found its unit
// by the VLAN-id tree and handed to its protocol input, with 1 to 4000
// VLAN units configured, against the same frames looked up in a std::map
// of the same units and freed (Reference), argument for argument.
#include <cstring>
#include <map>
#include <memory>
#include <vector>
#include <benchmark/benchmark.h>

#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_var.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

constexpr uint16_t TYPE_PROBE = 0x88B5;
const uint8_t MAC[6] = {0x00, 0x05, 0x85, 0, 0, 1};
uint8_t frame[64];
int delivered;

int
take(ifl *, mbuf *m, int)
{
	delivered++;
	m_freem(m);
	return 0;
}
const ether_input_reg probe = {TYPE_PROBE, 0, 0, take, 0};

mbuf *
packet()
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	memcpy(m->data, frame, sizeof(frame));
	m->len = sizeof(frame);
	m_pkthdr(m).len = sizeof(frame);
	return m;
}

void
boot()
{
	static bool up = [] {
		host_kernel_init();
		host_mbuf_boot();
		ifinit(nullptr);
		(void)ether_register_input(&probe);
		memcpy(frame, MAC, 6);
		frame[12] = 0x81;
		frame[16] = TYPE_PROBE >> 8;
		frame[17] = TYPE_PROBE & 0xff;
		return true;
	}();
	(void)up;
}

// The VLAN the frames carry: the last unit made.
uint16_t
target(int units)
{
	return uint16_t(units);
}

void
VlanInput(benchmark::State &state)
{
	boot();
	const int n = int(state.range(0));
	ifd d = {};
	strcpy(d.ifd_name, "ge-0/0/0");
	if (ether_ifattach(&d, MAC, nullptr) != 0) {
		state.SkipWithError("attach");
		return;
	}
	ether_of(&d)->ed_hdrlen = 18;
	std::vector<std::unique_ptr<ifl>> units;
	for (int v = 1; v <= n; v++) {
		units.push_back(std::make_unique<ifl>());
		ifl *l = units.back().get();
		*l = ifl{};
		l->ifl_unit = uint32_t(v);
		l->ifl_encaps = 14;
		std::vector<uint8_t> rec(ETHER_VLAN_CFG_MINLEN, 0);
		rec[0] = uint8_t(rec.size());
		be16_put(rec.data() + 12, uint16_t(v));
		be16_put(rec.data() + 14, 4095);
		be16_put(rec.data() + 22, 0x8100);
		be16_put(rec.data() + 26, 1);
		// The tree alone finds tagged frames' units; they need no index.
		l->ifl_ifd = &d;
		l->ifl_index = uint32_t(v);
		if (ether_vid_add(l, rec.data(), nullptr) != 0) {
			state.SkipWithError("unit");
			return;
		}
	}
	be16_put(frame + 14, target(n));
	delivered = 0;
	for (auto _ : state)
		(void)ether_input(&d, packet());
	if (delivered != int(state.iterations()))
		state.SkipWithError("a frame missed its unit");
	state.SetItemsProcessed(int64_t(state.iterations()));
	for (auto &u : units) {
		ether_vlan_part key;
		memcpy(&key, u->ifl_vlan_cfg + ETHER_VLAN_PART_OFF, sizeof(key));
		(void)ether_vid_delete(u.get(), &key);
	}
	ifd_detach(&d);
	ether_ifdetach(&d);
}

void
Reference(benchmark::State &state)
{
	boot();
	const int n = int(state.range(0));
	std::map<uint16_t, int> units;
	for (int v = 1; v <= n; v++)
		units[uint16_t(v)] = v;
	be16_put(frame + 14, target(n));
	int found = 0;
	for (auto _ : state) {
		mbuf *m = packet();
		auto *p = reinterpret_cast<const uint8_t *>(m->data);
		auto it = units.find(uint16_t((p[14] << 8 | p[15]) & 0xfff));
		found += it != units.end();
		m_freem(m);
	}
	benchmark::DoNotOptimize(found);
	state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

BENCHMARK(VlanInput)->Arg(1)->Arg(100)->Arg(4000);
BENCHMARK(Reference)->Arg(1)->Arg(100)->Arg(4000);
BENCHMARK_MAIN();
