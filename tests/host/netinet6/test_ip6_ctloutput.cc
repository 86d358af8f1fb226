// IPv6-level socket options on a PCB built here: flag options and the
// older set's exclusions, privilege, bounds of the integer options, the
// sticky packet options through the socket, the flow word, v6-only before
// binding, the router-alert interest count, and the raw checksum option.

#include "inet6_fixture.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/errno.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace ip6_ctloutput_test {

using namespace kernel;
using namespace inet6test;
using bytes = std::vector<uint8_t>;

// A socket and PCB wired together by hand, so the option code can be called directly. The members
// point at each other, so an object must not be copied or moved.
struct pcb6 {
	protosw proto = {};
	ucred cred = {};
	socket so = {};
	inpcb inp = {};
	explicit pcb6(int protocol = 17)
	{
		proto.pr_protocol = uint16_t(protocol);
		so.so_proto = &proto;
		so.so_cred = &cred;
		so.so_pcb = &inp;
		inp.inp_socket = &so;
		// -1 stands for "use the default hop limit"; a zeroed field would read as a real limit of
		// 0.
		inp.in6p_hops = -1;
		// Both families are on, which is why setting the hop limit also reaches inp_ip6_ttl and
		// why the v6-only option has an IPv4 flag to clear.
		inp.inp_vflag = INP_IPV6 | INP_IPV4;
		mtx_init(&inp.inp_mtx, "inp6", nullptr, MTX_DEF | MTX_RECURSE);
	}
	~pcb6()
	{
		// Sticky options set during a test hang off the PCB and are released here; the pointer is
		// null when none were set.
		ip6_freepcbopts(static_cast<ip6_pktopts *>(inp.in6p_outputopts));
		mtx_destroy(&inp.inp_mtx);
	}
};

// Gives the value's four bytes in host order, as an option caller would pass an int.
bytes
i32(int32_t v)
{
	bytes b(4);
	std::memcpy(b.data(), &v, 4);
	return b;
}

// A user thread: its requests are not privileged.
struct user_thread {
	ucred *cred = crget();
	// A copy of thread0 with its credential replaced, so thread0 itself keeps its own; uid 1000 is
	// what makes the privilege checks refuse it.
	thread td = thread0;
	user_thread()
	{
		cred->cr_uid = cred->cr_ruid = 1000;
		td.td_ucred = cred;
	}
	~user_thread() { crfree(cred); }
};

// A null thread passes the privilege checks, as the paired rows of SetTable show, so only rows run
// as the user can fail for privilege. The default level 41 is IPv6.
int
set(pcb6 &P, int name, bytes v, thread *td = nullptr, int level = 41)
{
	sockopt s{SOPT_SET, level, name, v.data(), v.size(), td};
	return ip6_ctloutput(&P.so, &s);
}

struct got {
	int error;
	bytes value;
};

got
get(pcb6 &P, int name)
{
	// The filler 0xcc makes bytes the call reports but never wrote stand out from zeros.
	bytes buf(IP6_OPT_MAXLEN, 0xcc);
	sockopt s{SOPT_GET, 41, name, buf.data(), buf.size(), nullptr};
	int e = ip6_ctloutput(&P.so, &s);
	// The call replaces sopt_valsize with the length it returned, so the value is cut to that;
	// after an error it is empty.
	buf.resize(e == 0 ? s.sopt_valsize : 0);
	return {e, buf};
}

int
get_int(pcb6 &P, int name)
{
	got g = get(P, name);
	EXPECT_EQ(g.error, 0);
	// A value that is neither four nor two bytes long leaves -12345, which no test expects, so a
	// wrong length shows as a wrong value. Two bytes, as the route table option returns, are read
	// low byte first.
	int32_t v = -12345;
	if (g.value.size() == 4)
		std::memcpy(&v, g.value.data(), 4);
	else if (g.value.size() == 2)
		v = g.value[0] | g.value[1] << 8;
	return v;
}

