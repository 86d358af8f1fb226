// The packet-options records: each option's bounds and refusals, the
// control-message walk of a send, the sticky record of option 25, the
// copy and release of records, the reading of sticky options, and the
// table check of every way a sender names an interface.

#include "pcb6_fixture.h"

#include "net/route/route_families.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/errno.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace ip6_pktopts_test {

using namespace kernel;
using namespace inet6test;
using bytes = std::vector<uint8_t>;

// The value is copied in host byte order, as a caller's int would lie in memory.
// EveryWayToNameAUnitIsChecked also uses it to pass an interface index.
bytes
int_bytes(int32_t v)
{
	bytes b(4);
	std::memcpy(b.data(), &v, 4);
	return b;
}

// An extension header of units*8 bytes whose length byte says so.
bytes
ext(int units, uint8_t fill = 0)
{
	// units must be at least 1, since the first two bytes are written unconditionally. The length
	// byte counts 8-byte units after the first, so ext(2) is 16 bytes with length byte 1. The fill
	// survives from byte 2 on, which lets a test tell one header from another.
	bytes b(size_t(units) * 8, fill);
	b[0] = 17;
	b[1] = uint8_t(units - 1);
	return b;
}

// A routing header of type 0 with n addresses.
bytes
rthdr0(int n, int segleft = -1, int type = 0)
{
	// Eight fixed bytes are followed by 16 for each address. With n = 3 that is 56 bytes and a
	// length byte of 6, and (6 + 1) * 8 is 56 again.
	bytes b(8 + size_t(n) * 16, 0x11);
	b[0] = 17;
	b[1] = uint8_t(n * 2);
	b[2] = uint8_t(type);
	// A negative segleft stands for n, the one count the option table accepts. Passing 2 with
	// three addresses builds the refused case.
	b[3] = uint8_t(segleft < 0 ? n : segleft);
	std::memset(&b[4], 0, 4);
	return b;
}

bytes
sin6(uint8_t len, uint8_t family, addr6 a)
{
	// The buffer is 28 bytes whatever len says, so a row can make the length byte disagree with
	// the data, as the one of length 16 does. The address starts at byte 8, and bytes not written
	// here stay zero.
	bytes b(28, 0);
	b[0] = len;
	b[1] = family;
	std::memcpy(&b[8], a.data(), 16);
	return b;
}

bytes
pktinfo(addr6 a, uint32_t ifindex)
{
	// The layout is the address in bytes 0 to 15, then the interface index in host order in bytes
	// 16 to 19. A zero address or a zero index means that part is not chosen.
	bytes b(20);
	std::memcpy(b.data(), a.data(), 16);
	std::memcpy(&b[16], &ifindex, 4);
	return b;
}

constexpr int STICKY = 1, SEND = 0;	// the record's use
constexpr int TCP = 6, UDP = 17;

