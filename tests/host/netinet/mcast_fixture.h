#pragma once
// Multicast links for the host tests: units of an IPv4 table whose
// family records what it sends (multicast output) and what its link
// filter is asked, a tenths clock the test moves, IGMP messages built
// from their fields, and the live counts of the group records.

#include <cstring>
#include <vector>

#include "inet_fixture.h"
#include "mcast_link_record.h"
#include "netinet/igmp/igmp_var.h"
#include "netinet/in_mcast.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/ip/ip_control.h"
#include "sys/itable.h"
#include "sys/mutex.h"

namespace mcasttest {

using namespace kernel;
using namespace inettest;

inline constexpr uint8_t g1[4] = {239, 1, 1, 1};
inline constexpr uint8_t g2[4] = {239, 1, 1, 2};
inline constexpr uint8_t allhosts4[4] = {224, 0, 0, 1};
inline constexpr uint8_t zero4[4] = {};
inline constexpr uint8_t peer4[4] = {10, 130, 0, 9};

struct sent_pkt {
	uint32_t ifl;
	std::vector<uint8_t> bytes;
	rnh *nh;
};
struct filter_call {
	uint32_t ifl;
	int op;
	uint16_t plen;
	uint8_t group[4];
};

using link_record = mcastrec::link_record<sent_pkt, filter_call, packet_bytes>;
inline std::vector<sent_pkt> &sent = link_record::sent;
inline std::vector<filter_call> &filters = link_record::filters;
inline int &mfilter_error = link_record::mfilter_error;
inline uint32_t &fake_tenths = link_record::tenths;

inline const iff_procs link_procs = {.moutput = link_record::moutput,
    .mfilter = link_record::mfilter};

// A unit with the family and one address in table index.
struct mcast_link {
	nettest::ipv4_unit unit;
	ifa addr = {};
	mcast_link(const char *name, uint16_t table, uint8_t last) : unit(name, &link_procs)
	{
		unit.fam.iff_rtbindex = table;
		addr.ifa_iff = &unit.fam;
		addr.ifa_plen = 24;
		const uint8_t a[4] = {10, uint8_t(table), 0, last};
		std::memcpy(addr.ifa_addr, a, 4);
		unit.fam.iff_addrs = &addr;
	}
	uint32_t ifl() const { return unit.unit.ifl_index; }
};

// IGMP starts as at boot, over the test's clock.
inline void
igmp_setup()
{
	if (in_mtable == nullptr)
		in_mtable = itable32_create(0, 0);
	igmp_init();
	igmp_clock = link_record::clock;
	fake_tenths = 1000;
	sent.clear();
	filters.clear();
	mfilter_error = 0;
	std::memset(&igmpstat, 0, sizeof igmpstat);
}

inline int64_t
group_records()
{
	return live(M_INGRENTRY) + live(M_INIFMULTI);
}

// An IGMP message received on the unit.
inline mbuf *
igmp_msg(uint32_t ifl, uint8_t type, uint8_t code, const uint8_t *group, const uint8_t *src,
    const uint8_t *dst, bool bad_sum = false)
{
	ip_pkt p;
	p.proto = 2;
	p.ttl = 1;
	std::memcpy(p.src, src, 4);
	std::memcpy(p.dst, dst, 4);
	p.payload = {type, code, 0, 0, group[0], group[1], group[2], group[3]};
	uint32_t s = 0;
	for (int i = 0; i < 8; i += 2)
		s += uint32_t(p.payload[i] << 8 | p.payload[i + 1]);
	s = (s >> 16) + (s & 0xffff);
	uint16_t c = uint16_t(~s);
	if (bad_sum)
		c ^= 0x0101;
	p.payload[2] = uint8_t(c >> 8);
	p.payload[3] = uint8_t(c);
	return make_mbuf(p.bytes(), ifl);
}

// The IGMP type and group of a sent message (its header is 24 bytes).
struct igmp_sent {
	uint8_t type;
	uint8_t dst[4];
	uint8_t group[4];
};
inline igmp_sent
decode(const sent_pkt &s)
{
	igmp_sent d = {};
	if (s.bytes.size() == 32) {
		d.type = s.bytes[24];
		std::memcpy(d.dst, &s.bytes[16], 4);
		std::memcpy(d.group, &s.bytes[28], 4);
	}
	return d;
}

// A control block of a socket-less test.
struct test_pcb {
	inpcb pcb = {};
	test_pcb() { mtx_init(&pcb.inp_mtx, "inp", nullptr, MTX_DEF | MTX_RECURSE); }
	~test_pcb()
	{
		ip_freemoptions(pcb.inp_moptions);
		mtx_destroy(&pcb.inp_mtx);
	}
};

} // namespace mcasttest