TEST(Ip6CtlOutput, SetTable)
{
	user_thread user;
	struct {
		const char *what;
		int name;
		bytes value;
		bool as_user;
		int error;
	} cases[] = {
	    {"hop limit 255", 4, i32(255), false, 0},
	    {"hop limit 256", 4, i32(256), false, EINVAL},
	    {"hop limit -2", 4, i32(-2), false, EINVAL},
	    {"hop limit of 2 bytes", 4, bytes(2), false, EINVAL},
	    {"multicast hops 256", 10, i32(256), false, EINVAL},
	    {"multicast loop 2", 11, i32(2), false, EINVAL},
	    {"multicast interface that does not exist", 9, i32(987654), false, EADDRNOTAVAIL},
	    // The unspecified group is the super-user's; without a family to
	    // join it on, nothing is joined.
	    {"join group", 12, bytes(20), false, EADDRNOTAVAIL},
	    {"join group as a user", 12, bytes(20), true, EACCES},
	    {"join group short", 12, bytes(16), false, EINVAL},
	    {"leave group never joined", 13, bytes(20), false, EADDRNOTAVAIL},
	    {"port range 3", 14, i32(3), false, EINVAL},
	    {"receive hop-by-hop as a user", 39, i32(1), true, EPERM},
	    {"receive destination options as a user", 40, i32(1), true, EPERM},
	    {"older hop-by-hop as a user", 22, i32(1), true, EPERM},
	    {"receive packet info as a user", 36, i32(1), true, 0},
	    {"logical interface -1", 64, i32(-1), false, EINVAL},
	    {"logical interface that does not exist", 64, i32(987654), false, EINVAL},
	    {"route table -1", 67, i32(-1), false, EINVAL},
	    {"route table that does not exist", 67, i32(4000), false, EINVAL},
	    {"flow label 0x100000", 69, i32(0x100000), false, EINVAL},
	    {"traffic class 256", 70, i32(256), false, EINVAL},
	    {"hop limit as a sticky option", 47, i32(5), false, ENOPROTOOPT},
	    {"next hop as a user", 48, bytes(28), true, EPERM},
	    {"checksum is the raw socket's", 26, i32(2), false, ENOPROTOOPT},
	    {"unknown option", 99, i32(0), false, ENOPROTOOPT},
	    {"other level", 4, i32(1), false, EINVAL},
	};
	// Every row gets a PCB of its own, so an option accepted in one row cannot change the outcome
	// of another.
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		pcb6 P;
		// The row named "other level" is picked out by its text and sent to level 0; renaming it
		// would send it to level 41 like the rest.
		EXPECT_EQ(set(P, c.name, c.value, c.as_user ? &user.td : nullptr,
		    std::string(c.what) == "other level" ? 0 : 41), c.error);
	}
	pcb6 P;
	EXPECT_EQ(ip6_ctloutput(&P.so, nullptr), EINVAL);
}