TEST(Ip6PktOpts, OptionTable)
{
	const addr6 global = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
	const addr6 group = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
	struct {
		const char *what;
		int optname;
		bytes value;
		// sticky and cmsg together pick the path under test: sticky alone is a socket option, cmsg
		// alone a message of one send, both together the option 25 record, and neither is refused
		// with EINVAL. priv is handed over as a plain flag, so no credential is needed here.
		int priv, sticky, cmsg, proto;
		int error;
	} cases[] = {
	    {"hop limit per send", IPV6_HOPLIMIT, int_bytes(255), 0, SEND, 1, UDP, 0},
	    {"hop limit -1", IPV6_HOPLIMIT, int_bytes(-1), 0, SEND, 1, UDP, 0},
	    {"hop limit 256", IPV6_HOPLIMIT, int_bytes(256), 0, SEND, 1, UDP, EINVAL},
	    {"hop limit of 3 bytes", IPV6_HOPLIMIT, bytes(3), 0, SEND, 1, UDP, EINVAL},
	    {"hop limit sticky", IPV6_HOPLIMIT, int_bytes(5), 0, STICKY, 0, UDP, ENOPROTOOPT},
	    {"older hop limit as a sticky option", IPV6_2292HOPLIMIT, int_bytes(5), 0, STICKY, 0,
		UDP, ENOPROTOOPT},
	    {"not sticky, not a message", IPV6_TCLASS, int_bytes(1), 0, SEND, 0, UDP, EINVAL},
	    {"option 25 record with a new option", IPV6_TCLASS, int_bytes(1), 0, STICKY, 1, UDP,
		ENOPROTOOPT},
	    {"option 25 record with an older one", IPV6_2292HOPLIMIT, int_bytes(1), 0, STICKY, 1,
		UDP, 0},
	    {"traffic class 255", IPV6_TCLASS, int_bytes(255), 0, STICKY, 0, UDP, 0},
	    {"traffic class 256", IPV6_TCLASS, int_bytes(256), 0, STICKY, 0, UDP, EINVAL},
	    {"minimum MTU 1", IPV6_USE_MIN_MTU, int_bytes(1), 0, STICKY, 0, UDP, 0},
	    {"minimum MTU 2", IPV6_USE_MIN_MTU, int_bytes(2), 0, STICKY, 0, UDP, EINVAL},
	    {"temporary addresses -2", IPV6_PREFER_TEMPADDR, int_bytes(-2), 0, STICKY, 0, UDP,
		EINVAL},
	    {"don't fragment of 2 bytes", IPV6_DONTFRAG, bytes(2), 0, STICKY, 0, UDP, EINVAL},
	    {"packet info", IPV6_PKTINFO, pktinfo(addr6{}, 0), 0, SEND, 1, UDP, 0},
	    {"packet info of 19 bytes", IPV6_PKTINFO, bytes(19), 0, SEND, 1, UDP, EINVAL},
	    {"packet info, unknown interface", IPV6_PKTINFO, pktinfo(addr6{}, 987654), 0, SEND,
		1, UDP, ENXIO},
	    {"sticky source for TCP", IPV6_PKTINFO, pktinfo(global, 0), 0, STICKY, 0, TCP,
		EINVAL},
	    {"sticky source for UDP", IPV6_PKTINFO, pktinfo(global, 0), 0, STICKY, 0, UDP, 0},
	    {"next hop", IPV6_NEXTHOP, sin6(28, 28, global), 1, STICKY, 0, UDP, 0},
	    {"next hop unprivileged", IPV6_NEXTHOP, sin6(28, 28, global), 0, STICKY, 0, UDP,
		EPERM},
	    {"next hop of family 2", IPV6_NEXTHOP, sin6(28, 2, global), 1, STICKY, 0, UDP,
		EAFNOSUPPORT},
	    {"next hop of length 16", IPV6_NEXTHOP, sin6(16, 28, global), 1, STICKY, 0, UDP,
		EINVAL},
	    {"next hop cut short", IPV6_NEXTHOP, [&] { auto b = sin6(28, 28, global); b.resize(20);
		// The length byte still says 28 while 20 bytes are passed, so the size of the value has to
		// be checked as well as the length written inside it.
		return b; }(), 1, STICKY, 0, UDP, EINVAL},
	    {"next hop unspecified", IPV6_NEXTHOP, sin6(28, 28, addr6{}), 1, STICKY, 0, UDP,
		EINVAL},
	    {"next hop multicast", IPV6_NEXTHOP, sin6(28, 28, group), 1, STICKY, 0, UDP, EINVAL},
	    {"hop-by-hop", IPV6_HOPOPTS, ext(2), 1, STICKY, 0, UDP, 0},
	    {"hop-by-hop unprivileged", IPV6_HOPOPTS, ext(2), 0, STICKY, 0, UDP, EPERM},
	    {"hop-by-hop shorter than it says", IPV6_HOPOPTS, [] { auto b = ext(2); b.resize(12);
		// The header's own length byte claims 16 bytes and only 12 are passed. Trusting the byte
		// would read past the end of the value.
		return b; }(), 1, STICKY, 0, UDP, EINVAL},
	    {"hop-by-hop of one byte", IPV6_HOPOPTS, bytes(1), 1, STICKY, 0, UDP, EINVAL},
	    {"destination options", IPV6_DSTOPTS, ext(1), 1, STICKY, 0, UDP, 0},
	    {"destination options unprivileged", IPV6_RTHDRDSTOPTS, ext(1), 0, STICKY, 0, UDP,
		EPERM},
	    {"routing header, 3 addresses", IPV6_RTHDR, rthdr0(3), 0, STICKY, 0, UDP, 0},
	    {"routing header, segments left 2", IPV6_RTHDR, rthdr0(3, 2), 0, STICKY, 0, UDP,
		EINVAL},
	    {"routing header of type 2", IPV6_RTHDR, rthdr0(1, 1, 2), 0, STICKY, 0, UDP, EINVAL},
	    {"routing header without addresses", IPV6_RTHDR, rthdr0(0), 0, STICKY, 0, UDP,
		EINVAL},
	    {"routing header of 3 bytes", IPV6_RTHDR, bytes(3), 0, STICKY, 0, UDP, EINVAL},
	    {"routing header, odd length", IPV6_RTHDR, [] { auto b = ext(2); b[2] = 0; b[3] = 0;
		// Length byte 1 leaves 8 bytes after the fixed part, half an address. A type 0 header
		// needs an even length byte.
		return b; }(), 0, STICKY, 0, UDP, EINVAL},
	    {"unknown option", 99, int_bytes(0), 0, STICKY, 0, UDP, ENOPROTOOPT},
	    {"router message as a sticky option", IPV6_RTBL_INDEX, int_bytes(0), 0, STICKY, 0,
		UDP, ENOPROTOOPT},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The count is taken anew for each row, so a leak is reported under the row that caused it
		// and does not upset later ones.
		int64_t before = live(M_IP6OPT);
		ip6_pktopts o;
		ip6_initpktopts(&o);
		EXPECT_EQ(ip6_setpktopt(c.optname, c.value.data(), int(c.value.size()), &o, c.priv,
		    c.sticky, c.cmsg, c.proto, nullptr, nullptr), c.error);
		if (c.error != 0)	// a refusal leaves the record as it was
			EXPECT_EQ(live(M_IP6OPT), before);
		// Passing -1 releases all options at once. It runs after refusals too, where there should
		// be nothing to free, and the count must be back at its start either way.
		ip6_clearpktopts(&o, -1);
		EXPECT_EQ(live(M_IP6OPT), before);
	}
}

