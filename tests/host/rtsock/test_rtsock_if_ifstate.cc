// The interface model in the ifstate queue, read by routing sockets in
// ifstate mode: replay in dependency order whatever the queue order,
// deletes from the deletion identities, delete suppression, indexes held
// until every client has seen the delete, the change-flag word, the
// address change routing, and the trace lines.

#include <string>
#include <vector>

#include "libifstate/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/route.h"
#include "netinet/in_rtable.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/itable.h"

#include "../socket/socket_fixture.h"
#include "../../../user/librtsock/rtsock_client.h"
#include "../../../user/librtsock/rtsc_filter.h"

namespace kernel {

extern domain routedomain;

namespace {

void
boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	socket_test_boot();
	if (rts_ifstate_client_types == nullptr)
		rts_ifstate_init(44, 4);
	rts_rt_ifstate_init(nullptr);
	rts_if_ifstate_init(nullptr);
	ifinit(nullptr);
	in_rtable_init(nullptr);
	net_add_domain(&routedomain);
}

constexpr uint64_t IF_BITS = (1ull << RTSC_BIT_IFD) | (1ull << RTSC_BIT_IFL) |
    (1ull << RTSC_BIT_IFF) | (1ull << RTSC_BIT_IFA);

// One device with a unit, an IPv4 family and an address, built through
// the model's own attach calls.
struct Stack {
	ifd dev{};
	ifl unit{};
	iff fam{};
	ifa addr{};

	void attach(const char *name, uint32_t unitno)
	{
		snprintf(dev.ifd_name, sizeof dev.ifd_name, "%s", name);
		dev.ifd_fpc = 1;
		ASSERT_EQ(ifd_attach(&dev), 0);
		unit.ifl_unit = unitno;
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = 2;
		ASSERT_EQ(iff_attach(&unit, &fam), 0);
		addr.ifa_iff = &fam;
		addr.ifa_plen = 24;
		const uint8_t a[4] = {192, 0, 2, 1};
		memcpy(addr.ifa_addr, a, 4);
		memcpy(addr.ifa_dest, a, 3);
		ifa_attached(&addr);
	}

