#pragma once
// Shared pieces of the control-block tests: a protocol table of blocks,
// sockets of a chosen protocol, owner and options, IPv4 socket addresses,
// tables of a logical router and local addresses in them.

#include <cstring>
#include <gtest/gtest.h>

#include "inet_fixture.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/in_rtb.h"
#include "netinet/in_special.h"
#include "sys/domain.h"
#include "sys/libkern.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace pcbtest {

using namespace kernel;

inline uma_zone_t
pcb_zone()
{
	static uma_zone_t z = uma_zcreate("test_inpcb", sizeof(inpcb), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, 0);
	return z;
}

// A protocol of a family: its domain and switch entry.
struct proto {
	domain dom = {};
	protosw pr = {};
	proto(int family, int type, int number)
	{
		dom.dom_family = family;
		pr.pr_type = uint16_t(type);
		pr.pr_domain = &dom;
		pr.pr_protocol = uint16_t(number);
	}
};
inline proto udp{AF_INET, SOCK_DGRAM, 17};
inline proto tcp{AF_INET, SOCK_STREAM, 6};
inline proto udp6{AF_INET6, SOCK_DGRAM, 17};

// One protocol's table of blocks, empty again at the end of the scope.
struct pcb_table {
	inpcb_info info = {};
	inpcb_list head = {};
	pcb_table()
	{
		socket_layer_init();	// the accept lock of detach
		static bool seeded = (arc4_init(nullptr), true);	// random ports, as at boot
		(void)seeded;
		EXPECT_EQ(in_pcbinfo_init(&info, &head, 32, 32, pcb_zone(), "test_pcb", MTX_RECURSE), 0);
	}
	~pcb_table()
	{
		EXPECT_EQ(info.ipi_count, 0u);
		free(info.hashbase, M_PCB);
		free(info.porthashbase, M_PCB);
		mtx_destroy(&info.ipi_mtx);
	}
	pcb_table(const pcb_table &) = delete;
	pcb_table &operator=(const pcb_table &) = delete;
};

// A socket with a block; the test holds a reference, so detaching the
// block leaves the socket to the test.
struct sock {
	socket so = {};
	ucred cred = {};
	inpcb *inp = nullptr;
	sock(pcb_table &t, proto &p, uid_t uid = 0, int options = 0, uint8_t lr = 255)
	{
		mtx_init(&so.so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
		so.so_count = 1;
		so.so_proto = &p.pr;
		so.so_type = short(p.pr.pr_type);
		so.so_options = options;
		so.so_rtblindex = lr;
		cred.cr_uid = uid;
		so.so_cred = &cred;
		EXPECT_EQ(in_pcballoc(&so, &t.info, "testinp"), 0);
		inp = sotoinpcb(&so);
	}
	~sock()
	{
		if (so.so_pcb != nullptr)
			in_pcbdetach(inp);
		mtx_destroy(&so.so_rcv.sb_mtx);
	}
	sock(const sock &) = delete;
	sock &operator=(const sock &) = delete;
};

inline uint32_t
ip4(int a, int b, int c, int d)
{
	uint8_t x[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
	uint32_t v;
	std::memcpy(&v, x, 4);
	return v;
}

inline uint16_t net16(int port) { return __builtin_bswap16(uint16_t(port)); }
inline int host16(uint16_t port) { return __builtin_bswap16(port); }

inline sockaddr_in
sin4(uint32_t addr, int port, int family = AF_INET, int len = 16)
{
	sockaddr_in s = {};
	s.sin_len = uint8_t(len);
	s.sin_family = uint8_t(family);
	s.sin_port = net16(port);
	s.sin_addr = addr;
	return s;
}

inline sockaddr *sa(sockaddr_in &s) { return reinterpret_cast<sockaddr *>(&s); }

inline rtb *
make_lr_table(uint16_t index, const char *name, uint8_t lrid)
{
	rtb *t = nettest::add_table({AF_INET_RT, index, name, 0, IN_RTB_BMCAST, RNH_REJECT, lrid});
	EXPECT_NE(t, nullptr) << name;
	return t;
}

// A local address of a table, on a unit of its own.
struct local_addr {
	nettest::ipv4_unit unit;
	rnh *nh = nullptr;
	local_addr(const char *name, uint16_t table, uint32_t addr) : unit(name, &ipnull_procs)
	{
		unit.fam.iff_rtbindex = table;
		EXPECT_EQ(in_nhlocal(nullptr, reinterpret_cast<const uint8_t *>(&addr), &unit.fam, &nh), 0);
	}
	~local_addr()
	{
		if (nh != nullptr)
			EXPECT_EQ(in_nhfree(nh, &unit.fam), 0);
	}
};

} // namespace pcbtest