TEST(Ip6PktOpts, ValuesLandInTheirSlots)
{
	ip6_pktopts o;
	ip6_initpktopts(&o);
	// In these four fields -1 means not set. Zero could not serve, being a legal value for the hop
	// limit and the traffic class.
	EXPECT_EQ(o.ip6po_hlim, -1);
	EXPECT_EQ(o.ip6po_tclass, -1);
	EXPECT_EQ(o.ip6po_minmtu, -1);
	EXPECT_EQ(o.ip6po_prefer_tempaddr, -1);
	// Calls here are privileged, so a refusal can't come from the privilege check. cmsg is the
	// opposite of sticky, so SEND arrives as a control message and STICKY as a socket option.
	auto set = [&](int name, const bytes &b, int sticky = STICKY, int proto = UDP) {
		return ip6_setpktopt(name, b.data(), int(b.size()), &o, 1, sticky, !sticky, proto,
		    nullptr, nullptr);
	};
	// The older destination options go before a routing header while
	// there is none, after it once there is one.
	EXPECT_EQ(set(IPV6_2292DSTOPTS, ext(1, 0xd1), SEND), 0);
	ASSERT_NE(o.ip6po_dest1, nullptr);
	EXPECT_EQ(o.ip6po_dest2, nullptr);
	EXPECT_EQ(set(IPV6_RTHDR, rthdr0(1)), 0);
	EXPECT_EQ(set(IPV6_2292DSTOPTS, ext(2, 0xd2), SEND), 0);
	ASSERT_NE(o.ip6po_dest2, nullptr);
	// Byte 2 is the first one ext() leaves at its fill. 0xd2 here and 0xd1 in the other slot prove
	// that the second header went behind the routing header without disturbing the first.
	EXPECT_EQ(o.ip6po_dest2[2], 0xd2);
	EXPECT_EQ(o.ip6po_dest1[2], 0xd1);
	// A second header replaces the first; length 0 clears.
	EXPECT_EQ(set(IPV6_RTHDRDSTOPTS, ext(3, 0xd3)), 0);
	// Three units give length byte 2, where the header replaced had 0.
	EXPECT_EQ(o.ip6po_dest1[1], 2);
	EXPECT_EQ(set(IPV6_RTHDRDSTOPTS, bytes()), 0);
	EXPECT_EQ(o.ip6po_dest1, nullptr);
	// Don't fragment is not for TCP.
	EXPECT_EQ(set(IPV6_DONTFRAG, int_bytes(7), STICKY, TCP), 0);
	// For TCP the call reports success yet leaves the flag clear, so the return value alone
	// doesn't tell whether the option took effect.
	EXPECT_EQ(o.ip6po_flags & IP6PO_DONTFRAG, 0u);
	EXPECT_EQ(set(IPV6_DONTFRAG, int_bytes(7)), 0);
	// A non-zero value such as 7 switches the flag on. The number itself isn't stored.
	EXPECT_EQ(o.ip6po_flags & IP6PO_DONTFRAG, IP6PO_DONTFRAG);
	EXPECT_EQ(set(IPV6_DONTFRAG, int_bytes(0)), 0);
	EXPECT_EQ(o.ip6po_flags & IP6PO_DONTFRAG, 0u);
	// An unspecified sticky packet info clears the one set.
	EXPECT_EQ(set(IPV6_PKTINFO, pktinfo(a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 9}), 0)), 0);
	ASSERT_NE(o.ip6po_pktinfo, nullptr);
	EXPECT_EQ(set(IPV6_PKTINFO, pktinfo(addr6{}, 0)), 0);
	EXPECT_EQ(o.ip6po_pktinfo, nullptr);
	ip6_clearpktopts(&o, -1);
	EXPECT_EQ(o.ip6po_rthdr, nullptr);
	EXPECT_EQ(o.ip6po_dest2, nullptr);
}

