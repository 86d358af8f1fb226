#pragma once
// TNP tests run the socket layer with the TNP domain over one fake
// Ethernet logical interface: the routing engine is address 4 on it, and
// a board at address 0x11 is learned from a hello. Frames the kernel
// sends are captured; frames the board sends are built by hand and fed
// to the TNP input queue, which the tests drain themselves.

#include <vector>

#include "../socket/socket_fixture.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/itable.h"
#include "sys/tnp_socket.h"
#include "machine/host_uaccess.h"

namespace kernel {

extern domain tnpdomain;

namespace tnptest {

inline constexpr uint32_t LOCAL = 4;
inline constexpr uint32_t BOARD = 0x11;
inline constexpr uint32_t IFL_INDEX = 77;
inline const uint8_t own_mac[6] = {0x02, 0, 0, 0, 0, 0x04};
inline const uint8_t board_mac[6] = {0x02, 0, 0, 0, 0, 0x11};

using frame = std::vector<uint8_t>;
inline std::vector<frame> sent;

inline int
capture(uint32_t, mbuf *m)
{
	frame f(m_pkthdr(m).len);
	m_copydata(m, 0, int(f.size()), f.data());
	m_freem(m);
	sent.push_back(f);
	return 0;
}

// Sent frames of one TNP protocol (hellos from the timers are ignored).
inline std::vector<frame>
sent_proto(int proto)
{
	std::vector<frame> out;
	for (auto &f : sent)
		if (f.size() > 14 && (f[14] & 0xf) == proto)
			out.push_back(f);
	return out;
}

inline void
pump()
{
	for (int i = 0; i < 100 && (tnpintrq.ifq_head || tnplocalq.ifq_head); i++)
		tnpintr(nullptr);
}

// Builds a version-3 TNP packet from the board, Ethernet header in front.
inline frame
board_packet(int proto, uint8_t frag, uint16_t seq, const std::vector<uint8_t> &payload,
    uint32_t dst = LOCAL, int declared = -1)
{
	frame f(14 + 16 + payload.size());
	memcpy(f.data(), own_mac, 6);
	memcpy(f.data() + 6, board_mac, 6);
	f[12] = 0x88;
	f[13] = 0x50;
	uint8_t *h = f.data() + 14;
	h[0] = uint8_t(3 << 4 | proto);
	h[1] = frag;
	be16_put(h + 2, uint16_t(declared >= 0 ? declared : int(payload.size())));
	be16_put(h + 4, seq);
	be32_put(h + 8, dst);
	be32_put(h + 12, BOARD);
	if (!payload.empty())	// an empty vector's data() may be null
		memcpy(h + 16, payload.data(), payload.size());
	return f;
}

inline void
feed(const frame &f)
{
	mbuf *m = m_devget(reinterpret_cast<const char *>(f.data()), int(f.size()), 0,
	    IFL_INDEX, nullptr);
	ASSERT_NE(m, nullptr);
	tnp_ether_input(m);
}

// A hello of the board: one version-3 record with its MTU.
inline frame
board_hello(uint16_t mtu, uint8_t pref = 1, uint32_t addr = BOARD)
{
	std::vector<uint8_t> p(12, 0);
	be16_put(p.data(), 1000);
	be16_put(p.data() + 2, 3000);
	be16_put(p.data() + 4, mtu);
	p[7] = pref;
	be32_put(p.data() + 8, addr);
	return board_packet(TNP_PROTO_HELLO, 0, 0, p, TNP_ADDR_BCAST);
}

struct TnpTest : SocketTest {
	static inline ifd dev;
	static inline ifl lif;
	static inline iff *fam;

	static void boot()
	{
		static bool done;
		if (done)
			return;
		done = true;
		socket_test_boot();
		ifinit(nullptr);
		net_add_domain(&tnpdomain);
		tnp_board_install(nullptr);	// as start-up does
		strcpy(dev.ifd_name, "fxp0");
		static sockaddr_dl sdl;
		ether_sdl_init(&sdl, own_mac);
		dev.ifd_lladdr = &sdl;
		lif.ifl_index = IFL_INDEX;
		lif.ifl_ifd = &dev;
		ASSERT_EQ(itable32_insert(iftable[0], &lif, IFL_INDEX), 0);
		ASSERT_EQ(tnp_ether_iffconfig(&lif, nullptr, 1, 1500, 0, 0, 0, &fam), 0);
		ASSERT_EQ(tnp_ifarequest(fam, 1, LOCAL, 32, 0), 0);
		tnp_link_send = capture;
	}

	void SetUp() override
	{
		boot();
		SocketTest::SetUp();
		// Only the local entries stay from one test to the next.
		for (tnp_neighbor &nb : tnp_neighbor_table)
			if (nb.address != 0 && !nb.local)
				tnp_neighbor_delete(&nb);
		learn_board(1486);
		sent.clear();
		tnpstat = {};
		memset(rdpstat, 0, sizeof(rdpstat));
		memset(tudpstat, 0, sizeof(tudpstat));
	}

	void TearDown() override
	{
		pump();
		sent.clear();
		SocketTest::TearDown();
	}

	static void learn_board(uint16_t mtu)
	{
		feed(board_hello(mtu));
		pump();
	}

	sockaddr_tnp addr(uint32_t a, uint16_t port)
	{
		return sockaddr_tnp{8, AF_TNP, tnp_htons(port), a};
	}
	int bind_tnp(int s, uint32_t a, uint16_t port)
	{
		sockaddr_tnp sa = addr(a, port);
		bind_args b{s, host_user_ptr(reinterpret_cast<sockaddr *>(&sa)), 8};
		return kernel::bind(td, &b);
	}
	int connect_tnp(int s, uint32_t a, uint16_t port)
	{
		sockaddr_tnp sa = addr(a, port);
		connect_args c{s, host_user_ptr(reinterpret_cast<sockaddr *>(&sa)), 8};
		return kernel::connect(td, &c);
	}
	int sendto_tnp(int s, const void *buf, size_t len, uint32_t a, uint16_t port)
	{
		sockaddr_tnp sa = addr(a, port);
		sendto_args x{s, host_user_ptr(buf), len, 0, host_user_ptr(reinterpret_cast<sockaddr *>(&sa)), 8};
		int error = kernel::sendto(td, &x);
		return error ? -error : int(td->td_retval[0]);
	}
	uint16_t local_port(int s)
	{
		return tnp_ntohs(sototcb(so_of(s))->tcb_laddr.stnp_port);
	}
};

} // namespace tnptest
} // namespace kernel
