// Protocol domains: switch lookup with its fallbacks, protocols added to
// and removed from spacer slots, control input and the request defaults.
#include <gtest/gtest.h>
#include <string>

#include "mbuf_fixture.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/socket.h"

using namespace kernel;

namespace {

// One table per switch entry, because registering a protocol fills defaults into the table it
// brings.
pr_usrreqs test_usrreqs[20];
int ctlinputs;
void *last_ctlparam;
// Records that control input arrived and with which parameter.
void
count_ctlinput(int, sockaddr *, void *param)
{
	ctlinputs++;
	last_ctlparam = param;
}

// An empty slot that pf_proto_register can take over; the marker is the protocol number
// PROTO_SPACER.
protosw spacer(int i)
{
	protosw p{};
	p.pr_protocol = PROTO_SPACER;
	p.pr_usrreqs = &test_usrreqs[i];
	return p;
}

// A routing-like domain with one sequenced-packet socket, and an
// internet-like one with a default raw entry behind eight spacers.
protosw route_sw[] = {
	{SOCK_SEQPACKET, nullptr, 0, PR_ATOMIC, nullptr, nullptr, count_ctlinput, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, &test_usrreqs[0]},
};
// The tests refer to positions: 1 is the datagram entry, 2 the raw entry for protocol 255, 3 to 10
// the spacers and 11 the raw entry with protocol 0, the default.
protosw inet_sw[] = {
	{0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, &test_usrreqs[1]},
	{SOCK_DGRAM, nullptr, 17, PR_ATOMIC | PR_ADDR, nullptr, nullptr, count_ctlinput,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &test_usrreqs[2]},
	{SOCK_RAW, nullptr, 255, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, &test_usrreqs[3]},
	spacer(4), spacer(5), spacer(6), spacer(7), spacer(8), spacer(9), spacer(10), spacer(11),
	{SOCK_RAW, nullptr, 0, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, &test_usrreqs[12]},
};

// The second switch pointer is one past the last entry.
domain routedomain = {PF_ROUTE, "route", nullptr, nullptr, nullptr, route_sw,
	route_sw + 1, nullptr, nullptr, 0, 0};
domain inetdomain = {PF_INET, "internet", nullptr, nullptr, nullptr, inet_sw,
	inet_sw + sizeof(inet_sw) / sizeof(inet_sw[0]), nullptr, nullptr, 32, 16};

struct Domains : MbufTest {
	// Runs once for the suite, since the domain list is global and a domain must not be linked
	// twice.
	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		cninit();
		host_console_clear();
		net_add_domain(&routedomain);	// too early: warned, still added
		// Kept in a static because SetUp clears the console before each test.
		early_warning = host_console_text();
		domaininit(nullptr);
		net_add_domain(&inetdomain);
	}
	static std::string early_warning;
};
std::string Domains::early_warning;

TEST_F(Domains, RegistrationBeforeStartIsWarnedButKept)
{
	EXPECT_EQ(early_warning, "WARNING: attempt to net_add_domain(route) before domaininit()\n");
	// The domain added last is at the head of the list.
	EXPECT_EQ(domains, &inetdomain);
	EXPECT_EQ(inetdomain.dom_next, &routedomain);
	EXPECT_GE(max_linkhdr, 16);
	EXPECT_EQ(max_hdr, max_linkhdr + max_protohdr);
	EXPECT_EQ(max_datalen, MHLEN - max_hdr);
}

TEST_F(Domains, LookupWithFallbacks)
{
	struct {
		int family, protocol, type;
		protosw *want;
	} const cases[] = {
		{PF_ROUTE, 99, SOCK_RAW, &route_sw[0]},	// any request finds the socket
		{PF_INET, 99, SOCK_STREAM, nullptr},
		{PF_INET, 99, SOCK_RAW, &inet_sw[11]},	// the default raw entry
		{PF_INET, 17, SOCK_DGRAM, &inet_sw[1]},
		{0, 17, SOCK_DGRAM, nullptr},
		{PF_KEY, 2, SOCK_RAW, nullptr},
	};
	for (auto &c : cases)
		EXPECT_EQ(pffindproto(c.family, c.protocol, c.type), c.want)
		    << c.family << "/" << c.protocol << "/" << c.type;
	// A lookup by type alone gives the first raw entry, not the default one.
	EXPECT_EQ(pffindtype(PF_INET, SOCK_RAW), &inet_sw[2]);
	EXPECT_EQ(pffindtype(PF_INET, SOCK_STREAM), nullptr);
}

