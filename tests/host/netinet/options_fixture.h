#pragma once
// The option tests' world: the ICMP link (our address 10.1.0.1, the
// neighbour 10.1.0.5) with a transit next hop and the local next hop
// whose outputs record what they are given, the ICMP errors asked for,
// and option lists built from their bytes.

#include "icmp_fixture.h"
#include "netinet/ip_control.h"
#include "netinet/ip_options.h"

namespace optstest {

using namespace kernel;
using namespace icmptest;

struct given_pkt {
	rnh *nh;
	std::vector<uint8_t> bytes;
	int32_t flags;
};
inline std::vector<given_pkt> given;
inline int
record_output(rnh *nh, void *mv, int)
{
	auto *m = static_cast<mbuf *>(mv);
	given.push_back({nh, packet_bytes(m), m->flags});
	m_freem(m);
	return 0;
}

struct icmp_err {
	int type, code;
	uint32_t pointer;
};
inline std::vector<icmp_err> errors;
inline void
watch(mbuf *, int type, int code, uint32_t dest, int)
{
	errors.push_back({type, code, dest});
}

struct opts_link : icmp_link {
	rnh *transit = nullptr;
	rnh_output_t local_out = nullptr;
	int saved[3] = {ip_doopts, ip_dosourceroute, ip_acceptsourceroute};
	opts_link()
	{
		transit = plain_nh(RNH_UNICAST);
		transit->rnh_output = record_output;
		rnh_ref(transit);	// the test's own hold, as a route's
		local_out = local->rnh_output;
		local->rnh_output = record_output;
		given.clear();
		errors.clear();
		icmp_error_watch = watch;
	}
	~opts_link()
	{
		icmp_error_watch = nullptr;
		local->rnh_output = local_out;
		ip_doopts = saved[0];
		ip_dosourceroute = saved[1];
		ip_acceptsourceroute = saved[2];
		rnh_unref(transit);
	}
	// A packet from the neighbour to dst carrying the options.
	mbuf *pkt(std::vector<uint8_t> opts, ip4_t dst = {192, 0, 2, 99}, uint8_t proto = 17)
	{
		ip_pkt p = from_peer(proto);
		std::memcpy(p.dst, dst.data(), 4);
		while (opts.size() % 4)
			opts.push_back(0);
		p.options = opts;
		p.vhl = uint8_t(0x40 | (20 + opts.size()) / 4);
		return rx(p);
	}
};

} // namespace optstest