TEST(Ip6PktOpts, CopyAndRelease)
{
	int64_t before = live(M_IP6OPT);
	ip6_pktopts src;
	ip6_initpktopts(&src);
	auto set = [&](int name, const bytes &b) {
		return ip6_setpktopt(name, b.data(), int(b.size()), &src, 1, STICKY, 0, UDP, nullptr,
		    nullptr);
	};
	ASSERT_EQ(set(IPV6_HOPOPTS, ext(1)), 0);
	ASSERT_EQ(set(IPV6_RTHDRDSTOPTS, ext(2)), 0);
	ASSERT_EQ(set(IPV6_RTHDR, rthdr0(2)), 0);
	ASSERT_EQ(set(IPV6_DSTOPTS, ext(3)), 0);
	ASSERT_EQ(set(IPV6_NEXTHOP, sin6(28, 28, a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 3}))), 0);
	// No packet info is set at this point, so the unspecified one is stored and not taken as a
	// request to clear. It is the sixth allocation counted below.
	ASSERT_EQ(set(IPV6_PKTINFO, pktinfo(addr6{}, 0)), 0);
	ASSERT_EQ(set(IPV6_TCLASS, int_bytes(0x28)), 0);
	ASSERT_EQ(set(IPV6_USE_MIN_MTU, int_bytes(1)), 0);
	ASSERT_EQ(set(IPV6_DONTFRAG, int_bytes(1)), 0);
	ip6_pktopts *dup = ip6_copypktopts(&src, 1);
	ASSERT_NE(dup, nullptr);
	// Six blocks belong to src (four extension headers, the next hop and the packet info), six are
	// their copies, and one is the new record. src itself is on the stack and isn't counted.
	EXPECT_EQ(live(M_IP6OPT), before + 6 + 6 + 1);
	EXPECT_EQ(dup->ip6po_tclass, 0x28);
	EXPECT_EQ(dup->ip6po_flags, IP6PO_DONTFRAG);
	EXPECT_EQ(dup->ip6po_minmtu, -1);	// not copied
	// Distinct pointers matter because both records are released below: a shared header would be
	// freed twice. The compared length comes from the source header's own length byte.
	for (auto [a, b] : {std::pair{dup->ip6po_hbh, src.ip6po_hbh}, {dup->ip6po_dest1,
	    src.ip6po_dest1}, {dup->ip6po_rthdr, src.ip6po_rthdr}, {dup->ip6po_dest2,
	    src.ip6po_dest2}}) {
		ASSERT_NE(a, b);	// copies of their own
		EXPECT_EQ(std::memcmp(a, b, size_t(ip6_ext_len(b))), 0);
	}
	EXPECT_EQ(std::memcmp(dup->ip6po_nexthop, src.ip6po_nexthop, 28), 0);
	// ip6_freepcbopts gives back the record along with its options. src is a local variable, so it
	// may only be cleared.
	ip6_freepcbopts(dup);
	ip6_clearpktopts(&src, -1);
	EXPECT_EQ(live(M_IP6OPT), before);
	EXPECT_EQ(copypktopts(nullptr, &src, 0), EINVAL);
}

TEST(Ip6PktOpts, ClearOneOption)
{
	ip6_pktopts o;
	ip6_initpktopts(&o);
	bytes h = ext(1), r = rthdr0(1);
	ASSERT_EQ(ip6_setpktopt(IPV6_HOPOPTS, h.data(), 8, &o, 1, STICKY, 0, UDP, nullptr,
	    nullptr), 0);
	ASSERT_EQ(ip6_setpktopt(IPV6_RTHDR, r.data(), int(r.size()), &o, 1, STICKY, 0, UDP,
	    nullptr, nullptr), 0);
	// Written straight into the field, because ip6_setpktopt refuses a sticky IPV6_HOPLIMIT with
	// ENOPROTOOPT.
	o.ip6po_hlim = 9;
	ip6_clearpktopts(&o, IPV6_HOPOPTS);
	EXPECT_EQ(o.ip6po_hbh, nullptr);
	EXPECT_NE(o.ip6po_rthdr, nullptr);
	// Clearing by name must leave the other options alone, both the allocated routing header and
	// this plain number.
	EXPECT_EQ(o.ip6po_hlim, 9);
	ip6_clearpktopts(&o, IPV6_HOPLIMIT);
	EXPECT_EQ(o.ip6po_hlim, -1);
	ip6_clearpktopts(&o, -1);
	EXPECT_EQ(o.ip6po_rthdr, nullptr);
}

