// Multicast-group messages through a family's group procedure, their
// deletion message from a group route's identity, and a routing socket's
// interface multicast membership.

#include <string>
#include <vector>

#include "../rtsock_msgs/msgs_fixture.h"
#include "net/if_gen.h"
#include "net/rnh/rnh.h"
#include "netinet/in_rtable.h"
#include "netrtsock/rtsock_mgr_msg.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

namespace mgr_test {

using msgtest::msglist;
using kernel::ENOENT;
using kernel::EINVAL;
using kernel::EOPNOTSUPP;
using kernel::ENOPROTOOPT;
using kernel::EADDRNOTAVAIL;

// The family's procedures as the test sees them called.
struct mgr_family {
	std::vector<std::string> calls;
	std::vector<kernel::if_obj_entry> seen;	// the object array, as published
	uint8_t seen_flags = 0;
	int result = 0;
	kernel::rnh nh{};
	// Raw storage with 16 bytes beyond the record leaves room for key bytes that run past its end.
	// A byte array has no alignment of its own, hence the alignas.
	alignas(kernel::rt) uint8_t route_mem[sizeof(kernel::rt) + 16] = {};
	kernel::rt *route = reinterpret_cast<kernel::rt *>(route_mem);
	// The procedures are plain functions with no context argument, so they reach the test's object
	// through this pointer. SetUp sets it and TearDown clears it, and the procedures must run
	// between the two.
	static mgr_family *cur;

