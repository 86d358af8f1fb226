// The header views: every named field of each header read from a table of
// wire bytes, placed at an odd address so no alignment is assumed.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netinet/ip/ip_view.h"

namespace ip_view_t {

using namespace kernel;

// The bytes copied behind one pad byte: the view's pointer is odd.
struct odd_bytes {
	// The extra byte at the front stays zero and is never part of the header. The allocation
	// starts on an even address, so data() + 1 is odd: a 21-byte row fills buf[1] to buf[21] of a
	// 22-byte buffer.
	explicit odd_bytes(std::vector<uint8_t> b) : buf(b.size() + 1)
	{
		memcpy(buf.data() + 1, b.data(), b.size());
	}
	// Points into buf, so it is good only while this object lives. The tests declare it ahead of
	// the view in the same loop body for that reason.
	const uint8_t *p() const { return buf.data() + 1; }
	std::vector<uint8_t> buf;
};

// Folds four address bytes into one host-order integer, so a single compare covers them: 10, 0, 0,
// 1 gives 0x0a000001.
uint32_t
addr(const uint8_t *a)
{
	return be32_get(a);
}

struct ipv4_case {
	const char *name;
	std::vector<uint8_t> bytes;
	// hlen is in bytes, four times the low nibble of the first byte: 0x45 gives 20, 0x46 gives 24,
	// 0x6f gives 60.
	int version, hlen;
	uint8_t tos;
	// off is the whole 16-bit field with its flag bits left in and no scaling: 0x40, 0x00 is
	// expected as 0x4000.
	uint16_t len, id, off;
	uint8_t ttl, proto;
	uint16_t sum;
	uint32_t src, dst;
	// Compared only if the row has bytes beyond hlen; the last row's 0 is a filler.
	uint8_t first_payload;
};

const ipv4_case ipv4_cases[] = {
	{"plain UDP header",
	    {0x45, 0x10, 0x05, 0xdc, 0x12, 0x34, 0x40, 0x00, 0x40, 0x11, 0xab, 0xcd, 10, 0, 0, 1,
		192, 168, 1, 2, 0x99},
	    4, 20, 0x10, 1500, 0x1234, 0x4000, 64, 17, 0xabcd, 0x0a000001, 0xc0a80102, 0x99},
	{"options, a fragment, every high bit set",
	    {0x46, 0xff, 0xff, 0xfe, 0xfe, 0xdc, 0x3f, 0xff, 0xff, 0x01, 0xff, 0xff, 255, 254, 253,
		252, 224, 0, 0, 1, 0x94, 0x04, 0x00, 0x00, 0x77},
	    4, 24, 0xff, 0xfffe, 0xfedc, 0x3fff, 255, 1, 0xffff, 0xfffefdfc, 0xe0000001, 0x77},
	{"another version, longest header field",
	    {0x6f, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0, 0, 0, 0,
		255, 255, 255, 255},
	    6, 60, 0, 20, 0, 0, 0, 6, 0, 0, 0xffffffff, 0},
};

TEST(IpView, Ipv4FieldsTable)
{
	for (const ipv4_case &c : ipv4_cases) {
		SCOPED_TRACE(c.name);
		odd_bytes b(c.bytes);
		ipv4_view ip(b.p());
		EXPECT_EQ(ip.vhl(), c.bytes[0]);
		EXPECT_EQ(ip.version(), c.version);
		EXPECT_EQ(ip.hlen(), c.hlen);
		EXPECT_EQ(ip.tos(), c.tos);
		EXPECT_EQ(ip.len(), c.len);
		EXPECT_EQ(ip.id(), c.id);
		EXPECT_EQ(ip.off(), c.off);
		EXPECT_EQ(ip.ttl(), c.ttl);
		EXPECT_EQ(ip.protocol(), c.proto);
		EXPECT_EQ(ip.sum(), c.sum);
		EXPECT_EQ(addr(ip.src()), c.src);
		EXPECT_EQ(addr(ip.dst()), c.dst);
		// Comparing pointers, not contents, pins src and dst to places inside the packet itself.
		EXPECT_EQ(ip.src(), b.p() + 12);
		EXPECT_EQ(ip.dst(), b.p() + 16);
		EXPECT_EQ(ip.payload(), b.p() + c.hlen);
		// The last row claims a 60-byte header but holds 20 bytes, so reading its payload would
		// run past the buffer.
		if (size_t(c.hlen) < c.bytes.size())
			EXPECT_EQ(*ip.payload(), c.first_payload);
	}
}

struct small_case {
	const char *name;
	std::vector<uint8_t> bytes;
	uint8_t type, code;
	uint16_t sum;
	// One word serves several accessors: the ICMP gateway, the IGMP group and, in its top byte,
	// the ICMP pointer.
	uint32_t word;		// bytes 4-7
	// The low half of word, so the two must agree in a new row: 0x000005dc goes with 1500.
	uint16_t low;		// bytes 6-7
};

const small_case small_cases[] = {
	{"fragmentation needed", {3, 4, 0x12, 0x34, 0, 0, 0x05, 0xdc}, 3, 4, 0x1234, 0x05dc, 1500},
	{"redirect", {5, 1, 0xff, 0xfe, 10, 1, 2, 3}, 5, 1, 0xfffe, 0x0a010203, 0x0203},
	{"group report", {0x16, 100, 0x00, 0x01, 224, 0, 0, 251}, 0x16, 100, 1, 0xe00000fb, 0xfb},
};

TEST(IpView, IcmpAndIgmpFieldsTable)
{
	for (const small_case &c : small_cases) {
		SCOPED_TRACE(c.name);
		odd_bytes b(c.bytes);
		icmp_view icp(b.p());
		EXPECT_EQ(icp.type(), c.type);
		EXPECT_EQ(icp.code(), c.code);
		EXPECT_EQ(icp.sum(), c.sum);
		EXPECT_EQ(addr(icp.gateway()), c.word);
		// For the redirect row, 0x0a010203 >> 24 leaves 10, the byte at offset 4.
		EXPECT_EQ(icp.pointer(), uint8_t(c.word >> 24));
		EXPECT_EQ(icp.next_mtu(), c.low);
		// The rows end at byte 8, so this address is one past the data and is compared, never
		// read.
		EXPECT_EQ(icp.quote(), b.p() + 8);
		// The same eight bytes are read again as IGMP, whose type, code, checksum and group sit at
		// the same offsets.
		igmp_view ig(b.p());
		EXPECT_EQ(ig.type(), c.type);
		EXPECT_EQ(ig.code(), c.code);
		EXPECT_EQ(ig.sum(), c.sum);
		EXPECT_EQ(addr(ig.group()), c.word);
	}
}

TEST(IpView, UdpFieldsTable)
{
	struct {
		std::vector<uint8_t> bytes;
		// Values such as 0xc001 and 0xfff7 differ when byte-swapped, so a read in the wrong order
		// fails.
		uint16_t sport, dport, len, sum;
	} cases[] = {
		{{0x00, 0x35, 0xc0, 0x01, 0x00, 0x08, 0x00, 0x00}, 53, 0xc001, 8, 0},
		{{0xff, 0xff, 0x00, 0x01, 0xff, 0xf7, 0xab, 0xcd}, 0xffff, 1, 0xfff7, 0xabcd},
	};
	for (const auto &c : cases) {
		odd_bytes b(c.bytes);
		udp_view uh(b.p());
		EXPECT_EQ(uh.sport(), c.sport);
		EXPECT_EQ(uh.dport(), c.dport);
		EXPECT_EQ(uh.len(), c.len);
		EXPECT_EQ(uh.sum(), c.sum);
	}
}

TEST(IpView, TcpFieldsTable)
{
	struct {
		const char *name;
		std::vector<uint8_t> bytes;
		uint16_t sport, dport;
		uint32_t seq, ack;
		// In bytes, from the high nibble of byte 12: 0x60 gives 24. The rows stop at the fixed 20
		// bytes, so no option may be read here.
		int hlen;
		// All eight bits of byte 13. In the second row byte 12 is 0xff too, which shows that the
		// reserved low nibble leaks into neither hlen (60) nor flags.
		uint8_t flags;
		uint16_t win, sum, urp;
	} cases[] = {
		{"a SYN with options",
		    {0x04, 0x00, 0x00, 0x17, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0x60, 0x02,
			0xff, 0xff, 0x12, 0x34, 0x00, 0x00},
		    1024, 23, 0x01020304, 0, 24, TH_SYN, 0xffff, 0x1234, 0},
		{"every high bit, reserved bits set",
		    {0xff, 0xfe, 0x80, 0x01, 0xff, 0xff, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x01, 0xff, 0xff,
			0x80, 0x00, 0xfe, 0xdc, 0x80, 0x01},
		    0xfffe, 0x8001, 0xfffffffe, 0x80000001, 60, 0xff, 0x8000, 0xfedc, 0x8001},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		odd_bytes b(c.bytes);
		tcp_view th(b.p());
		EXPECT_EQ(th.sport(), c.sport);
		EXPECT_EQ(th.dport(), c.dport);
		EXPECT_EQ(th.seq(), c.seq);
		EXPECT_EQ(th.ack(), c.ack);
		EXPECT_EQ(th.hlen(), c.hlen);
		EXPECT_EQ(th.flags(), c.flags);
		EXPECT_EQ(th.win(), c.win);
		EXPECT_EQ(th.sum(), c.sum);
		EXPECT_EQ(th.urp(), c.urp);
	}
}

TEST(IpView, ArpFieldsTable)
{
	struct {
		// Just the fixed eight bytes; the addresses that hln and pln measure are absent.
		std::vector<uint8_t> bytes;
		uint16_t hrd, pro;
		uint8_t hln, pln;
		uint16_t op;
	} cases[] = {
		{{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02}, 1, 0x0800, 6, 4, 2},
		{{0xff, 0x06, 0x86, 0xdd, 255, 16, 0x01, 0x00}, 0xff06, 0x86dd, 255, 16, 0x0100},
	};
	for (const auto &c : cases) {
		odd_bytes b(c.bytes);
		arp_view ar(b.p());
		EXPECT_EQ(ar.hrd(), c.hrd);
		EXPECT_EQ(ar.pro(), c.pro);
		EXPECT_EQ(ar.hln(), c.hln);
		EXPECT_EQ(ar.pln(), c.pln);
		EXPECT_EQ(ar.op(), c.op);
	}
}

} // namespace ip_view_t