// A buffer of control messages {u32 length, u32 level, u32 type, data}.
struct cmsgs {
	bytes b;
	// len_delta changes the length written in the header but not the bytes stored, so a message
	// can lie about its size. Returning the object lets calls be chained.
	cmsgs &add(int level, int type, const bytes &data, int len_delta = 0)
	{
		// Four data bytes give 16. A delta of 8 claims 24, past the end of the buffer, and a delta
		// of -13 wraps in unsigned arithmetic to 3, less than the 12-byte header.
		uint32_t len = uint32_t(12 + data.size() + size_t(len_delta));
		// Kept as an offset and not a pointer, since the resize may move the storage.
		size_t at = b.size();
		b.resize(at + 12);
		std::memcpy(&b[at], &len, 4);
		std::memcpy(&b[at + 4], &level, 4);
		std::memcpy(&b[at + 8], &type, 4);
		b.insert(b.end(), data.begin(), data.end());
		// The next header has to start on a 4-byte boundary. The padding is left out of the length
		// field: one data byte gives length 13 but takes up 16.
		b.resize((b.size() + 3) & ~size_t(3));
		return *this;
	}
	// The caller owns the returned buffer and frees it with m_freem.
	mbuf *m() const
	{
		mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
		// Messages too long for the buffer's own space get a cluster before the copy.
		if (b.size() > size_t(m_trailingspace(c)))
			m_clget(c, M_DONTWAIT);
		if (!b.empty())
			std::memcpy(mtod<uint8_t *>(c), b.data(), b.size());
		c->len = int32_t(b.size());
		return c;
	}
};

