// The interface model in the ifstate queue, read by routing sockets in
// ifstate mode: replay in dependency order whatever the queue order,
// deletes from the deletion identities, delete suppression, indexes held
// until every client has seen the delete, the change-flag word, the
// address change routing, and the trace lines.

#include <string>
#include <vector>

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "net/if_vc.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_if.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_sysctl.h"
#include "sys/sysctl.h"
#include "netrtsock/rtsock_var.h"
#include "sys/itable.h"

#include "../socket/socket_fixture.h"
#include "ifstate_stack.h"
#include "rt_ifstate_boot.h"
#include "../../../user/librtsock/rtsock_client.h"
#include "../../../user/librtsock/rtsc_filter.h"

namespace kernel {

extern domain routedomain;
extern sysctl_oid sysctl___net_routetable;

namespace {

constexpr uint64_t IF_BITS = (1ull << RTSC_BIT_IFD) | (1ull << RTSC_BIT_IFL) |
    (1ull << RTSC_BIT_IFF) | (1ull << RTSC_BIT_IFA);

struct IfIfstateTest : SocketTest {
	unsigned char buf[8192];

	void SetUp() override
	{
		rt_ifstate_test_boot();
		SocketTest::SetUp();
	}

	int flagged_sock(uint64_t flags, uint32_t mode = RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC |
	    RTS_ASYNC_END_WANTED)
	{
		int s = sock(AF_ROUTE, SOCK_SEQPACKET);
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_FLAGS, &flags, sizeof flags), 0);
		EXPECT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
		return s;
	}

	int ifstate_sock(uint32_t mode = RTS_ASYNC_IFSTATE | RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED)
	{
		return flagged_sock(IF_BITS, mode);
	}

	// Calls f with each message the socket has to read now, decoded (the
	// raw bytes stay in buf until the next).
	template <typename F>
	void each_message(int s, F f)
	{
		for (int i = 0; i < 1000; i++) {
			int n = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
			if (n <= 0)
				break;
			rtsc_msg m;
			EXPECT_EQ(rtsc_decode(buf, n, &m), 0);
			f(m);
		}
	}

