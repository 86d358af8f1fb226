// Fuzz target for TTP frames an engine punts to a unit of an Ethernet
// port: TTP input takes the TNP packet, finds the unit the TTP header
// names and hands the frame to the port's Ethernet input, which frames it
// by the unit (its VLAN tags, its encapsulation) or by the header length
// the VPLS service gives a unit of a VPLS table. Two ports: untagged (its
// units plain, cross-connected, translated and of a VPLS instance, whose
// frames the layer-2 services take), and with VLAN units of one and two
// tags. The first byte picks: bits 0-1 the
// unit a TTP header with unit 0 names, bit 2 the port, bits 3-5 what the
// VPLS header-length hook answers (no hook, -1, 0, 14, 18, 22, 100, 3).
// The rest is the TNP packet (its header, the TTP header, the frame), from
// the engine that holds both ports at TNP address 3.
// Every frame must end exactly once (delivered, taken by a layer-2
// service, or dropped), no input may be handed a header longer than the
// frame, and no mbuf may be left behind.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_var.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "nettnp/tnp.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"
#include "ttp_engine.h"

using namespace kernel;

namespace {

// The TNP source of the engine that holds both ports (FPC 0).
constexpr uint32_t ENGINE_TNP = 3;
const uint8_t own_mac[6] = {0x52, 0x54, 0x00, 0xab, 0xcd, 0x02};
struct port {
	ifd dev;
	ifl units[4];
	std::vector<uint8_t> cfgs[4];
};
port ports[2];
vlx_kernel_caps caps;
int ended;	// frames delivered or taken by a service
int vpls_answer;

int
deliver(ifl *, mbuf *m, int hdrlen)
{
	if (hdrlen < 0 || hdrlen > m_pkthdr(m).len)
		abort();	// a header longer than the frame was handed on
	ended++;
	m_freem(m);
	return 0;
}
const ether_input_reg ip_in = {0x0800, 0, ETHER_IN_STRIP, deliver, 0};
const ether_input_reg probe_in = {0x88B5, 0, 0, deliver, 0};

int
service_take(ifl *, mbuf *m)
{
	ended++;
	m_freem(m);
	return 0;
}

int
vpls_take(ifl *, mbuf **m, int)
{
	ended++;
	m_freem(*m);
	*m = nullptr;
	return 0;
}

int
vpls_hdrlen(const ifl *)
{
	return vpls_answer;
}

const ether_service_hooks services = {service_take, service_take, vpls_take, vpls_hdrlen};

void
vlan(port &p, int i, uint16_t outer, uint16_t inner, uint16_t tags)
{
	std::vector<uint8_t> &r = p.cfgs[i];
	r.assign(ETHER_VLAN_CFG_MINLEN, 0);
	r[0] = uint8_t(r.size());
	uint8_t *v = r.data() + ETHER_VLAN_PART_OFF;
	be16_put(v + 0, outer);
	be16_put(v + 2, inner);
	be16_put(v + 10, 0x8100);
	be16_put(v + 12, 0x8100);
	be16_put(v + 14, tags);
	if (ether_vid_add(&p.units[i], r.data(), nullptr) != 0)
		abort();
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	sysctl_register_all(nullptr);
	ifinit(nullptr);
	const char *names[2] = {"ge-0/0/4", "ge-0/0/5"};
	for (int k = 0; k < 2; k++) {
		port &p = ports[k];
		strcpy(p.dev.ifd_name, names[k]);
		p.dev.ifd_fpc = 0;
		if (ether_ifattach(&p.dev, own_mac, nullptr) != 0)
			abort();
		ether_of(&p.dev)->ed_hdrlen = k == 0 ? 14 : 22;
		const uint32_t units[4] = {0, 10, 20, 30};
		// The untagged port's units: plain, and the cross-connect,
		// translational cross-connect and VPLS encapsulations.
		const uint8_t encaps[4] = {14, 27, 45, 49};
		for (int i = 0; i < 4; i++) {
			p.units[i].ifl_unit = units[i];
			p.units[i].ifl_encaps = k == 0 ? encaps[i] : 14;
			if (ifl_attach(&p.dev, &p.units[i], 0) != 0)
				abort();
		}
	}
	vlan(ports[1], 1, 10, 4095, 1);
	vlan(ports[1], 2, 20, 200, 2);
	if (ether_register_input(&ip_in) != 0 || ether_register_input(&probe_in) != 0)
		abort();
	caps.ttp_owner = 1;
	caps.is_master = 1;
	vlx_cap_p = &caps;
	ttp_fuzz_engine(ENGINE_TNP, 0);
}

} // namespace

FUZZ_TARGET(boot, 2, 0xffff)
{
	const uint8_t pick = data[0];
	port &p = ports[(pick >> 2) & 1];
	static constexpr int answers[8] = {0, -1, 0, 14, 18, 22, 100, 3};
	const int a = (pick >> 3) & 7;
	ether_services = a == 0 ? nullptr : &services;
	vpls_answer = answers[a];
	std::vector<uint8_t> copy(data + 1, data + size);
	int tnphl = tnp_hdrlen_of(copy[0]);
	if (copy.size() >= size_t(tnphl) + 8 && be32_get(copy.data() + tnphl + 4) == 0)
		be32_put(copy.data() + tnphl + 4, p.units[pick & 3].ifl_index);
	const u_int mbufs = mbstat.m_mbufs;
	mbuf *m = m_devget(reinterpret_cast<const char *>(copy.data()), int(copy.size()), 0, 0,
	    nullptr);
	if (m == nullptr)
		return;
	const int before = ended;
	const uint64_t not_peer = if_pfe_ttp_stats[TTPS_IN_NOT_PEER];
	const bool from_engine = copy.size() >= size_t(tnphl) &&
	    (tnphl == 16 ? be32_get(copy.data() + 12) : copy[7]) == ENGINE_TNP;
	if_pfe_ttp_input(m);
	if (ended - before > 1)
		abort();	// one frame ended twice
	if (from_engine && if_pfe_ttp_stats[TTPS_IN_NOT_PEER] != not_peer)
		abort();	// the engine refused: the frames no longer reach the ports
	ether_services = nullptr;
	if (mbstat.m_mbufs != mbufs)
		abort();	// a frame neither ended nor freed
}
