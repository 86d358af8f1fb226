// Fuzz target for what a board sends the routing engine: whole TNP frames
// (headers of both forms, fragments, hellos, echo), RDP segments inside a
// well-formed TNP header, and PFE IPC transmission units. The first byte
// picks the kind. After every input the queues are drained and the
// reassembly queues flushed: no mbuf may be left behind, and every
// message the unit walk hands over must lie inside the unit.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "nettnp/tnp_var.h"
#include "sys/itable.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

constexpr uint32_t LOCAL = 4, BOARD = 0x11, IFL_INDEX = 77;
const uint8_t own_mac[6] = {2, 0, 0, 0, 0, 4};
const uint8_t board_mac[6] = {2, 0, 0, 0, 0, 0x11};
ifd dev;
ifl lif;
pfe_peer *peer;

int
drop(uint32_t, mbuf *m)
{
	m_freem(m);
	return 0;
}

void
feed(const uint8_t *data, size_t size)
{
	mbuf *m = m_devget(reinterpret_cast<const char *>(data), int(size), 0, IFL_INDEX, nullptr);
	if (m == nullptr)
		return;
	tnp_ether_input(m);
	for (int i = 0; i < 8 && (tnpintrq.ifq_head || tnplocalq.ifq_head); i++)
		tnpintr(nullptr);
}

std::vector<uint8_t>
frame_with(int proto, const uint8_t *payload, size_t n)
{
	std::vector<uint8_t> f(14 + 16 + n);
	memcpy(f.data(), own_mac, 6);
	memcpy(f.data() + 6, board_mac, 6);
	f[12] = 0x88;
	f[13] = 0x50;
	uint8_t *h = f.data() + 14;
	h[0] = uint8_t(3 << 4 | proto);
	be16_put(h + 2, uint16_t(n));
	be32_put(h + 8, LOCAL);
	be32_put(h + 12, BOARD);
	memcpy(h + 16, payload, n);
	return f;
}

void
boot()
{
	host_kernel_init();
	host_mbuf_boot();
	ifinit(nullptr);
	tnp_init();
	strcpy(dev.ifd_name, "fxp0");
	static sockaddr_dl sdl;
	ether_sdl_init(&sdl, own_mac);
	dev.ifd_lladdr = &sdl;
	lif.ifl_index = IFL_INDEX;
	lif.ifl_ifd = &dev;
	if (itable32_insert(iftable[0], &lif, IFL_INDEX) != 0)
		abort();
	iff *f = nullptr;
	if (tnp_ether_iffconfig(&lif, nullptr, 1, 1500, 0, 0, 0, &f) != 0 ||
	    tnp_ifarequest(f, 1, LOCAL, 32, 0) != 0)
		abort();
	tnp_link_send = drop;
	uint8_t hello[12] = {0x03, 0xe8, 0x0b, 0xb8, 0x05, 0xce, 0, 1, 0, 0, 0, BOARD};
	std::vector<uint8_t> h = frame_with(TNP_PROTO_HELLO, hello, sizeof(hello));
	be32_put(h.data() + 14 + 8, TNP_ADDR_BCAST);
	feed(h.data(), h.size());
	if (tnp_neighbor_lookup(BOARD, nullptr) == nullptr)
		abort();
	peer = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, 0);
}

struct span {
	const uint8_t *lo, *hi;
};

int
inside(void *arg, const ipc_msg_hdr *, const uint8_t *payload, uint32_t plen)
{
	auto *s = static_cast<span *>(arg);
	if (payload < s->lo || payload + plen > s->hi)
		abort();	// a message past the unit was handed over
	volatile uint8_t sink = 0;
	for (uint32_t i = 0; i < plen; i++)
		sink = sink + payload[i];
	return 0;
}

} // namespace

FUZZ_TARGET(boot, 1, 70000)
{
	u_int before = mbstat.m_mbufs;
	const uint8_t *p = data + 1;
	size_t n = size - 1;
	switch (data[0] % 3) {
	case 0:
		if (n >= 14)
			feed(p, n);
		break;
	case 1: {
		std::vector<uint8_t> f = frame_with(TNP_PROTO_RDP, p, n);
		feed(f.data(), f.size());
		break;
	}
	default: {
		span s{p, p + n};
		(void)pfe_ipc_unit_walk(p, uint32_t(n), inside, &s);
		(void)pfe_ipc_dispatch_unit(peer, p, uint32_t(n));
		break;
	}
	}
	for (tnp_neighbor &nb : tnp_neighbor_table)
		if (nb.address != 0 && nb.fraq.ifq_head != nullptr)
			tnp_dropQ(&nb.fraq);
	// Learned neighbours the input added go again, the board stays.
	for (tnp_neighbor &nb : tnp_neighbor_table)
		if (nb.address != 0 && !nb.local && nb.address != BOARD)
			tnp_neighbor_delete(&nb);
	if (tnp_neighbor_lookup(BOARD, nullptr) == nullptr) {
		tnp_hello_rec rec{1486, 1, BOARD};
		(void)tnp_neighbor_add(&rec, 3, board_mac, 0xffffffffu, &lif, 0);
	}
	if (mbstat.m_mbufs != before)
		abort();	// a packet was lost track of
}