TEST(Ip6PktOpts, ControlMessageWalk)
{
	ip6_pktopts sticky;
	ip6_initpktopts(&sticky);
	bytes tc = int_bytes(0x20);
	ASSERT_EQ(ip6_setpktopt(IPV6_TCLASS, tc.data(), 4, &sticky, 0, STICKY, 0, UDP, nullptr,
	    nullptr), 0);
	struct {
		const char *what;
		cmsgs c;
		int error;
		// A refusal expects -1 even where an earlier message was good: in the refused-option row
		// the hop limit 7 is read first, then the traffic class 300 undoes the whole record. In
		// the first row the message of level 0 is passed over and 7 stays.
		int hlim;
	} cases[] = {
	    {"hop limit and an other level's message", cmsgs{}.add(41, IPV6_HOPLIMIT,
		int_bytes(7)).add(0, 7, int_bytes(1)), 0, 7},
	    {"empty buffer", cmsgs{}, 0, -1},
	    {"message shorter than its header", cmsgs{}.add(41, IPV6_HOPLIMIT, int_bytes(7), -1 -
		4 - 8), EINVAL, -1},
	    {"message past the buffer", cmsgs{}.add(41, IPV6_HOPLIMIT, int_bytes(7), 8), EINVAL,
		-1},
	    {"trailing bytes too few for a header", [] { cmsgs c; c.add(41, IPV6_HOPLIMIT,
		int_bytes(7)); c.b.resize(c.b.size() + 8); return c; }(), EINVAL, -1},
	    {"refused option", cmsgs{}.add(41, IPV6_HOPLIMIT, int_bytes(7)).add(41, IPV6_TCLASS,
		int_bytes(300)), EINVAL, -1},
	    {"hop-by-hop unprivileged", cmsgs{}.add(41, IPV6_HOPOPTS, ext(1)), EPERM, -1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		int64_t before = live(M_IP6OPT);
		// The record goes in without ip6_initpktopts, as the walk itself is expected to leave it
		// in a defined state on success and on failure.
		ip6_pktopts o;
		mbuf *m = c.c.m();
		EXPECT_EQ(ip6_setpktopts(m, &o, &sticky, 0, UDP, nullptr, nullptr), c.error);
		EXPECT_EQ(o.ip6po_hlim, c.hlim);
		// The sticky traffic class comes along on success; a failure
		// leaves nothing behind.
		EXPECT_EQ(o.ip6po_tclass, c.error == 0 ? 0x20 : -1);
		ip6_clearpktopts(&o, -1);
		EXPECT_EQ(live(M_IP6OPT), before);
		m_freem(m);
	}
	// A chain of two buffers is refused.
	ip6_pktopts o;
	mbuf *m = cmsgs{}.add(41, IPV6_HOPLIMIT, int_bytes(7)).m();
	m->next = cmsgs{}.add(41, IPV6_HOPLIMIT, int_bytes(8)).m();
	EXPECT_EQ(ip6_setpktopts(m, &o, nullptr, 0, UDP, nullptr, nullptr), EINVAL);
	// Frees both buffers, the second through the link made above.
	m_freem(m);
	// A missing buffer is an error, unlike the empty one in the table, which succeeds.
	EXPECT_EQ(ip6_setpktopts(nullptr, &o, nullptr, 0, UDP, nullptr, nullptr), EINVAL);
	ip6_clearpktopts(&sticky, -1);
}

TEST(Ip6PktOpts, RouterMessages)
{
	// len is the length the record states and size the bytes really passed. The interface index
	// sits at byte 4 in host order.
	auto link = [](uint8_t len, uint8_t family, uint32_t index, size_t size = 8) {
		bytes b(size, 0);
		b[0] = len;
		b[1] = family;
		std::memcpy(&b[4], &index, 4);
		return b;
	};
	addr6 a = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5});
	struct {
		const char *what;
		int type;
		bytes data;
		int error;
		uint32_t out, second;
		// The given flags keep "chose 0" apart from "chose nothing": outgoing interface 0 yields
		// out 0 with out_given 1, while a refused message leaves both at 0.
		int out_given, src_given, table_given;
		uint16_t table;
	} cases[] = {
	    {"outgoing interface 0", IPV6_OUTIF, link(8, 18, 0), 0, 0, 0, 1, 0, 0, 0},
	    {"second interface without a socket", IPV6_SECONDIF, link(8, 18, 77), EPERM, 0, 0, 0,
		0, 0, 0},
	    {"link record of family 2", IPV6_OUTIF, link(8, 2, 0), EINVAL, 0, 0, 0, 0, 0, 0},
	    {"link record of length 6", IPV6_OUTIF, link(6, 18, 0), EINVAL, 0, 0, 0, 0, 0, 0},
	    {"link record longer than the message", IPV6_OUTIF, link(12, 18, 0), EMSGSIZE, 0, 0,
		0, 0, 0, 0},
	    {"no source", IPV6_SRCADDR, bytes(16, 0), 0, 0, 0, 0, 1, 0, 0},
	    {"source without a PCB", IPV6_SRCADDR, bytes(a.begin(), a.end()), EINVAL, 0, 0, 0, 0,
		0, 0},
	    {"source of 8 bytes", IPV6_SRCADDR, bytes(8, 0), EMSGSIZE, 0, 0, 0, 0, 0, 0},
	    {"table 0", IPV6_RTBL_INDEX, int_bytes(0), 0, 0, 0, 0, 0, 1, 0},
	    {"table -1", IPV6_RTBL_INDEX, int_bytes(-1), EINVAL, 0, 0, 0, 0, 0, 0},
	    {"table of 2 bytes", IPV6_RTBL_INDEX, bytes(2, 0), EMSGSIZE, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ip6_pktopts o;
		ip6_pktchoice ch = {};
		mbuf *m = cmsgs{}.add(41, c.type, c.data).m();
		// No PCB is passed, so there is no credential to judge by. Interface 0, table 0 and the
		// all-zero source still pass, while second interface 77 and a real source address are
		// refused.
		EXPECT_EQ(ip6_setpktopts(m, &o, nullptr, 0, UDP, nullptr, &ch), c.error);
		m_freem(m);
		EXPECT_EQ(ch.out_ifl, c.out);
		EXPECT_EQ(ch.second_ifl, c.second);
		EXPECT_EQ(ch.out_ifl_given, c.out_given);
		EXPECT_EQ(ch.src_given, c.src_given);
		EXPECT_EQ(ch.table_given, c.table_given);
		EXPECT_EQ(ch.table, c.table);
		ip6_clearpktopts(&o, -1);
	}
}

// A socket of a user's PCB, its credential the user's.
struct user_pcb {
	// One credential reference is held here and lent to the socket, so it is freed once. The PCB
	// points at the socket inside the same object, so a user_pcb must not be copied or moved.
	ucred *cr = crget();
	socket so = {};
	inpcb pcb = {};
	explicit user_pcb(uid_t uid)
	{
		cr->cr_uid = uid;
		so.so_cred = cr;
		pcb.inp_socket = &so;
		// MTX_RECURSE lets a thread that already holds the lock take it again.
		mtx_init(&pcb.inp_mtx, "inp6", nullptr, MTX_DEF | MTX_RECURSE);
	}
	~user_pcb()
	{
		mtx_destroy(&pcb.inp_mtx);
		crfree(cr);
	}
};

TEST(Ip6PktOpts, SourceMessageNeedsTheSuperuser)
{
	addr6 a = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 5});
	bytes data(a.begin(), a.end());
	for (uid_t uid : {uid_t(0), uid_t(1000)}) {
		SCOPED_TRACE(uid);
		user_pcb U(uid);
		ip6_pktchoice ch = {};
		// The choice record carries input as well as results, so this flag is set after the
		// zeroing and before the call.
		ch.skip_src_check = 1;
		ip6_pktopts o;
		mbuf *m = cmsgs{}.add(41, IPV6_SRCADDR, data).m();
		EXPECT_EQ(ip6_setpktopts(m, &o, nullptr, 0, UDP, &U.pcb, &ch), uid == 0 ? 0 : EPERM);
		EXPECT_EQ(ch.src_given, uid == 0 ? 1 : 0);
		if (uid == 0)
			EXPECT_EQ(std::memcmp(ch.src, a.data(), 16), 0);
		m_freem(m);
		ip6_clearpktopts(&o, -1);
	}
}

