#pragma once
// The option tests' world: the ICMP link (our address 10.1.0.1, the
// neighbour 10.1.0.5) with a transit next hop and the local next hop
// whose outputs record what they are given, the ICMP errors asked for,
// and option lists built from their bytes.

#include "icmp_fixture.h"
#include "netinet/ip/ip_control.h"
#include "netinet/ip/ip_options.h"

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
record_output(rnh *nh, mbuf *mv, int)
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

#include "netinet/pcb/in_pcb.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace optstest {

// A socket with its control block and owner credential, as the socket
// layer leaves them; the block's defaults are in_pcballoc's.
struct test_pcb {
	ucred cred = {};
	socket so = {};
	inpcb inp = {};
	explicit test_pcb(uid_t uid = 0)
	{
		cred.cr_uid = uid;
		so.so_cred = &cred;
		so.so_rtblindex = RTBLINDEX_NONE;
		so.so_pcb = &inp;
		inp.inp_socket = &so;
		inp.inp_ip_ttl = 64;
		inp.inp_ip_mttl = 1;
		inp.inp_vflag = INP_IPV4;
		mtx_init(&inp.inp_mtx, "inp", nullptr, MTX_DEF | MTX_RECURSE);
	}
	~test_pcb()
	{
		if (inp.inp_options != nullptr)
			m_free(inp.inp_options);
		mtx_destroy(&inp.inp_mtx);
	}
};

// Control data: messages {length, level, type, data}, each padded to 4.
struct cmsgs {
	std::vector<uint8_t> b;
	cmsgs &add(uint32_t level, uint32_t type, std::vector<uint8_t> data, int len = -1)
	{
		uint32_t h[3] = {len >= 0 ? uint32_t(len) : uint32_t(12 + data.size()), level, type};
		size_t at = b.size();
		b.resize(at + 12);
		std::memcpy(&b[at], h, 12);
		b.insert(b.end(), data.begin(), data.end());
		while (b.size() % 4)
			b.push_back(0);
		return *this;
	}
	cmsgs &word(uint32_t type, uint32_t v)
	{
		std::vector<uint8_t> d(4);
		std::memcpy(d.data(), &v, 4);
		return add(0, type, d);
	}
	cmsgs &addr(uint32_t type, ip4_t a) { return add(0, type, {a[0], a[1], a[2], a[3]}); }
	cmsgs &link(uint32_t type, uint32_t index, uint8_t len = 8, uint8_t family = 18)
	{
		std::vector<uint8_t> d = {len, family, 0, 0, 0, 0, 0, 0};
		std::memcpy(&d[4], &index, 4);
		return add(0, type, d);
	}
	mbuf *mbuf_of() const
	{
		mbuf *m = m_get(M_DONTWAIT, MT_CONTROL);
		if (!b.empty())	// an empty vector's data() may be null
			std::memcpy(m->data, b.data(), b.size());
		m->len = int32_t(b.size());
		return m;
	}
};

// The messages of control data: (level, type, data) in order.
struct cmsg_seen {
	uint32_t len, level, type;
	std::vector<uint8_t> data;
};
inline std::vector<cmsg_seen>
cmsgs_of(mbuf *c)
{
	std::vector<cmsg_seen> v;
	for (int off = 0; c != nullptr && off + 12 <= c->len;) {
		uint32_t h[3];
		std::memcpy(h, c->data + off, 12);
		if (h[0] < 12 || off + int(h[0]) > c->len) {
			ADD_FAILURE() << "malformed control data at " << off;
			break;
		}
		v.push_back({h[0], h[1], h[2], std::vector<uint8_t>(c->data + off + 12, c->data + off + h[0])});
		off += int((h[0] + 3) & ~3u);
	}
	return v;
}

} // namespace optstest