	// Everything the socket has to read now, as "type/op/unit/af", for
	// the objects of one device (the local device's are skipped).
	std::vector<std::string> drain(int s, uint16_t devindex, bool *marker = nullptr)
	{
		std::vector<std::string> out;
		each_message(s, [&](const rtsc_msg &m) {
			if (m.type == 85 && marker != nullptr)
				*marker = true;
			if (m.type < 5 || m.type > 8 || m.ifc.devindex != devindex)
				return;
			if (m.op != 3 || m.type <= 6)
				EXPECT_NE(std::string(m.ifc.name), "") << "the message names its device";
			std::string what = std::to_string(m.type) + "/" + std::to_string(m.op);
			if (m.type != 5)
				what += "/" + std::to_string(m.ifc.unit);
			if (m.type >= 7)
				what += "/" + std::to_string(m.ifc.af);
			out.push_back(what);
		});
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
	// A client that has read the objects holds their records past detach,
	// until it reads the deletes.
	int s = ifstate_sock();
	(void)drain(s, st.dev.ifd_index);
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

// ----- virtual paths and circuits, device alarms

// Report bits of circuits (18), paths (22) and device alarms (12).
constexpr uint64_t IFIFS_VC_BITS = IF_BITS | (1ull << 18) | (1ull << 22);
constexpr uint64_t IFIFS_ALARM_BIT = 1ull << 12;

// The paths an ATM media module of the test keeps, found by VPI.
ifvp *ififs_paths[4];

int
ififs_vpinfo(ifd *, ifvp **out, int, void *, int op, uint32_t num, uint8_t *, int *, int)
{
	*out = nullptr;
	for (ifvp *p : ififs_paths)
		if (op == 4 && p != nullptr && p->ifvp_vpi == num)
			*out = p;
	return 0;
}

struct IfVcIfstateTest : IfIfstateTest {

	// The messages of one device's objects as "type/op", with circuits
	// (27) and paths (46) of any device; the last circuit message and
	// alarm message are kept whole.
	std::vector<std::string> read_all(int s, uint16_t devindex)
	{
		std::vector<std::string> out;
		each_message(s, [&](const rtsc_msg &m) {
			bool ours = (m.type >= 5 && m.type <= 8 && m.ifc.devindex == devindex) ||
			    m.type == 27 || m.type == 46 || m.type == 20;
			if (!ours)
				return;
			if (m.type == 27)
				memcpy(&last_vc, buf, sizeof last_vc);
			if (m.type == 20)
				memcpy(&last_alarm, buf, sizeof last_alarm);
			out.push_back(std::to_string(m.type) + "/" + std::to_string(m.op));
		});
		return out;
	}

	rts_ifvcm last_vc{};
	rts_ifdalmm last_alarm{};
};

// A second-generation card numbers its circuits by its own index: the
// path comes from the circuit's VPCI, not from that number.
TEST_F(IfVcIfstateTest, ACircuitNumberedByTheCardsIndexStillFollowsItsPath)
{
	Stack st;
	st.dev.ifd_type = IFD_TYPE_ATM;
	st.dev.ifd_vp_capable = 1;
	st.dev.ifd_m.vpinfo = ififs_vpinfo;
	st.attach("at-1/0/1", 3);
	uint16_t devidx = st.dev.ifd_index;

	ifvc vc{};
	ifvc_add(&st.unit, &vc, 0x0807);
	vc.ifvc_vcdlci = (5u << 16) | 32;
	ifvc_attached(&vc);
	ifvp vp{};
	vp.ifvp_ifd = &st.dev;
	vp.ifvp_vpi = 5;
	ififs_paths[0] = &vp;
	ifvp_attached(&vp);

	int s = flagged_sock(IFIFS_VC_BITS);
	EXPECT_EQ(read_all(s, devidx),
	    (std::vector<std::string>{"5/1", "46/1", "6/1", "7/1", "8/1", "27/1"}));
	EXPECT_EQ(last_vc.vpci, 0x0807u);

	ifvc_detaching(&vc);
	ifvc_remove(&vc);
	ifvp_detaching(&vp);
	ififs_paths[0] = nullptr;
	st.detach();
	EXPECT_EQ(do_close(s), 0);
}

TEST_F(IfVcIfstateTest, PathsAndCircuitsFollowTheirParentsAndDeleteFromIdentities)
{
	Stack st;
	st.dev.ifd_type = IFD_TYPE_ATM;
	st.dev.ifd_vp_capable = 1;
	st.dev.ifd_m.vpinfo = ififs_vpinfo;
	st.attach("at-1/0/0", 3);
	uint16_t devidx = st.dev.ifd_index;
	uint32_t iflidx = st.unit.ifl_index;

	// The circuit is queued before its path: a new client still gets the
	// path first, and the unit only after the path of its circuit.
	ifvc vc{};
	ifvc_add(&st.unit, &vc, (5u << 16) | 32);
	vc.ifvc_vcdlci = (5u << 16) | 32;
	vc.ifvc_ipdest = 0x0a000001;
	ifvc_attached(&vc);
	ASSERT_NE(vc.ifvc_ifstate, nullptr);
	ifvp vp{};
	vp.ifvp_ifd = &st.dev;
	vp.ifvp_vpi = 5;
	ififs_paths[0] = &vp;
	ifvp_attached(&vp);
	ASSERT_NE(vp.ifvp_ifstate, nullptr);

	int plain = flagged_sock(IFIFS_VC_BITS);
	int supp = flagged_sock(IFIFS_VC_BITS, RTS_ASYNC_IFSTATE | RTS_ASYNC_SUPPRESS_DEL |
	    RTS_ASYNC_NEED_RESYNC | RTS_ASYNC_END_WANTED);
	EXPECT_EQ(read_all(plain, devidx),
	    (std::vector<std::string>{"5/1", "46/1", "6/1", "7/1", "8/1", "27/1"}));
	EXPECT_EQ(last_vc.vpci, (5u << 16) | 32);
	EXPECT_EQ(last_vc.ifl_index, iflidx);
	EXPECT_EQ(last_vc.ipdest, 0x0a000001u);
	(void)read_all(supp, devidx);

	// Info and trace lines of the live objects.
	rts_ifvc_info ci{};
	ASSERT_EQ(rts_ifstate_info(vc.ifvc_ifstate, &ci), int(sizeof ci));
	EXPECT_EQ(ci.vpci, (5u << 16) | 32);
	EXPECT_EQ(ci.iflindex, iflidx);
	char line[200];
	rts_ifstate_type_methods(IFS_TYPE_IFVC)->log(vc.ifvc_ifstate, "T", line, sizeof line, 0);
	EXPECT_EQ(std::string(line), "T  IFVC: vpci 327712 ifv_index " + std::to_string(iflidx) +
	    ", ip_dst 0xa000001\n");
	rts_ifstate_type_methods(IFS_TYPE_IFVP)->log(vp.ifvp_ifstate, "T", line, sizeof line, 0);
	EXPECT_EQ(std::string(line), "T  IFVP: avpi 5, ifd index " + std::to_string(devidx) + "\n");

	// Changes reach every client; a circuit's change waits for the
	// pending change of its path.
	ifvc_changed(&vc);
	ifvp_changed(&vp);
	EXPECT_EQ(read_all(plain, devidx), (std::vector<std::string>{"46/2", "27/2"}));
	(void)read_all(supp, devidx);

	// The interface dump with circuits (0x40000) and units (0x2): each
	// unit of the device, then its circuit in plain form.
	{
		int name[] = {CTL_NET, sysctl___net_routetable.oid_number, 0, 0, RTS_DUMP_IFLIST,
		    0x40002};
		size_t probe = 0;
		ASSERT_EQ(kernel_sysctl(td, name, 6, nullptr, nullptr, nullptr, 0, &probe, 0), 0);
		std::vector<uint8_t> b(probe + 1);
		size_t len = probe, got = 0;
		ASSERT_EQ(kernel_sysctl(td, name, 6, b.data(), &len, nullptr, 0, &got, 0), 0);
		EXPECT_EQ(got, probe) << "the size probe counts the circuits too";
		std::vector<std::string> seen;
		for (size_t off = 0; off + 24 <= got;) {
			int mlen = rtsc_record_len(b.data() + off, int(got - off));
			ASSERT_GE(mlen, 24);
			rtsc_msg m;
			ASSERT_EQ(rtsc_decode(b.data() + off, mlen, &m), 0);
			if ((m.type == 6 && m.ifc.devindex == devidx) || m.type == 27)
				seen.push_back(std::to_string(m.type) + "/" + std::to_string(m.op));
			if (m.type == 27) {
				memcpy(&last_vc, b.data() + off, sizeof last_vc);
				EXPECT_EQ(last_vc.vpci, (5u << 16) | 32);
				EXPECT_EQ(last_vc.ifd_index, devidx);
			}
			off += size_t(mlen);
		}
		EXPECT_EQ(seen, (std::vector<std::string>{"6/4", "27/4"}));
	}

	// Deletes: the circuit's plain delete carries its identity; a client
	// that suppresses deletes sees only the device's, which covers both.
	rts_ifstate *vc_rec = vc.ifvc_ifstate;
	rts_ifstate *vp_rec = vp.ifvp_ifstate;
	ifvc_detaching(&vc);
	ifvc_remove(&vc);
	ifvp_detaching(&vp);
	ififs_paths[0] = nullptr;
	EXPECT_EQ(vc.ifvc_ifstate, nullptr);
	EXPECT_EQ(vp.ifvp_ifstate, nullptr);
	rts_ifvp_info pi{};
	ASSERT_EQ(rts_ifstate_info(vp_rec, &pi), int(sizeof pi));
	EXPECT_EQ(pi.vpi, 5);
	EXPECT_EQ(pi.devindex, devidx);
	ASSERT_EQ(rts_ifstate_info(vc_rec, &ci), int(sizeof ci));
	EXPECT_EQ(ci.ipdest, 0x0a000001u) << "the identity answers once the circuit is gone";
	st.detach();
	EXPECT_EQ(read_all(plain, devidx),
	    (std::vector<std::string>{"27/3", "46/3", "8/3", "7/3", "6/3", "5/3"}));
	EXPECT_EQ(last_vc.vpci, (5u << 16) | 32);
	EXPECT_EQ(last_vc.ifl_index, iflidx);
	EXPECT_EQ(last_vc.rqflag, 1);
	EXPECT_EQ(last_vc.ifd_index, 0);
	EXPECT_EQ(last_vc.hdr.rtm_msglen, rts_ifvcdelmlen());
	EXPECT_EQ(read_all(supp, devidx), (std::vector<std::string>{"5/3"}));
	EXPECT_EQ(do_close(plain), 0);
	EXPECT_EQ(do_close(supp), 0);
}

TEST(IfVcIfstateRules, AtmPartOfTheCircuitIdentity)
{
	struct row {
		uint16_t devtype;
		uint8_t vp_capable;
		uint8_t encaps;
		uint8_t vcflags;
		uint8_t want_class;
		uint8_t want_flag;
		uint32_t want_kind;
	} rows[] = {
		{IFD_TYPE_ATM, 0, 0, 0, RTS_ATM_CLASS_NONE, 1, RTS_ATM_KIND_ATM1},
		{IFD_TYPE_ATM, 1, 0, 0x1, RTS_ATM_CLASS_NONE, 0, RTS_ATM_KIND_ATM2},
		{IFD_TYPE_ATM, 1, IFL_ENCAPS_ATM_CLASSED, 0, RTS_ATM_CLASS_DEFAULT, 1, RTS_ATM_KIND_ATM2},
		// Not an ATM device: no ATM part at all.
		{1, 1, IFL_ENCAPS_ATM_CLASSED, 0, 0, 0, 0},
	};
	for (const row &r : rows) {
		ifd d{};
		d.ifd_type = r.devtype;
		d.ifd_vp_capable = r.vp_capable;
		ifl l{};
		l.ifl_ifd = &d;
		l.ifl_encaps = r.encaps;
		ifvc vc{};
		vc.ifvc_ifl = &l;
		vc.ifvc_flags = r.vcflags;
		vc.ifvc_vcdlci = 0x12345;
		rts_ifvc_del_ident id{};
		rts_ifvc_fill_l2_specific_del_ident(&vc, &id);
		EXPECT_EQ(id.atm_class, r.want_class) << r.devtype << " " << int(r.encaps);
		EXPECT_EQ(id.atm_flag, r.want_flag) << r.devtype << " " << int(r.vcflags);
		EXPECT_EQ(id.atm_kind, r.want_kind) << r.devtype << " " << int(r.vp_capable);
		EXPECT_EQ(id.atm_value, r.devtype == IFD_TYPE_ATM ? 0x2345u : 0u);
	}
}

// Alarm changes reach only clients interested in alarms, as alarm
// messages without a device message; each change tells all current bits
// as changed again.
TEST_F(IfVcIfstateTest, AlarmChangesGoToAlarmClientsOnly)
{
	Stack st;
	st.attach("so-1/2/0", 0);
	uint16_t devidx = st.dev.ifd_index;
	int alarms = flagged_sock(IF_BITS | IFIFS_ALARM_BIT);
	int others = flagged_sock(IF_BITS);
	(void)read_all(alarms, devidx);
	(void)read_all(others, devidx);
	struct step {
		uint32_t bits;
		uint32_t want_changed;
	} steps[] = {{0x5, 0x5}, {0x6, 0x6}, {0x0, 0x0}};
	for (const step &p : steps) {
		rts_ifd_alarm a = {3, p.bits};
		rts_ifd_ifstate_change(&st.dev, RTS_IFD_CHG_ALARM, &a);
		EXPECT_EQ(read_all(alarms, devidx), std::vector<std::string>{"20/2"}) << p.bits;
		EXPECT_EQ(last_alarm.ifd_index, devidx);
		EXPECT_EQ(last_alarm.kind, 3);
		EXPECT_EQ(last_alarm.alarms, p.bits);
		EXPECT_EQ(last_alarm.changed, p.want_changed);
		EXPECT_TRUE(read_all(others, devidx).empty()) << "no device message for an alarm";
	}
	// A change with other flags still gives the device message, and the
	// alarm message where the alarm is pending too.
	rts_ifd_alarm a = {3, 0x1};
	rts_ifd_ifstate_change(&st.dev, RTS_IFD_CHG_ALARM, &a);
	ifd_change(&st.dev, 0x2);
	EXPECT_EQ(read_all(alarms, devidx), (std::vector<std::string>{"5/2", "20/2"}));
	EXPECT_EQ(read_all(others, devidx), std::vector<std::string>{"5/2"});
	EXPECT_EQ(do_close(alarms), 0);
	EXPECT_EQ(do_close(others), 0);
	st.detach();
}

// ----- the builders' info items

// Media-module info methods of the test: fixed items and counts.
int
ififs_devinfo(ifd *, void *buf)
{
	if (buf != nullptr)
		memset(buf, 0xd1, 8);
	return buf == nullptr ? 8 : 2;
}

int
ififs_linfo(ifl *, void *buf, int)
{
	if (buf != nullptr)
		memset(buf, 0x11, 4);
	return buf == nullptr ? 4 : 1;
}

int
ififs_iffinfo(int, iff *, void *buf, int)
{
	if (buf != nullptr)
		memset(buf, 0xf1, 12);
	return buf == nullptr ? 12 : 3;
}

TEST_F(IfIfstateTest, BuildersAddTheItemsTheirSelectionAsksFor)
{
	Stack st;
	st.dev.ifd_m.devinfo = ififs_devinfo;
	st.dev.ifd_m.linfo = ififs_linfo;
	st.dev.ifd_m.iffinfo = ififs_iffinfo;
	st.attach("ge-3/0/0", 4);
	st.fam.iff_flags |= IFFF_RPF;
	st.fam.iff_mtu = 1500;
	st.unit.ifl_alias = 77;

	struct row {
		const char *what;
		int type;
		uint32_t items;
		uint32_t want_blob;	// bytes of the kind-255 buffer, 0 for none
		uint8_t want_count;	// the message's item count
	} rows[] = {
		{"device with its items", 5, RTS_IFD_ITEM_DEVINFO, 8, 2},
		{"device without", 5, 0x618e & ~RTS_IFD_ITEM_DEVINFO, 0, 0},
		{"unit with its items", 6, RTS_IFL_ITEM_INFO, 4 + 40, 1},
		{"unit without", 6, 0x7f & ~RTS_IFL_ITEM_INFO, 0, 0},
		{"family, peer parts", 7, RTS_IFF_ITEM_PEER, 0, 3},
		{"family, none", 7, 0, 0, 0},
	};
	for (const row &r : rows) {
		mbuf *list = nullptr;
		int e = r.type == 5 ? rts_ifdmput(4, 1, &st.dev, r.items, &list)
		    : r.type == 6 ? rts_iflmput(4, 1, &st.unit, r.items, &list)
		    : rts_iffmput(4, 1, &st.fam, r.items, 0, &list);
		ASSERT_EQ(e, 0) << r.what;
		ASSERT_NE(list, nullptr) << r.what;
		const auto *h = mtod<const rts_hdr *>(list);
		const rts_msg_info *blob = rts_msg_info_find(h, 255);
		if (r.type == 5) {
			EXPECT_EQ(uint32_t(rts_ifdmlen(&st.dev, r.items)), r.want_blob) << r.what;
			EXPECT_EQ(blob != nullptr ? blob->rmi_u.rmi_generic.itg_len : 0u, r.want_blob) << r.what;
			EXPECT_EQ(mtod<const ifdev_msg *>(list)->ifdm_info_format, r.want_count) << r.what;
			if (blob != nullptr)
				EXPECT_EQ(blob->rmi_u.rmi_generic.itg_data[7], 0xd1) << r.what;
		} else if (r.type == 6) {
			// The module's own items; the three channel items come on top.
			EXPECT_EQ(uint32_t(rts_iflmlen(&st.unit, r.items)), r.want_blob ? r.want_blob - 40 : 0)
			    << r.what;
			EXPECT_EQ(blob != nullptr ? blob->rmi_u.rmi_generic.itg_len : 0u, r.want_blob) << r.what;
			EXPECT_EQ(mtod<const ifl_msg *>(list)->iflm_info_format, r.want_count) << r.what;
			if (blob != nullptr) {
				const uint8_t *d = blob->rmi_u.rmi_generic.itg_data;
				EXPECT_EQ(d[3], 0x11) << "the module's items first";
				uint16_t type, len;
				memcpy(&type, d + 4, 2);
				memcpy(&len, d + 6, 2);
				EXPECT_EQ(type, 104) << "then the services entries";
				EXPECT_EQ(len, 40);
				if_obj_entry first;
				memcpy(&first, d + 8, sizeof first);
				EXPECT_EQ(first.kind, RTS_IFL_OBJ_KIND);
				EXPECT_EQ(first.slot, 25u);
			}
		} else {
			const auto *m = mtod<const iff_msg *>(list);
			EXPECT_EQ(m->iffm_mtu, 1500u);
			EXPECT_EQ(m->iffm_info_format, r.want_count) << r.what;
			EXPECT_EQ(m->iffm_info_len, r.items ? 12u : 0u) << r.what;
			const rts_msg_info *obj = rts_msg_info_find(h, 104);
			ASSERT_NE(obj, nullptr) << "families always carry the slots";
			const iftlv_type_id_idx_idl *sl = obj->rmi_u.rmi_tis.tis_items;
			std::vector<std::string> got;
			for (uint32_t i = 0; i < obj->rmi_u.rmi_tis.tis_count; i++)
				if (sl[i].tii_type != 0)
					got.push_back(std::to_string(sl[i].tii_type) + "/" +
					    std::to_string(sl[i].tii_id) + "/" + std::to_string(sl[i].tii_idx));
			if (r.items)
				EXPECT_EQ(got, (std::vector<std::string>{"5/3/0", "5/4/0", "5/10/77"}));
			else
				EXPECT_TRUE(got.empty()) << r.what;
		}
		rts_free_mbuf_pktlist(list);
	}
	// The filter block: absent with no filter set (outside the
	// routing-engine peer), whole once one is.
	uint32_t size_without = 0;
	for (uint8_t v : {0, 9}) {
		st.fam.iff_filters[6] = v;
		uint32_t size = rts_iffmlen(4, &st.fam, 1, 0);
		if (v == 0)
			size_without = size;
		else
			EXPECT_EQ(size, size_without + 60) << "the block counts in the flat size";
		mbuf *list = nullptr;
		ASSERT_EQ(rts_iffmput(4, 1, &st.fam, 0, 0, &list), 0);
		const auto *m = mtod<const iff_msg *>(list);
		EXPECT_EQ(m->iffm_filter_len, v ? 60 : 0);
		rts_free_mbuf_pktlist(list);
	}
	st.fam.iff_filters[6] = 0;
	st.unit.ifl_alias = 0;
	st.detach();
}

} // namespace
} // namespace kernel