TEST(Ip6CtlOutput, ValuesReadBack)
{
	pcb6 P;
	int saved = ip6_defmcasthlim;
	// The multicast default is fixed at 1 so that the reads below have a known answer; the old
	// value is put back at the end.
	ip6_defmcasthlim = 1;
	ASSERT_EQ(set(P, 4, i32(200)), 0);
	EXPECT_EQ(get_int(P, 4), 200);
	EXPECT_EQ(P.inp.inp_ip6_ttl, 200);		// the socket carries IPv4 too
	ASSERT_EQ(set(P, 4, i32(-1)), 0);
	EXPECT_EQ(get_int(P, 4), -1);			// back to the default
	EXPECT_EQ(get_int(P, 10), 1);			// never set: the default
	ASSERT_EQ(set(P, 10, i32(7)), 0);
	EXPECT_EQ(get_int(P, 10), 7);
	ASSERT_EQ(set(P, 10, i32(-1)), 0);
	// Unlike the unicast limit, which keeps -1, a multicast limit of -1 is stored as the default
	// of that moment, here 1.
	EXPECT_EQ(P.inp.in6p_mhops, 1);
	ASSERT_EQ(set(P, 11, i32(1)), 0);
	EXPECT_EQ(get_int(P, 11), 1);
	ASSERT_EQ(set(P, 14, i32(2)), 0);
	EXPECT_EQ(get_int(P, 14), 2);
	// The two port-range flags exclude each other: value 2 sets the low range and leaves the high
	// one clear.
	EXPECT_EQ(P.inp.inp_flags & (INP_HIGHPORT | INP_LOWPORT), uint32_t(INP_LOWPORT));
	// The flow word keeps label and class apart.
	ASSERT_EQ(set(P, 69, i32(0xabcde)), 0);
	ASSERT_EQ(set(P, 70, i32(0xb8)), 0);
	EXPECT_EQ(get_int(P, 69), 0xabcde);
	EXPECT_EQ(get_int(P, 70), 0xb8);
	// The class sits above the 20-bit label in network order: 0xb8 << 20 | 0xabcde is 0x0b8abcde.
	// Setting the class second must not disturb the label.
	EXPECT_EQ(be32_get(&P.inp.inp_flow), 0xb8u << 20 | 0xabcde);
	ASSERT_EQ(set(P, 67, i32(0)), 0);
	EXPECT_EQ(get(P, 67).value.size(), 2u);
	// Sticky options through the socket.
	ASSERT_EQ(set(P, IPV6_TCLASS, i32(0x28)), 0);
	EXPECT_EQ(get_int(P, IPV6_TCLASS), 0x28);
	// A whole 8-byte options header: next header 17, length 0 for the first 8 bytes only, then a
	// padding option of 2 + 4 bytes that fills the rest.
	bytes hbh = {17, 0, 1, 4, 0, 0, 0, 0};
	ASSERT_EQ(set(P, IPV6_HOPOPTS, hbh), 0);
	EXPECT_EQ(get(P, IPV6_HOPOPTS).value, hbh);
	EXPECT_EQ(get(P, IPV6_2292PKTOPTIONS).value.size(), 0u);
	EXPECT_EQ(get(P, IPV6_HOPLIMIT).error, ENOPROTOOPT);
	ip6_defmcasthlim = saved;
}

TEST(Ip6CtlOutput, OlderSetExcludesTheNewOne)
{
	pcb6 P;
	ASSERT_EQ(set(P, 19, i32(1)), 0);		// older packet information
	EXPECT_EQ(P.inp.inp_flags & IN6P_RFC2292, IN6P_RFC2292);
	EXPECT_EQ(get_int(P, 36), 1);			// the same flag
	// Once an older option has been set, the newer ones can no longer be set on this PCB, though
	// the read just above still works.
	EXPECT_EQ(set(P, 36, i32(1)), EINVAL);
	EXPECT_EQ(set(P, IPV6_HOPOPTS, bytes{17, 0, 1, 4, 0, 0, 0, 0}), EINVAL);
	EXPECT_EQ(set(P, IPV6_HOPLIMIT, i32(1)), EINVAL);
	// The older destination options set both flags.
	ASSERT_EQ(set(P, 23, i32(1)), 0);
	EXPECT_EQ(P.inp.inp_flags & (IN6P_DSTOPTS | IN6P_RTHDRDSTOPTS),
	    IN6P_DSTOPTS | IN6P_RTHDRDSTOPTS);
	EXPECT_EQ(get_int(P, 23), 1);
}

TEST(Ip6CtlOutput, RouterAlertInterestFollowsTheFlag)
{
	pcb6 A(103), B(103);
	// The count is global and indexed by protocol, so the checks are relative to its starting
	// value: A and B bring it to base + 2, A leaving to base + 1, B leaving to base. Repeated sets
	// must not count twice, and options 39 and 22 share the count.
	uint16_t base = ip6_recv_hopopts[103];
	ASSERT_EQ(set(A, 39, i32(1)), 0);
	ASSERT_EQ(set(A, 39, i32(1)), 0);		// already set: no change
	ASSERT_EQ(set(B, 22, i32(1)), 0);
	EXPECT_EQ(ip6_recv_hopopts[103], base + 2);
	ASSERT_EQ(set(A, 39, i32(0)), 0);
	ASSERT_EQ(set(A, 39, i32(0)), 0);
	EXPECT_EQ(ip6_recv_hopopts[103], base + 1);
	ASSERT_EQ(set(B, 22, i32(0)), 0);
	EXPECT_EQ(ip6_recv_hopopts[103], base);
}