TEST(Ip6PktOpts, StickyRecordFromMessages)
{
	ip6_pktopts *sticky = nullptr;
	// The older set builds it; a new-set option in it is refused.
	mbuf *m = cmsgs{}.add(41, IPV6_2292HOPLIMIT, int_bytes(9)).add(41, IPV6_2292RTHDR,
	    rthdr0(1)).m();
	// The call creates the record through the null pointer. The control buffer remains the
	// caller's and is freed here after success and failure alike.
	ASSERT_EQ(ip6_pcbopts(&sticky, m, 0, UDP, nullptr), 0);
	m_freem(m);
	ASSERT_NE(sticky, nullptr);
	EXPECT_EQ(sticky->ip6po_hlim, 9);
	EXPECT_NE(sticky->ip6po_rthdr, nullptr);
	int64_t held = live(M_IP6OPT);
	m = cmsgs{}.add(41, IPV6_TCLASS, int_bytes(1)).m();
	EXPECT_EQ(ip6_pcbopts(&sticky, m, 0, UDP, nullptr), ENOPROTOOPT);
	m_freem(m);
	// A refused set doesn't keep the old one: the earlier hop limit and routing header are gone,
	// and the pointer is null so that nothing uses the freed record.
	EXPECT_EQ(sticky, nullptr);
	EXPECT_EQ(live(M_IP6OPT), held - 2);	// the record and its routing header
	// An empty buffer leaves the PCB without sticky options.
	m = cmsgs{}.add(41, IPV6_2292HOPLIMIT, int_bytes(9)).m();
	ASSERT_EQ(ip6_pcbopts(&sticky, m, 0, UDP, nullptr), 0);
	// The same buffer is reused with its length cut to 0, which makes it the empty request.
	m->len = 0;
	EXPECT_EQ(ip6_pcbopts(&sticky, m, 0, UDP, nullptr), 0);
	EXPECT_EQ(sticky, nullptr);
	m_freem(m);
	EXPECT_EQ(live(M_IP6OPT), held - 2);
}

TEST(Ip6PktOpts, ReadingStickyOptions)
{
	ip6_pktopts *o = nullptr;
	bytes h = ext(2, 0x5a);
	// With o still null, ip6_pcbopt allocates the record for its first option.
	ASSERT_EQ(ip6_pcbopt(IPV6_HOPOPTS, h.data(), int(h.size()), &o, 1, UDP, nullptr), 0);
	ASSERT_NE(o, nullptr);
	uint8_t buf[IP6_OPT_MAXLEN];
	struct {
		int optname;
		int len;
		// Unset options differ in how they read. Missing headers and the next hop give length 0,
		// and packet info still gives 20 bytes. The traffic class, held as -1, reads as 0, while
		// the minimum MTU and temporary address choices read as -1.
		int32_t value;	// for 4-byte answers
	} cases[] = {
	    {IPV6_HOPOPTS, 16, 0},
	    {IPV6_DSTOPTS, 0, 0},
	    {IPV6_RTHDR, 0, 0},
	    {IPV6_NEXTHOP, 0, 0},
	    {IPV6_PKTINFO, 20, 0},
	    {IPV6_USE_MIN_MTU, 4, -1},
	    {IPV6_TCLASS, 4, 0},
	    {IPV6_DONTFRAG, 4, 0},
	    {IPV6_PREFER_TEMPADDR, 4, -1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.optname);
		// len is the room in the buffer going in and the size of the answer coming out, so it must
		// be reset for each option.
		int len = int(sizeof buf);
		// The pattern makes an answer that was never written show up, as 0xeeeeeeee matches none
		// of the expected values.
		std::memset(buf, 0xee, sizeof buf);
		EXPECT_EQ(ip6_getpcbopt(o, c.optname, buf, &len), 0);
		EXPECT_EQ(len, c.len);
		if (c.len == 4) {
			int32_t v;
			std::memcpy(&v, buf, 4);
			EXPECT_EQ(v, c.value);
		}
	}
	int len = int(sizeof buf);
	ASSERT_EQ(ip6_getpcbopt(o, IPV6_HOPOPTS, buf, &len), 0);
	EXPECT_EQ(std::memcmp(buf, h.data(), h.size()), 0);
	EXPECT_EQ(ip6_getpcbopt(o, IPV6_HOPLIMIT, buf, &len), ENOPROTOOPT);
	// A short buffer gets what fits.
	len = 5;
	ASSERT_EQ(ip6_getpcbopt(o, IPV6_HOPOPTS, buf, &len), 0);
	// The length reported is what was copied, not the header's full 16 bytes.
	EXPECT_EQ(len, 5);
	ip6_freepcbopts(o);
}