TEST_F(Domains, ProtocolsTakeAndGiveBackSpacerSlots)
{
	// The switch slots will point at this local table, so each protocol must be unregistered
	// before the test returns.
	pr_usrreqs u{};
	protosw np{};
	np.pr_type = SOCK_RAW;
	np.pr_usrreqs = &u;
	struct {
		int family, type, protocol;
		pr_usrreqs *req;
		int error;
	} const refused[] = {
		{0, SOCK_RAW, 100, &u, EPFNOSUPPORT},
		{PF_INET, 0, 100, &u, EPROTOTYPE},
		{PF_INET, SOCK_RAW, 0, &u, EPROTONOSUPPORT},
		{PF_INET, SOCK_RAW, 100, nullptr, ENXIO},
		{PF_KEY, SOCK_RAW, 100, &u, EPFNOSUPPORT},
		{PF_INET, SOCK_DGRAM, 17, &u, EEXIST},
	};
	// Each row is wrong in one respect: no family, no type, no protocol number, no request table,
	// an unknown domain, and a protocol already present.
	for (auto &r : refused) {
		np.pr_type = r.type;
		np.pr_protocol = r.protocol;
		np.pr_usrreqs = r.req;
		EXPECT_EQ(pf_proto_register(r.family, &np), r.error) << r.protocol;
	}
	np.pr_type = SOCK_RAW;
	np.pr_usrreqs = &u;
	// Eight protocols, 100 to 107, fill the eight spacers.
	for (int p = 100; p < 108; p++) {
		np.pr_protocol = p;
		ASSERT_EQ(pf_proto_register(PF_INET, &np), 0) << p;
	}
	np.pr_protocol = 108;
	EXPECT_EQ(pf_proto_register(PF_INET, &np), ENOMEM) << "a ninth has no slot";
	EXPECT_EQ(pffindproto(PF_INET, 103, SOCK_RAW)->pr_domain, &inetdomain);
	// The defaults were filled in.
	EXPECT_EQ(u.pru_sosend, sosend);
	EXPECT_EQ(u.pru_accept, pru_accept_notsupp);
	EXPECT_EQ(u.pru_attach, nullptr) << "not a defaulted slot";

	EXPECT_EQ(pf_proto_unregister(PF_INET, 103, SOCK_RAW), 0);
	EXPECT_EQ(pf_proto_unregister(PF_INET, 103, SOCK_RAW), EPROTONOSUPPORT);
	// With its own entry gone, a raw lookup for 103 falls back to the default entry.
	EXPECT_EQ(pffindproto(PF_INET, 103, SOCK_RAW), &inet_sw[11]);
	// np still holds protocol 108, refused above for want of a slot.
	EXPECT_EQ(pf_proto_register(PF_INET, &np), 0) << "the freed spacer is reused";
	for (int p = 100; p <= 108; p++)
		if (p != 103)
			EXPECT_EQ(pf_proto_unregister(PF_INET, p, SOCK_RAW), 0) << p;
	EXPECT_EQ(pf_proto_unregister(PF_INET, 0, SOCK_RAW), EPROTONOSUPPORT);
	EXPECT_EQ(pf_proto_unregister(PF_INET, 5, 0), EPROTOTYPE);
}

TEST_F(Domains, ControlInputReachesTheRightDomains)
{
	sockaddr sa = {16, PF_INET, {}};
	int param;
	ctlinputs = 0;
	// Without an address there is no family to choose a domain by, so no handler runs.
	pfctlinput2(1, nullptr, &param);
	EXPECT_EQ(ctlinputs, 0);
	// Reaches only the domain of the address's family, where one entry has a handler.
	pfctlinput2(1, &sa, &param);
	EXPECT_EQ(ctlinputs, 1);
	EXPECT_EQ(last_ctlparam, &param);
	pfctlinput(1, &sa);
	// pfctlinput goes to all domains: one handler in each adds two to the one counted before.
	EXPECT_EQ(ctlinputs, 3);
	EXPECT_EQ(last_ctlparam, nullptr);
}

} // namespace