	static int mgroup(const kernel::net_request *, kernel::rtb *t, int op, uint16_t plen,
	    const uint8_t *prefix, kernel::rt **out)
	{
		cur->calls.push_back("mgroup " + std::to_string(t->rtb_index) + " " +
		    std::to_string(op) + " " + std::to_string(plen) + " " + std::to_string(prefix[0]));
		if (kernel::current_rtcb != nullptr &&
		    kernel::current_rtcb->rtcb_addi != nullptr) {
			auto *e = static_cast<const kernel::if_obj_entry *>(
			    kernel::current_rtcb->rtcb_addi);
			// The array is on the socket only during the call, so it is copied here. Requests made
			// with a null socket skip this and leave seen empty.
			cur->seen.assign(e, e + 41);
			cur->seen_flags = kernel::current_rtcb->rtcb_reqflags;
		}
		// The route is handed out on success alone; on an error *out stays as the caller set it.
		if (cur->result == 0)
			*out = cur->route;
		return cur->result;
	}
	static int ifmulticast(kernel::rtb *, kernel::iff *f, int op)
	{
		cur->calls.push_back("ifmulti " + std::to_string(f->iff_ifl->ifl_index) + " " +
		    std::to_string(op));
		return cur->result;
	}
};
mgr_family *mgr_family::cur;

// Local unit 1's IPv4 family entry (made when the unit has none), with
// table index 0 while a test runs.
struct local_family {
	kernel::iff own{};
	kernel::iff *entry = nullptr;
	bool added = false;
	uint16_t saved_rtb = 0;
	local_family()
	{
		kernel::ifl *l = kernel::ifl_by_index(1);
		EXPECT_NE(l, nullptr);
		// Remembers whether the entry is ours, so that the destructor removes only an entry made
		// here and otherwise just puts the old table index back.
		added = kernel::iff_find(l, kernel::AF_INET_RT) == nullptr;
		if (added) {
			own.iff_af = kernel::AF_INET_RT;
			kernel::iff_add(l, &own);
		}
		entry = kernel::iff_find(l, kernel::AF_INET_RT);
		saved_rtb = entry->iff_rtbindex;
		// Table 0 is the one whose procedures the fixture replaces. With another index the calls
		// for this unit would go past the recording functions.
		entry->iff_rtbindex = 0;
	}
	~local_family()
	{
		entry->iff_rtbindex = saved_rtb;
		if (added)
			kernel::iff_remove(&own);
	}
};

class MulticastGroups : public ::testing::Test {
protected:
	void SetUp() override
	{
		mgr_family::cur = &fam;
		t = kernel::rt_table_find(kernel::AF_INET_RT, 0);
		ASSERT_NE(t, nullptr);
		saved = t->rtb_rtprocs;
		// The family's other procedures are kept and two are replaced. The table then points at
		// this copy, so a test that clears a slot in procs changes the live table at once;
		// TearDown must put the saved pointer back because the table outlives the test.
		procs = *saved;
		procs.mgroup = mgr_family::mgroup;
		procs.ifmulticast = mgr_family::ifmulticast;
		t->rtb_rtprocs = &procs;
		fam.nh.rnh_index = 1234;
		fam.route->rt_nh = &fam.nh;
		fam.route->rt_plen = 28;
		fam.route->rt_tableid = 0;
		const uint8_t key[4] = {239, 1, 2, 0x30};
		memcpy(fam.route->rt_key, key, 4);
	}
	void TearDown() override
	{
		t->rtb_rtprocs = saved;
		mgr_family::cur = nullptr;
	}
	kernel::mgr_msg req(int op, uint8_t family = kernel::AF_INET_RT)
	{
		kernel::mgr_msg m = {};
		m.mgrm_hdr.rtm_version = kernel::RTS_MGR_VERSION;
		m.mgrm_hdr.rtm_type = kernel::RTS_MGR_TYPE;
		m.mgrm_hdr.rtm_op = uint8_t(op);
		m.mgrm_hdr.rtm_seq = 13;
		m.mgrm_family = family;
		m.mgrm_plen = 28;
		// The message borrows the fixture's address bytes, so it is good for as long as the test
		// object lives.
		m.mgrm_prefix = addr;
		m.mgrm_prefix_len = 4;
		return m;
	}
	uint8_t addr[4] = {239, 1, 2, 0x30};
	mgr_family fam;
	kernel::rtb *t = nullptr;
	const kernel::rt_procs *saved = nullptr;
	kernel::rt_procs procs{};
};

TEST_F(MulticastGroups, RequestsRefusedInOrder)
{
	// Every case starts from a fresh valid get. A /28 prefix needs (28 + 7) / 8 = 4 bytes, so a
	// prefix of 2 bytes is invalid. The group procedure must not have been called for any of them,
	// which is checked after the loop.
	struct {
		const char *what;
		void (*edit)(kernel::mgr_msg &);
		int error;
	} cases[] = {
		{"family 0", [](kernel::mgr_msg &m) { m.mgrm_family = 0; }, ENOPROTOOPT},
		{"family past 58", [](kernel::mgr_msg &m) { m.mgrm_family = 59; }, ENOPROTOOPT},
		{"no such table", [](kernel::mgr_msg &m) { m.mgrm_tableid = 999; }, ENOPROTOOPT},
		{"clear", [](kernel::mgr_msg &m) { m.mgrm_hdr.rtm_op = 6; }, EOPNOTSUPP},
		{"prefix shorter than its length",
		    [](kernel::mgr_msg &m) { m.mgrm_prefix_len = 2; }, EINVAL},
	};
	for (const auto &c : cases) {
		kernel::mgr_msg m = req(4);
		c.edit(m);
		msglist reply;
		EXPECT_EQ(kernel::rts_mgrmproc(&m, &reply.head, nullptr), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
	}
	EXPECT_TRUE(fam.calls.empty());
	// A table whose family has no group procedure.
	procs.mgroup = nullptr;
	kernel::mgr_msg m = req(4);
	msglist reply;
	EXPECT_EQ(kernel::rts_mgrmproc(&m, &reply.head, nullptr), ENOPROTOOPT);
}

TEST_F(MulticastGroups, GetRepliesWithTheGroupRouteAndChangesDoNot)
{
	kernel::mgr_msg m = req(4);
	msglist reply;
	ASSERT_EQ(kernel::rts_mgrmproc(&m, &reply.head, nullptr), -1);
	ASSERT_EQ(fam.calls.size(), 1u);
	EXPECT_EQ(fam.calls[0], "mgroup 0 4 28 239");
	msgtest::decoded d;
	ASSERT_TRUE(msgtest::roundtrip(reply.head, d));
	auto *g = d.body<kernel::mgr_msg>();
	EXPECT_EQ(g->mgrm_hdr.rtm_type, kernel::RTS_MGR_TYPE);
	EXPECT_EQ(g->mgrm_hdr.rtm_version, kernel::RTS_MGR_VERSION);
	EXPECT_EQ(g->mgrm_hdr.rtm_op, 4);
	EXPECT_EQ(g->mgrm_hdr.rtm_seq, 13u);
	EXPECT_EQ(g->mgrm_family, kernel::AF_INET_RT);
	EXPECT_EQ(g->mgrm_tableid, 0);
	// The index comes from the next hop of the route that the procedure returned, 1234; the
	// request left this field 0.
	EXPECT_EQ(g->mgrm_nh_index.nhx_index, 1234u);
	EXPECT_EQ(g->mgrm_plen, 28);
	ASSERT_EQ(g->mgrm_prefix_len, 4u);
	EXPECT_EQ(memcmp(g->mgrm_prefix, addr, 4), 0);
	// An add is consumed without a reply; the procedure's error is returned.
	kernel::mgr_msg a = req(1);
	msglist none;
	EXPECT_EQ(kernel::rts_mgrmproc(&a, &none.head, nullptr), 0);
	EXPECT_EQ(none.count(), 0);
	fam.result = ENOENT;
	EXPECT_EQ(kernel::rts_mgrmproc(&m, &none.head, nullptr), ENOENT);
	EXPECT_EQ(none.count(), 0);
}

TEST_F(MulticastGroups, DeletionMessageFromTheRecordsIdentity)
{
	// Four bytes are added behind the identity for its prefix, which is copied in below.
	alignas(kernel::rts_rt_del_ident) uint8_t idmem[sizeof(kernel::rts_rt_del_ident) + 4] = {};
	auto *id = reinterpret_cast<kernel::rts_rt_del_ident *>(idmem);
	id->nhidx = 77;
	id->rt_plen = 24;
	id->rt_tableid = 5;
	const uint8_t key[4] = {239, 9, 8, 0};
	memcpy(id->prefix, key, 4);
	kernel::rts_rt_ifstate rec{};
	rec.family = kernel::AF_INET_RT;
	rec.del = id;
	msglist out;
	ASSERT_EQ(kernel::rts_mgrdelmput(&rec.ifs, &out.head), 0);
	msgtest::decoded d;
	ASSERT_TRUE(msgtest::roundtrip(out.head, d));
	auto *g = d.body<kernel::mgr_msg>();
	EXPECT_EQ(g->mgrm_hdr.rtm_op, 3);
	EXPECT_EQ(g->mgrm_hdr.rtm_seq, 0u);
	EXPECT_EQ(g->mgrm_family, kernel::AF_INET_RT);
	EXPECT_EQ(g->mgrm_tableid, 5);
	EXPECT_EQ(g->mgrm_nh_index.nhx_index, 77u);
	EXPECT_EQ(g->mgrm_plen, 24);
	// A /24 covers three bytes, so just those are compared.
	EXPECT_EQ(memcmp(g->mgrm_prefix, key, 3), 0);
	// Without an identity there is nothing to build the message from, and the call fails with
	// EINVAL.
	rec.del = nullptr;
	EXPECT_EQ(kernel::rts_mgrdelmput(&rec.ifs, &out.head), EINVAL);
}

TEST_F(MulticastGroups, SocketMembershipJoinsOnceAndLeavesAtClose)
{
	// The close asks the family entry's own table: table 0 here.
	local_family local;
	kernel::rtcb cb{};
	cb.rtcb_proto = kernel::AF_INET_RT;
	auto set = [&](uint32_t idx, uint16_t join) {
		kernel::rts_ifmulti_opt o = {idx, join, 0};
		return kernel::rts_setifmulti(&cb, &o);
	};
	// Index 0 is refused, and so is a join value other than 0 or 1, before the family is asked.
	// Leaving a unit that was not joined succeeds quietly, also without a call.
	EXPECT_EQ(set(0, 1), EINVAL);
	EXPECT_EQ(set(1, 2), EINVAL);
	EXPECT_EQ(set(0xfffff, 1), EADDRNOTAVAIL);	// no such family entry
	EXPECT_EQ(set(1, 0), 0);			// never joined
	EXPECT_TRUE(fam.calls.empty());
	ASSERT_EQ(set(1, 1), 0);
	// The repeated join succeeds but does not reach the family again: one call is recorded and the
	// list holds the index once.
	ASSERT_EQ(set(1, 1), 0);			// once only
	uint32_t idx[4];
	EXPECT_EQ(kernel::rts_ifmulti_list(&cb, idx, 4), 1u);
	EXPECT_EQ(idx[0], 1u);
	ASSERT_EQ(fam.calls.size(), 1u);
	EXPECT_EQ(fam.calls[0], "ifmulti 1 1");
	// One reference: after one leave the index is free of this socket.
	EXPECT_EQ(set(1, 0), 0);
	EXPECT_EQ(kernel::rts_ifmulti_list(&cb, idx, 4), 0u);
	// With the last index gone the socket's list pointer is null again, the same state as before
	// the first join.
	EXPECT_EQ(cb.rtcb_ifmulti, nullptr);
	EXPECT_EQ(fam.calls.back(), "ifmulti 1 3");
	// A refused join keeps nothing; the close leaves what is joined.
	fam.result = EOPNOTSUPP;
	EXPECT_EQ(set(1, 1), EOPNOTSUPP);
	EXPECT_EQ(cb.rtcb_ifmulti, nullptr);
	fam.result = 0;
	ASSERT_EQ(set(1, 1), 0);
	fam.calls.clear();
	// The close asks the family to leave (operation 3) for the unit still joined and empties the
	// socket's list.
	kernel::rts_delifmulti(&cb);
	EXPECT_EQ(cb.rtcb_ifmulti, nullptr);
	ASSERT_EQ(fam.calls.size(), 1u);
	EXPECT_EQ(fam.calls[0], "ifmulti 1 3");
	// Without the family's procedure the option is refused.
	procs.ifmulticast = nullptr;
	EXPECT_EQ(set(1, 1), ENOPROTOOPT);
}

TEST_F(MulticastGroups, GroupProcedureReadsTheRequestsObjectArray)
{
	kernel::rtcb cb{};
	kernel::mgr_msg m = req(1);
	m.mgrm_nh_index.nhx_index = 4321;
	msglist none;
	ASSERT_EQ(kernel::rts_mgrmproc(&m, &none.head, &cb), 0);
	// The array has 41 entries. The next-hop index of the request, 4321, sits in the first with
	// kind 9 and slot 0, and the rest must be zero.
	ASSERT_EQ(fam.seen.size(), 41u);
	EXPECT_EQ(fam.seen[0].kind, 9u);
	EXPECT_EQ(fam.seen[0].slot, 0u);
	EXPECT_EQ(fam.seen[0].value, 4321u);
	bool rest_empty = true;
	for (size_t i = 1; i < fam.seen.size(); i++)
		rest_empty = rest_empty && (fam.seen[i].kind | fam.seen[i].slot | fam.seen[i].value) == 0;
	EXPECT_TRUE(rest_empty);
	EXPECT_EQ(fam.seen_flags & 1, 1) << "the request says it carries an array";
	// Taken away again, on success and on the procedure's error.
	EXPECT_EQ(cb.rtcb_addi, nullptr);
	EXPECT_EQ(cb.rtcb_reqflags, 0);
	EXPECT_EQ(kernel::current_rtcb, nullptr);
	fam.result = ENOENT;
	EXPECT_EQ(kernel::rts_mgrmproc(&m, &none.head, &cb), ENOENT);
	EXPECT_EQ(cb.rtcb_addi, nullptr);
}

// A unit of a media device with an IPv4 family, beside the local device.
struct media_unit {
	kernel::ifd dev{};
	kernel::ifl unit{};
	kernel::iff fam{};
	media_unit()
	{
		strcpy(dev.ifd_name, "ge-1/0/0");
		EXPECT_EQ(kernel::ifd_attach(&dev), 0);
		unit.ifl_unit = 0;
		EXPECT_EQ(kernel::ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = kernel::AF_INET_RT;
		kernel::iff_add(&unit, &fam);
	}
	~media_unit()
	{
		// Family, unit and device are taken down in reverse, each before the thing it hangs on;
		// they are members and must be unlinked before the object goes.
		kernel::iff_remove(&fam);
		kernel::ifl_detach(&unit);
		kernel::ifd_detach(&dev);
	}
};

// The engine takes its state from another while the object lives.
struct as_replicating {
	kernel::vlx_kernel_caps caps{};
	// Saved by the member initialiser, before the constructor body points the global at this
	// object's own record. That record is zero apart from the replica mark.
	kernel::vlx_kernel_caps *saved = kernel::vlx_cap_p;
	as_replicating()
	{
		caps.is_state_replica = 1;
		kernel::vlx_cap_p = &caps;
	}
	~as_replicating() { kernel::vlx_cap_p = saved; }
};

TEST_F(MulticastGroups, ReplicatingEngineJoinsOnlyItsLocalUnits)
{
	local_family local;
	media_unit media;
	uint32_t mi = media.unit.ifl_index;
	kernel::rtcb cb{};
	cb.rtcb_proto = kernel::AF_INET_RT;
	auto set = [&](uint32_t idx, uint16_t join) {
		kernel::rts_ifmulti_opt o = {idx, join, 0};
		return kernel::rts_setifmulti(&cb, &o);
	};
	// Joined as master; then the engine replicates another.
	ASSERT_EQ(set(1, 1), 0);
	ASSERT_EQ(set(mi, 1), 0);
	// A second socket that holds the media unit alone. It has to join before the engine becomes a
	// replica, since afterwards the join is refused.
	kernel::rtcb media_only{};
	media_only.rtcb_proto = kernel::AF_INET_RT;
	kernel::rts_ifmulti_opt join_media = {mi, 1, 0};
	ASSERT_EQ(kernel::rts_setifmulti(&media_only, &join_media), 0);
	// Takes effect from here to the end of the test. Being declared after local and media it is
	// destroyed before them, so they are torn down with the original capabilities back in place.
	as_replicating backup;
	fam.calls.clear();
	kernel::rtcb other{};
	other.rtcb_proto = kernel::AF_INET_RT;
	kernel::rts_ifmulti_opt o = {mi, 1, 0};
	EXPECT_EQ(kernel::rts_setifmulti(&other, &o), EADDRNOTAVAIL) << "a mirrored media unit";
	EXPECT_EQ(other.rtcb_ifmulti, nullptr);
	// Leaving the media unit drops it without asking the family.
	EXPECT_EQ(set(mi, 0), 0);
	uint32_t idx[4];
	ASSERT_EQ(kernel::rts_ifmulti_list(&cb, idx, 4), 1u);
	EXPECT_EQ(idx[0], 1u);
	EXPECT_TRUE(fam.calls.empty());
	ASSERT_EQ(set(mi, 1), EADDRNOTAVAIL);
	// A close asks only for local units, and lets the others go.
	kernel::rts_delifmulti(&media_only);
	EXPECT_TRUE(fam.calls.empty());
	EXPECT_EQ(media_only.rtcb_ifmulti, nullptr);
	kernel::rts_delifmulti(&cb);
	// The media unit was dropped earlier and could not be joined again, so the close makes one
	// call, for local unit 1.
	EXPECT_EQ(fam.calls, std::vector<std::string>{"ifmulti 1 3"});
}

} // namespace mgr_test