// Naming an interface sends through its table, and stamping an arrival
// unit forges where a packet came from: each way a sender names a unit
// takes the check its IPv4 counterpart takes. A unit of another table
// wants the table privilege, the arrival unit the source privilege;
// naming no unit is open to all.
TEST(Ip6PktOpts, EveryWayToNameAUnitIsChecked)
{
	pcb6test::world &w = pcb6test::the_world();
	const uint32_t other = w.unit.unit.ifl_index;	// a unit of another table
	// Checked first, so that a failure below points at the privilege check and not at a missing
	// table.
	ASSERT_NE(rt_table_find(AF_INET6_RT, w.unit.fam.iff_rtbindex), nullptr);
	auto link = [](uint32_t index) {
		bytes b(8, 0);
		b[0] = 8;
		b[1] = 18;
		std::memcpy(&b[4], &index, 4);
		return b;
	};
	// Each way is a separate entry point with its own check: ip6_setpktopts, ip6_pcbopt and
	// ip6_setmoptions.
	enum way { SEND_MSG, STICKY_OPT, MCAST_IF };
	struct {
		const char *what;
		way how;
		int optname;
		bytes data;
		bool needs_privilege;
	} cases[] = {
	    {"packet info per send", SEND_MSG, IPV6_PKTINFO, pktinfo(addr6{}, other), true},
	    {"packet info per send, no unit", SEND_MSG, IPV6_PKTINFO, pktinfo(addr6{}, 0), false},
	    {"sticky packet info", STICKY_OPT, IPV6_PKTINFO, pktinfo(addr6{}, other), true},
	    {"sticky packet info, no unit", STICKY_OPT, IPV6_PKTINFO, pktinfo(addr6{}, 0), false},
	    {"outgoing unit", SEND_MSG, IPV6_OUTIF, link(other), true},
	    {"arrival unit", SEND_MSG, IPV6_SECONDIF, link(other), true},
	    {"multicast unit", MCAST_IF, 9, int_bytes(int32_t(other)), true},
	    {"multicast unit 0", MCAST_IF, 9, int_bytes(0), false},
	};
	for (auto &c : cases) {
		for (uid_t uid : {uid_t(0), uid_t(1000)}) {
			SCOPED_TRACE(std::string(c.what) + (uid == 0 ? ", privileged" : ", unprivileged"));
			// A fresh PCB for each user and row keeps an accepted choice from carrying over into
			// the next case.
			user_pcb U(uid);
			inpcb &pcb = U.pcb;
			// For the unit of another table, user 1000 expects EPERM and user 0 expects 0. Rows
			// naming no unit expect 0 for both.
			const int want = c.needs_privilege && uid != 0 ? EPERM : 0;
			if (c.how == SEND_MSG) {
				ip6_pktopts o;
				ip6_pktchoice ch = {};
				mbuf *m = cmsgs{}.add(41, c.optname, c.data).m();
				EXPECT_EQ(ip6_setpktopts(m, &o, nullptr, 0, UDP, &pcb, &ch), want);
				if (want != 0) {
					EXPECT_EQ(ch.out_ifl, 0u);
					EXPECT_EQ(ch.second_ifl, 0u);
				}
				m_freem(m);
				ip6_clearpktopts(&o, -1);
			} else if (c.how == STICKY_OPT) {
				ip6_pktopts *sticky = nullptr;
				EXPECT_EQ(ip6_pcbopt(c.optname, c.data.data(), int(c.data.size()), &sticky,
				    0, UDP, &pcb), want);
				// A refusal may leave the pointer null or leave an empty record behind. Either
				// will do, as long as no packet info stays in it.
				if (want != 0 && sticky != nullptr)
					EXPECT_EQ(sticky->ip6po_pktinfo, nullptr);
				ip6_freepcbopts(sticky);
			} else {
				// The option works on a copy, so the row's data is unchanged for the comparison
				// below and for the second user.
				bytes v = c.data;
				sockopt so_opt{SOPT_SET, 41, c.optname, v.data(), v.size(), nullptr};
				EXPECT_EQ(ip6_setmoptions(&so_opt, &pcb, &pcb.in6p_moptions), want);
				uint32_t index;
				std::memcpy(&index, c.data.data(), 4);
				EXPECT_EQ(pcb.inp_ifl_idx, want == 0 ? index : 0u)
				    << "the bound unit follows only an accepted choice";
			}
		}
	}
}

} // namespace ip6_pktopts_test
