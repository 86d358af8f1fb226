// Fuzz target for the frames a translational cross-connect unit receives:
// the first byte chooses the unit's tagging (none, one tag, two tags),
// whether the neighbour's address is fixed and its MAC already known, and
// where the frame is split between two buffers; the rest is the frame.
// Every buffer must come back, a frame sent must be a whole ARP reply to
// the local address's requester, and a family whose MAC is known must not
// wait on the retry list.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include "inet_fuzz_boot.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_oam.h"
#include "net/ether/if_ether_vlan.h"
#include "net/netisr.h"
#include "netccc/tcc_ether.h"
#include "sys/endian.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

ifd Dev;
ifl Unit;
iff *Fam;
std::vector<std::vector<uint8_t>> Sent;
uint8_t VlanCfg[ETHER_VLAN_CFG_MINLEN];
constexpr uint32_t LOCAL = 0x0a010001, REMOTE = 0x0a010002;
constexpr uint8_t PEER[6] = {0x02, 0, 0, 0, 0, 0x99};

int
capture(ifd *, mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	Sent.push_back(b);
	m_freem(m);
	return 0;
}

void
build()
{
	boot();
	ethoam_init();	// the OAM input's queue
	std::strcpy(Dev.ifd_name, "ge-0/2/0");
	if (ether_ifattach(&Dev, our_mac, our_mac) != 0)
		fault("no device");
	Dev.ifd_m.output = capture;
	if (ifl_attach(&Dev, &Unit, 0) != 0)
		fault("no unit");
	Unit.ifl_encaps = 45;
	Unit.ifl_mtu = 1500;
	static uint8_t block[CCC_ADDR_BLOCK] = {CCC_ADDR_BLOCK};
	be32_put(block + 16, LOCAL);
	iff_config_req rq = {};
	rq.af = AF_TCC_RT;
	rq.lladdr = block;
	rq.lladdr_len = sizeof(block);
	if (tcc_ether_iffconfig(&Unit, nullptr, 1, &rq, &Fam, nullptr) != 0)
		fault("no family");
	Unit.ifl_families = Fam;
	VlanCfg[0] = sizeof(VlanCfg);
	auto *v = reinterpret_cast<ether_vlan_part *>(VlanCfg + ETHER_VLAN_PART_OFF);
	be16_put(v->ev_outer, 100);
	be16_put(v->ev_inner, 200);
	be16_put(v->ev_outer_tpid, 0x8100);
	be16_put(v->ev_inner_tpid, 0x8100);
}

void
setup(uint8_t mode)
{
	tcc_ether_iff *t = tcc_of(Fam);
	auto *v = reinterpret_cast<ether_vlan_part *>(VlanCfg + ETHER_VLAN_PART_OFF);
	const int tags = (mode & 0x3) % 3;
	be16_put(v->ev_tags, uint16_t(tags));
	Unit.ifl_vlan_cfg = tags != 0 ? VlanCfg : nullptr;
	t->tcc_remote = (mode & 0x4) ? REMOTE : 0;
	if (mode & 0x8) {
		std::memcpy(t->tcc_remote_mac, PEER, 6);
		t->tcc_mac_known = 1;
		tcc_ether_arp_untimeout(Fam);
	} else {
		std::memset(t->tcc_remote_mac, 0, 6);
		t->tcc_mac_known = 0;
		tcc_ether_arp_set_timeout(Fam);
	}
}

void
check(const uint8_t *frame, size_t size)
{
	tcc_ether_iff *t = tcc_of(Fam);
	if (t->tcc_mac_known && t->tcc_prevp != nullptr)
		fault("a known MAC still waits on the retry list");
	if (Sent.size() > 1)
		fault("one frame gave more than one answer");
	if (Sent.empty())
		return;
	const std::vector<uint8_t> &r = Sent[0];
	const size_t hl = Unit.ifl_vlan_cfg != nullptr ? 18 : 14;
	if (r.size() != hl + TCC_ARP_LEN)
		fault("an answer that is not one ARP body");
	if (size < 12 || std::memcmp(r.data(), frame + 6, 6) != 0)
		fault("an answer to someone who did not ask");
	if (be16_get(&r[hl - 2]) != 0x0806 || be16_get(&r[hl + 6]) != 2 ||
	    be32_get(&r[hl + 14]) != LOCAL)
		fault("an answer that is not a reply for the local address");
	if (std::memcmp(&r[hl + 8], our_mac, 6) != 0)
		fault("an answer not from the device's address");
}

} // namespace

FUZZ_TARGET(build, 1, 1 + MHLEN + MLEN)
{
	setup(data[0]);
	const uint8_t *frame = data + 1;
	const size_t n = size - 1;
	const size_t cut = (data[0] >> 4) == 0 ? n : size_t(data[0] >> 4) * 4;
	const u_int mbufs = mbstat.m_mbufs;
	mbuf *m = fuzz_packet(frame, n, cut);
	if (m == nullptr)
		return;
	Sent.clear();
	(void)tcc_ether_input(&Unit, m);
	// A link OAM frame waits on the OAM input's queue: that is its end here.
	while (mbuf *q = ifq_dequeue(&ethoam_lfm_intrq))
		m_freem(q);
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was kept");
	check(frame, n);
}
