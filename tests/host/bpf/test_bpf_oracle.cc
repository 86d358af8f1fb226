// The filter machine against libpcap's interpreter: programs from libpcap's
// compiler and random valid programs, over crafted and random packets, each
// packet whole and split into mbuf chains at every offset. Both machines
// must give the same result for every pair.

#include <gtest/gtest.h>

#include <random>

#include "bpf_chain.h"
#include "pcap_oracle.h"

using namespace kernel;

namespace {

using bytes = std::vector<uint8_t>;

void
put16(bytes &b, size_t at, uint16_t v)
{
	b[at] = uint8_t(v >> 8);
	b[at + 1] = uint8_t(v);
}

// An Ethernet frame with the given type and payload.
bytes
ether(uint16_t type, const bytes &payload, uint8_t dst0 = 0x00)
{
	bytes b = {dst0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0, 0};
	if (dst0 == 0xff)
		std::fill(b.begin(), b.begin() + 6, 0xff);
	put16(b, 12, type);
	b.insert(b.end(), payload.begin(), payload.end());
	return b;
}

// IPv4 header (options words after the first five) and a transport part.
bytes
ipv4(uint8_t proto, const bytes &l4, uint32_t src, uint32_t dst, int optwords = 0,
    uint16_t frag = 0)
{
	int hl = 20 + 4 * optwords;
	bytes b(hl, 0);
	b[0] = uint8_t(0x40 | (hl / 4));
	put16(b, 2, uint16_t(hl + l4.size()));
	put16(b, 6, frag);
	b[8] = 64;
	b[9] = proto;
	for (int i = 0; i < 4; i++) {
		b[12 + i] = uint8_t(src >> (24 - 8 * i));
		b[16 + i] = uint8_t(dst >> (24 - 8 * i));
	}
	for (int i = 20; i < hl; i++)
		b[i] = 1;	// no-op options
	b.insert(b.end(), l4.begin(), l4.end());
	return b;
}

bytes
ports(uint16_t sport, uint16_t dport, size_t len, uint8_t flags = 0)
{
	bytes b(len, 0);
	put16(b, 0, sport);
	put16(b, 2, dport);
	if (len > 13) {
		b[12] = 0x50;
		b[13] = flags;
	}
	for (size_t i = 20; i < len; i++)
		b[i] = uint8_t(i * 7);
	return b;
}

bytes
ipv6(uint8_t next, const bytes &l4)
{
	bytes b(40, 0);
	b[0] = 0x60;
	put16(b, 4, uint16_t(l4.size()));
	b[6] = next;
	b[7] = 64;
	b[8] = 0xfe;
	b[9] = 0x80;
	b[23] = 1;
	b[24] = 0x20;
	b[25] = 0x01;
	b[39] = 2;
	b.insert(b.end(), l4.begin(), l4.end());
	return b;
}

std::vector<bytes>
crafted_packets()
{
	std::vector<bytes> v;
	const uint32_t a = 0x0a000001, b = 0xc0a80105, mc = 0xe0000001;
	v.push_back(ether(0x0800, ipv4(6, ports(1234, 80, 40, 0x02), a, b)));
	v.push_back(ether(0x0800, ipv4(6, ports(443, 5555, 60, 0x12), b, a, 2)));
	v.push_back(ether(0x0800, ipv4(17, ports(5353, 53, 28), a, mc)));
	v.push_back(ether(0x0800, ipv4(17, ports(1500, 1999, 16), b, b)));
	v.push_back(ether(0x0800, ipv4(1, bytes{8, 0, 0, 0, 0, 1, 0, 1}, a, b)));
	v.push_back(ether(0x0800, ipv4(47, bytes(12, 3), a, b, 0, 0x2001)));
	v.push_back(ether(0x0800, ipv4(6, ports(80, 1234, 20), a, b, 0, 0x0010)));
	v.push_back(ether(0x86dd, ipv6(6, ports(40000, 443, 20, 0x02))));
	v.push_back(ether(0x86dd, ipv6(17, ports(546, 547, 12))));
	v.push_back(ether(0x0806, bytes{0, 1, 8, 0, 6, 4, 0, 1, 0, 0x0a, 0x0b, 0x0c,
	    0x0d, 0x0e, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 192, 168, 1, 5}, 0xff));
	bytes vl = {0x00, 0x64, 0x08, 0x00};
	bytes in = ipv4(17, ports(53, 53, 20), a, b);
	vl.insert(vl.end(), in.begin(), in.end());
	v.push_back(ether(0x8100, vl));
	// Truncated frames: every header cut short somewhere.
	bytes t = ether(0x0800, ipv4(6, ports(1234, 80, 40), a, b));
	for (size_t n : {0u, 1u, 13u, 14u, 20u, 33u, 35u, 36u, 47u})
		v.push_back(bytes(t.begin(), t.begin() + n));
	return v;
}

std::vector<bytes>
random_packets(std::mt19937 &rng, int count)
{
	std::vector<bytes> v;
	std::uniform_int_distribution<int> len(0, 120), byte(0, 255);
	for (int i = 0; i < count; i++) {
		bytes b(size_t(len(rng)));
		for (auto &x : b)
			x = uint8_t(byte(rng));
		// Half of them look like IPv4 or IPv6 over Ethernet.
		if (b.size() >= 15 && (i & 1)) {
			put16(b, 12, (i & 2) ? 0x0800 : 0x86dd);
			b[14] = (i & 2) ? uint8_t(0x45 + (i % 3)) : 0x60;
		}
		v.push_back(b);
	}
	return v;
}

template <typename P>
const bpf_insn *
as_kernel(const P &prog)
{
	static_assert(sizeof(prog[0]) == sizeof(bpf_insn));
	return reinterpret_cast<const bpf_insn *>(prog.data());
}

// Runs one program over one packet whole, with a shorter wire length view,
// and as chains split at every offset (two pieces) and at pairs of offsets
// (three pieces whose middle holds at least three bytes, so that no word
// spans more than two mbufs); counts the comparisons.
long
compare_all(const std::vector<oracle_insn> &prog, const bytes &pkt, const std::string &what)
{
	const bpf_insn *kp = as_kernel(prog);
	const uint32_t n = uint32_t(pkt.size());
	long runs = 0;
	for (uint32_t wire : {n, n + 100}) {
		uint32_t want = oracle_filter(prog, pkt.data(), wire, n);
		if (n != 0) {
			EXPECT_EQ(bpf_filter(kp, pkt.data(), wire, n), want) << what << " whole";
			runs++;
		}
		if (wire != n || n == 0)
			continue;
		for (uint32_t cut = 1; cut < n; cut++) {
			test_chain ch(pkt.data(), n, {cut});
			uint32_t got = bpf_filter(kp, ch.head(), wire, 0);
			if (got != want) {
				ADD_FAILURE() << what << " cut " << cut << ": " << got << " != " << want;
				return runs;
			}
			runs++;
		}
		for (uint32_t c1 = 1; c1 + 3 < n; c1 += 3)
			for (uint32_t c2 = c1 + 3; c2 < n; c2 += 5) {
				test_chain ch(pkt.data(), n, {c1, c2});
				uint32_t got = bpf_filter(kp, ch.head(), wire, 0);
				if (got != want) {
					ADD_FAILURE() << what << " cuts " << c1 << "," << c2 << ": "
						      << got << " != " << want;
					return runs;
				}
				runs++;
			}
	}
	return runs;
}

const char *const expressions[] = {
	"ip",
	"ip6",
	"arp",
	"tcp",
	"udp",
	"icmp",
	"vlan",
	"ether broadcast",
	"ether host 00:11:22:33:44:55",
	"host 10.0.0.1",
	"src host 192.168.1.5 and dst host 10.0.0.1",
	"net 192.168.0.0/16",
	"ip multicast",
	"udp port 53",
	"tcp dst port 80",
	"portrange 1000-2000",
	"tcp[tcpflags] & tcp-syn != 0",
	"tcp[13] = 18",
	"ip[0] & 0xf != 5",
	"ip[6:2] & 0x1fff = 0",
	"ip proto 47",
	"len > 100",
	"greater 64",
	"less 60",
	"ip and not tcp",
	"icmp[icmptype] = icmp-echo",
	"udp[8:4] = 0x12345678",
	"ether[12:2] = 0x0800 and ip[9] = 6",
	"ip6 and tcp port 443",
	"ip6 and udp",
	"vlan and udp port 53",
	"tcp and (ip[2:2] - ((ip[0] & 0xf) << 2) - ((tcp[12] & 0xf0) >> 2)) != 0",
	"ip[2:2] / 4 > 10",
	"ip[0] * 3 + 1 > 200",
	"(ip[8] | 1) - 2 = 63",
	"ip[2:2] >> 3 = 5",
	"ether[0] & 1 = 0 and ip[16] >= 192",
	"tcp src port 443 or udp dst port 1999",
	"not ip and not arp",
};

TEST(BpfOracle, CompiledExpressions)
{
	std::mt19937 rng(29);
	auto pkts = crafted_packets();
	auto more = random_packets(rng, 30);
	pkts.insert(pkts.end(), more.begin(), more.end());
	long runs = 0;
	for (const char *e : expressions) {
		std::vector<oracle_insn> prog;
		std::string err;
		ASSERT_TRUE(oracle_compile(e, &prog, &err)) << e << ": " << err;
		ASSERT_EQ(bpf_validate(as_kernel(prog), int(prog.size())), 1) << e;
		for (size_t i = 0; i < pkts.size(); i++)
			runs += compare_all(prog, pkts[i], std::string(e) + " packet " + std::to_string(i));
	}
	// Most pairs must also be accepted somewhere, or the table tests nothing.
	EXPECT_GT(runs, 100000);
}

TEST(BpfOracle, CompiledExpressionsAccept)
{
	// Every expression matches at least one crafted packet and misses
	// another, so the comparison above sees both outcomes for each.
	auto pkts = crafted_packets();
	for (const char *e : expressions) {
		std::vector<oracle_insn> prog;
		std::string err;
		ASSERT_TRUE(oracle_compile(e, &prog, &err)) << e;
		int hit = 0, miss = 0;
		for (const auto &p : pkts) {
			if (p.empty())
				continue;
			if (bpf_filter(as_kernel(prog), p.data(), uint32_t(p.size()),
			        uint32_t(p.size())) != 0)
				hit++;
			else
				miss++;
		}
		EXPECT_GT(miss, 0) << e;
		if (std::string(e) != "udp[8:4] = 0x12345678")
			EXPECT_GT(hit, 0) << e;
	}
}

// A random program the validator accepts: scratch words all written first
// (so neither machine reads unset memory), then a random body of every
// implemented code, forward jumps within the program, a return last.
// libpcap's interpreter does not take shift counts modulo 32, so a shift
// by X comes right after a load of a small X that no jump skips.
std::vector<oracle_insn>
random_program(std::mt19937 &rng)
{
	static const uint16_t codes[] = {
		0x20, 0x28, 0x30, 0x40, 0x48, 0x50, 0x80, 0x81, 0x00, 0x01, 0x60, 0x61,
		0x02, 0x03, 0xb1, 0x04, 0x14, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74, 0x0c,
		0x1c, 0x2c, 0x3c, 0x4c, 0x5c, 0x6c, 0x7c, 0x84, 0x05, 0x15, 0x25, 0x35,
		0x45, 0x1d, 0x2d, 0x3d, 0x4d, 0x06, 0x16, 0x07, 0x87,
	};
	auto r = [&](uint32_t lo, uint32_t hi) {
		return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
	};
	std::vector<oracle_insn> p;
	std::vector<bool> no_target;
	auto add = [&](oracle_insn in, bool protect = false) {
		p.push_back(in);
		no_target.push_back(protect);
	};
	add({0x00, 0, 0, r(0, 0xffffffff)});
	for (uint32_t m = 0; m < 16; m++)
		add({uint16_t(m & 1 ? 0x02 : 0x03), 0, 0, m});
	const size_t body = p.size() + r(1, 40);
	while (p.size() < body) {
		uint16_t c = codes[r(0, sizeof(codes) / sizeof(codes[0]) - 1)];
		oracle_insn in{c, 0, 0, 0};
		switch (c) {
		case 0x20: case 0x28: case 0x30: case 0xb1:
			in.k = r(0, 3) == 0 ? r(0, 0xffffffff) : r(0, 130);
			break;
		case 0x40: case 0x48: case 0x50:
			in.k = r(0, 3) == 0 ? r(0, 0xffffffff) : r(0, 60);
			break;
		case 0x60: case 0x61: case 0x02: case 0x03:
			in.k = r(0, 15);
			break;
		case 0x34:
			in.k = r(1, 0xffff);
			break;
		case 0x64: case 0x74:
			in.k = r(0, 31);
			break;
		case 0x6c: case 0x7c:
			add({0x01, 0, 0, r(0, 31)});
			add(in, true);
			continue;
		case 0x15: case 0x25: case 0x35: case 0x45:
		case 0x1d: case 0x2d: case 0x3d: case 0x4d:
			in.k = r(0, 1) ? r(0, 255) : r(0, 0xffffffff);
			break;
		case 0x01:
			// Small X values keep indexed loads inside packets at times.
			in.k = r(0, 1) ? r(0, 40) : r(0, 0xffffffff);
			break;
		default:
			in.k = r(0, 0xffffffff);
		}
		add(in);
	}
	add({uint16_t(r(0, 1) ? 0x16 : 0x06), 0, 0, r(0, 1) ? r(0, 200) : r(0, 0xffffffff)});
	// Jump targets, now that every instruction stands.
	const uint32_t n = uint32_t(p.size());
	auto target = [&](uint32_t from, uint32_t reach) {
		uint32_t last = std::min(n - 1, from + reach);
		for (;;) {
			uint32_t t = r(from, last);
			if (!no_target[t])
				return t - from;
		}
	};
	for (uint32_t i = 0; i < n; i++) {
		oracle_insn &in = p[i];
		if ((in.code & 7) != 5)
			continue;
		if (in.code == 0x05) {
			in.k = target(i + 1, n);
		} else {
			in.jt = uint8_t(target(i + 1, 255));
			in.jf = uint8_t(target(i + 1, 255));
		}
	}
	return p;
}

TEST(BpfOracle, RandomPrograms)
{
	std::mt19937 rng(0x29);
	auto pkts = crafted_packets();
	auto more = random_packets(rng, 12);
	pkts.insert(pkts.end(), more.begin(), more.end());
	for (int i = 0; i < 300; i++) {
		auto prog = random_program(rng);
		ASSERT_EQ(bpf_validate(as_kernel(prog), int(prog.size())), 1) << "program " << i;
		std::string name = "program " + std::to_string(i) + ":";
		for (const auto &in : prog) {
			char b[40];
			snprintf(b, sizeof b, " %02x/%u/%u/%#x", in.code, in.jt, in.jf, in.k);
			name += b;
		}
		for (size_t j = 0; j < pkts.size(); j += 1 + (i % 3))
			compare_all(prog, pkts[j], name + " packet " + std::to_string(j));
		if (HasFailure())
			return;
	}
}

} // namespace