	void detach()
	{
		ifa_detaching(&addr);
		iff_detach(&fam);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

struct IfIfstateTest : SocketTest {
	unsigned char buf[8192];

	void SetUp() override
	{
		boot();
		SocketTest::SetUp();
	}

	int ifstate_sock(uint32_t mode = RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED)
	{
		int s = sock(AF_ROUTE, SOCK_SEQPACKET);
		uint64_t flags = IF_BITS;
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
		return s;
	}

	// Everything the socket has to read now, as "type/op/unit/af", for
	// the objects of one device (the local device's are skipped).
	std::vector<std::string> drain(int s, uint16_t devindex, bool *marker = nullptr)
	{
		std::vector<std::string> out;
		for (int i = 0; i < 1000; i++) {
			int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			if (n <= 0)
				break;
			rtsc_msg m;
			EXPECT_EQ(rtsc_decode(buf, n, &m), 0);
			if (m.type == 85 && marker != nullptr)
				*marker = true;
			if (m.type < 5 || m.type > 8)
				continue;
			if (m.ifc.devindex != devindex)
				continue;
			if (m.op != 3 || m.type <= 6)
				EXPECT_NE(std::string(m.ifc.name), "") << "the message names its device";
			std::string what = std::to_string(m.type) + "/" + std::to_string(m.op);
			if (m.type != 5)
				what += "/" + std::to_string(m.ifc.unit);
			if (m.type >= 7)
				what += "/" + std::to_string(m.ifc.af);
			out.push_back(what);
		}
		return out;
	}
};

TEST_F(IfIfstateTest, ReplayInDependencyOrderThenDeletes)
{
	Stack st;
	st.attach("ge-1/0/0", 3);
	// A device change moves the device's record behind its children in
	// the queue; a new client must still get the device first.
	ifd_change(&st.dev, 0x2);
	bool marker = false;
	int s = ifstate_sock();
	EXPECT_EQ(drain(s, st.dev.ifd_index, &marker),
	    (std::vector<std::string>{"5/1", "6/1/3", "7/1/3/2", "8/1/3/2"}));
	EXPECT_TRUE(marker);

	// Nothing of the local device's units reaches a routing socket.
	uint16_t devidx = st.dev.ifd_index;
	uint32_t iflidx = st.unit.ifl_index;
	ASSERT_NE(devidx, 0);
	ASSERT_NE(iflidx, 0u);
	st.detach();
	ASSERT_EQ(st.dev.ifd_index, 0) << "the model clears the index at detach";
	// The indexes stay taken until the client has read the deletes.
	EXPECT_EQ(ift_slot(&ifdevtable, devidx), IFT_INVALID);
	EXPECT_EQ(ifd_by_index(devidx), nullptr);
	EXPECT_EQ(drain(s, devidx),
	    (std::vector<std::string>{"8/3/3/2", "7/3/3/2", "6/3/3", "5/3"}));
	EXPECT_EQ(ift_slot(&ifdevtable, devidx), 0u) << "released once every client saw the delete";
	EXPECT_EQ(itable32_lookup(iftable[0], iflidx), nullptr);
	EXPECT_EQ(do_close(s), 0);
}

// An ifstate-mode socket whose device program takes names beginning
// "ge-" receives that device and not the other one.
TEST_F(IfIfstateTest, DeviceProgramChoosesTheDevicesReplayed)
{
	Stack ge, xe;
	ge.attach("ge-1/1/0", 3);
	xe.attach("xe-1/1/0", 3);
	static rtsc_filter prefix;
	rtsc_filter_init(&prefix);
	rtsc_filter_load(&prefix, "ifd_name");
	rtsc_filter_string(&prefix, "ge-");
	rtsc_filter_op(&prefix, RTSC_FOP_REGEX, 0);
	int s = sock(AF_ROUTE, SOCK_SEQPACKET);
	rtsc_filter_opt opt = {};
	opt.flags = IF_BITS;
	opt.progs = 1ull << RTSC_BIT_IFD;
	opt.addr[RTSC_BIT_IFD] = uint32_t(uintptr_t(prefix.buf));
	ASSERT_EQ(setopt(s, SOL_ROUTE, RTSC_ROUTE_FILTERS, &opt, sizeof opt), 0);
	uint32_t mode = RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED;
	ASSERT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
	std::vector<std::string> all;
	uint16_t gi = ge.dev.ifd_index, xi = xe.dev.ifd_index;
	for (int n = 0; n < 1000; n++) {
		int len = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
		if (len <= 0)
			break;
		rtsc_msg m;
		ASSERT_EQ(rtsc_decode(buf, len, &m), 0);
		if (m.type == 5 && (m.ifc.devindex == gi || m.ifc.devindex == xi))
			all.push_back(m.ifc.devindex == gi ? "ge" : "xe");
	}
	EXPECT_EQ(all, std::vector<std::string>{"ge"});
	EXPECT_EQ(do_close(s), 0);
	xe.detach();
	ge.detach();
}

TEST_F(IfIfstateTest, DeleteSuppressionAndChangeWord)
{
	Stack st;
	st.attach("ge-1/0/1", 0);
	int plain = ifstate_sock();
	int supp = ifstate_sock(RTS_ASYNC_IFSTATE | RTS_ASYNC_SUPPRESS_DEL | RTS_ASYNC_NEED_RESYNC |
	    RTS_ASYNC_END_WANTED);
	(void)drain(plain, st.dev.ifd_index);
	(void)drain(supp, st.dev.ifd_index);

	// A unit change: the word keeps the flags until the last client
	// has read the change.
	auto word = [&] {
		rts_ifl_info in{};
		(void)rts_ifstate_info(st.unit.ifl_ifstate, &in);
		return in.chgflags;
	};
	EXPECT_EQ(word(), RTS_IFL_CHG_INITIAL);
	if_reports->ifl(2, &st.unit);
	EXPECT_EQ(drain(plain, st.dev.ifd_index), (std::vector<std::string>{"6/2/0"}));
	EXPECT_EQ(word(), RTS_IFL_CHG_INITIAL) << "one client still has the change pending";
	EXPECT_EQ(drain(supp, st.dev.ifd_index), (std::vector<std::string>{"6/2/0"}));
	EXPECT_EQ(word(), 0u);

	// Address changes: flag 1 goes to the backup engine only, flag 2 to
	// every client.
	{
		if_reports->ifa(2, &st.addr, RTS_IFA_CHG_BACKUP);
		EXPECT_TRUE(drain(plain, st.dev.ifd_index).empty());
		if_reports->ifa(2, &st.addr, RTS_IFA_CHG_ALL);
		EXPECT_EQ(drain(plain, st.dev.ifd_index), (std::vector<std::string>{"8/2/0/2"}));
		(void)drain(supp, st.dev.ifd_index);
	}

	// Read after the whole stack went: the suppressing client sees only
	// the device's delete, which covers the others.
	uint16_t devidx = st.dev.ifd_index;
	st.detach();
	EXPECT_EQ(drain(plain, devidx),
	    (std::vector<std::string>{"8/3/0/2", "7/3/0/2", "6/3/0", "5/3"}));
	EXPECT_EQ(drain(supp, devidx), (std::vector<std::string>{"5/3"}));
	EXPECT_EQ(do_close(plain), 0);
	EXPECT_EQ(do_close(supp), 0);
}

TEST_F(IfIfstateTest, InfoAndTraceLines)
{
	Stack st;
	st.attach("xe-2/1/0", 7);
	const rts_ifstate_methods *ifd_m = rts_ifstate_type_methods(IFS_TYPE_IFD);
	const rts_ifstate_methods *ifl_m = rts_ifstate_type_methods(IFS_TYPE_IFL);
	const rts_ifstate_methods *iff_m = rts_ifstate_type_methods(IFS_TYPE_IFF);
	const rts_ifstate_methods *ifa_m = rts_ifstate_type_methods(IFS_TYPE_IFA);
	ASSERT_TRUE(ifd_m && ifl_m && iff_m && ifa_m);
	char line[200];
	ifd_m->log(st.dev.ifd_ifstate, "T", line, sizeof line, 0);
	EXPECT_EQ(std::string(line), "T  IFD: idx " + std::to_string(st.dev.ifd_index) +
	    " name xe-2/1/0 slot 1 snmpid 0\n");
	ifl_m->log(st.unit.ifl_ifstate, "T", line, sizeof line, 0);
	EXPECT_EQ(std::string(line), "T  IFL: idx " + std::to_string(st.unit.ifl_index) +
	    " devindex " + std::to_string(st.dev.ifd_index) + " subunit 7 name xe-2/1/0\n");
	ifa_m->log(st.addr.ifa_ifstate, "T", line, sizeof line, 0);
	EXPECT_NE(std::string(line).find("L:c0000201/32 D:c0000200/24"), std::string::npos) << line;

	// Info records: sizes for a null buffer, the identity once detached.
	EXPECT_EQ(rts_ifstate_info(st.dev.ifd_ifstate, nullptr), int(sizeof(rts_ifd_info)));
	EXPECT_EQ(rts_ifstate_info(st.addr.ifa_ifstate, nullptr), int(sizeof(rts_ifa_info)));
	int s = ifstate_sock();	// holds the records past detach
	rts_ifstate *ifd_rec = st.dev.ifd_ifstate;
	rts_ifstate *iff_rec = st.fam.iff_ifstate;
	uint16_t idx = st.dev.ifd_index;
	st.detach();
	EXPECT_EQ(st.dev.ifd_ifstate, nullptr) << "the object is unlinked at detach";
	rts_ifd_info di{};
	ASSERT_EQ(rts_ifstate_info(ifd_rec, &di), int(sizeof di));
	EXPECT_EQ(di.index, idx);
	EXPECT_STREQ(di.name, "xe-2/1/0");
	rts_iff_info fi{};
	ASSERT_EQ(rts_ifstate_info(iff_rec, &fi), int(sizeof fi));
	EXPECT_EQ(fi.af, 2);
	EXPECT_EQ(fi.subunit, 7u);
	int kind = -1;
	EXPECT_EQ(ifd_m->filter_object(ifd_rec, &kind), nullptr) << "gone objects filter nothing";
	EXPECT_EQ(kind, 0);
	EXPECT_EQ(do_close(s), 0);
}

TEST(IfIfstateRules, FamiliesHiddenFromEngines)
{
	struct row {
		uint32_t client_type;
		int af;
		bool hidden;
	} rows[] = {
		{IFSTATE_CLIENT_USER_DAEMON, 43, false},
		{IFSTATE_CLIENT_USER_DAEMON, 2, false},
		{IFSTATE_CLIENT_PFE, 43, true},
		{IFSTATE_CLIENT_PFE, 46, true},
		{IFSTATE_CLIENT_PFE, 49, true},
		{IFSTATE_CLIENT_PFE, 52, true},
		{IFSTATE_CLIENT_PFE, 47, false},
		{IFSTATE_CLIENT_RE, 44, true},
		{IFSTATE_CLIENT_PIC, 2, false},
	};
	for (const row &r : rows) {
		rts_ifstate_client c{};
		c.rts_ifcl_type = r.client_type;
		EXPECT_EQ(rts_iff_ignore(&c, r.af), r.hidden) << r.client_type << " af " << r.af;
	}
}

} // namespace
} // namespace kernel