TEST(Ip6CtlOutput, V6OnlyBeforeBinding)
{
	pcb6 P;
	ASSERT_EQ(set(P, 27, i32(1)), 0);
	EXPECT_EQ(get_int(P, 27), 1);
	EXPECT_EQ(P.inp.inp_vflag & INP_IPV4, 0);
	ASSERT_EQ(set(P, 27, i32(0)), 0);
	EXPECT_EQ(P.inp.inp_vflag & INP_IPV4, INP_IPV4);
	P.inp.inp_lport = 80;
	EXPECT_EQ(set(P, 27, i32(1)), EINVAL);
	// The port is cleared again so that the local address alone, through one nonzero byte, makes
	// the PCB count as bound.
	P.inp.inp_lport = 0;
	P.inp.inp_laddr.pad[0] = 0x20;
	EXPECT_EQ(set(P, 27, i32(1)), EINVAL);
}

TEST(Ip6CtlOutput, PacketOptionsFromABuffer)
{
	pcb6 P;
	// One older hop-limit message.
	bytes msg(16, 0);
	// A control message header of length, level and type; 16 covers the 12 header bytes and the
	// 4-byte hop limit.
	uint32_t hdr[3] = {16, 41, 20};
	std::memcpy(msg.data(), hdr, 12);
	int32_t hl = 9;
	std::memcpy(&msg[12], &hl, 4);
	ASSERT_EQ(set(P, IPV6_2292PKTOPTIONS, msg), 0);
	auto *o = static_cast<ip6_pktopts *>(P.inp.in6p_outputopts);
	ASSERT_NE(o, nullptr);
	EXPECT_EQ(o->ip6po_hlim, 9);
	// A broken buffer leaves the PCB without sticky options.
	hdr[0] = 40;
	std::memcpy(msg.data(), hdr, 12);
	EXPECT_EQ(set(P, IPV6_2292PKTOPTIONS, msg), EINVAL);
	EXPECT_EQ(P.inp.in6p_outputopts, nullptr);
}

TEST(Ip6CtlOutput, RawChecksum)
{
	struct {
		int proto;
		int value;
		int error;
	} cases[] = {
	    {255, 4, 0}, {255, -1, 0}, {255, 3, EINVAL}, {255, -2, EINVAL},
	    {58, 2, 0}, {58, 4, EINVAL},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.proto * 100 + c.value);
		pcb6 P(c.proto);
		// Starting from -1, no checksum, lets a refused value be told from a stored one: after the
		// odd offset 3 is refused, the read still gives -1.
		P.inp.in6p_cksum = -1;
		bytes v = i32(c.value);
		sockopt s{SOPT_SET, 41, 26, v.data(), 4, nullptr};
		EXPECT_EQ(ip6_raw_ctloutput(&P.so, &s), c.error);
		int32_t out = 0;
		sockopt g{SOPT_GET, 41, 26, &out, 4, nullptr};
		ASSERT_EQ(ip6_raw_ctloutput(&P.so, &g), 0);
		// ICMPv6 has its checksum at offset 2 whatever the field holds, so protocol 58 reads 2
		// even after 4 was refused.
		EXPECT_EQ(out, c.proto == 58 ? 2 : c.error == 0 ? c.value : -1);
	}
	pcb6 P(255);
	bytes v = i32(2);
	sockopt other{SOPT_SET, 41, 4, v.data(), 4, nullptr};
	EXPECT_EQ(ip6_raw_ctloutput(&P.so, &other), ENOPROTOOPT);
	sockopt level{SOPT_SET, 0, 26, v.data(), 4, nullptr};
	EXPECT_EQ(ip6_raw_ctloutput(&P.so, &level), EINVAL);
}

} // namespace ip6_ctloutput_test
