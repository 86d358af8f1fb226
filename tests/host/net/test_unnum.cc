// Unnumbered families: donors with their borrowers, the donor's local host
// routes while it lends, and donor address changes reaching the borrowers.

#include "net_fixture.h"
#include "net/if_unnum.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/socket.h"

namespace nettest {
namespace {

// Attaches IPv4 borrowers to a donor unit and detaches them again, checking what lending sets up
// and what it leaves behind: the donor's host routes, its entry in the donor table with the
// borrower count, and its flag. The callback and the tests share calls and fail_at_unit, so a test
// clears calls before each walk it checks and sets fail_at_unit back to -1 after a forced failure.
std::vector<std::string> calls;
// Units here are numbered 0 to 3, so -1 fails none.
int fail_at_unit = -1;

// Logs the operation and the borrower's unit, so "1 2" is operation 1 reaching unit 2.
int
borrower_cb(int op, ifa *, iff *, iff *b)
{
	calls.push_back(std::to_string(op) + " " + std::to_string(b->iff_ifl->ifl_unit));
	return int(b->iff_ifl->ifl_unit) == fail_at_unit ? EIO : 0;
}

// A device with a donor unit 0 (two IPv4 addresses) and borrowers on
// units 1-3, all in the default IPv4 table.
struct unnum_fixture {
	ifd dev = {};
	ifl units[4] = {};
	iff fams[4] = {};
	iff_unnum_borrower parts[4] = {};
	ifa addrs[2] = {};
	rnh local = {};
	rtb *table = rt_table_find(AF_INET, 0);
	unnum_fixture()
	{
		strcpy(dev.ifd_name, "tun0");
		EXPECT_EQ(ifd_attach(&dev), 0);
		local.rnh_type = RNH_LOCAL;
		for (uint32_t u = 0; u < 4; u++) {
			units[u].ifl_unit = u;
			EXPECT_EQ(ifl_attach(&dev, &units[u], 0), 0);
			fams[u].iff_af = AF_INET;
			iff_add(&units[u], &fams[u]);
			EXPECT_EQ(itable32_insert(iftable[AF_INET], &fams[u], units[u].ifl_index), 0);
			if (u > 0) {
				// The donor is named by interface index, not by pointer; unit 0 gets no borrower
				// part.
				parts[u].ub_donor = units[0].ifl_index;
				fams[u].iff_borrow = &parts[u];
			}
		}
		for (int i = 0; i < 2; i++) {
			uint8_t a[4] = {192, 0, 2, uint8_t(1 + i)};
			memcpy(addrs[i].ifa_addr, a, 4);
			addrs[i].ifa_iff = &fams[0];
			// Attach needs this next hop for each donor address and fails with ENOENT when it is
			// null.
			addrs[i].ifa_local_nh = &local;
		}
		fams[0].iff_addrs = &addrs[0];	// the second one is added later
	}
	rt *host_route(int i)
	{
		return ip_rtfind(table, addrs[i].ifa_addr, units[0].ifl_index);
	}
	// Null while unit 0 lends to nobody.
	iff_donor *entry()
	{
		return static_cast<iff_donor *>(itable32_lookup(iff_donor_table[0],
		    units[0].ifl_index));
	}
	// The tables and lists hold pointers into this object, so all of them must let go before it
	// dies. Units go before their device, and a next-hop table exists only where an attach made
	// one.
	~unnum_fixture()
	{
		for (uint32_t u = 0; u < 4; u++) {
			if (parts[u].ub_nhtable != nullptr)
				(void)itable32_destroy(parts[u].ub_nhtable);
			itable32_remove(iftable[AF_INET], units[u].ifl_index);
			iff_remove(&fams[u]);
			ifl_detach(&units[u]);
		}
		ifd_detach(&dev);
	}
};

TEST(Unnumbered, BorrowersAndDonorRoutes)
{
	unnum_fixture x;
	ASSERT_NE(x.table, nullptr);
	iff v6 = {};
	v6.iff_af = AF_INET6;
	v6.iff_ifl = &x.units[1];
	EXPECT_EQ(iff_unnum_attach(&v6, borrower_cb), EINVAL) << "only IPv4 borrows";
	EXPECT_EQ(iff_unnum_attach(nullptr, borrower_cb), EINVAL);
	x.parts[3].ub_donor = 60000;
	EXPECT_EQ(iff_unnum_attach(&x.fams[3], borrower_cb), EINVAL) << "no donor there";
	// Put back so that the later calls on unit 3 fail for not being attached, not for a missing
	// donor.
	x.parts[3].ub_donor = x.units[0].ifl_index;

	// Unit 2 attaches before unit 1, so the walk below can show index order rather than attach
	// order.
	ASSERT_EQ(iff_unnum_attach(&x.fams[2], borrower_cb), 0);
	rt *r = x.host_route(0);
	ASSERT_NE(r, nullptr) << "the donor's local host route";
	EXPECT_EQ(r->rt_type, 9);
	EXPECT_EQ(r->rt_plen, 32);
	EXPECT_TRUE(x.fams[0].iff_unnum_flags & IFF_UNNUM_DONOR);
	ASSERT_NE(x.entry(), nullptr);
	EXPECT_EQ(x.entry()->id_count, 1u);
	EXPECT_NE(x.parts[2].ub_nhtable, nullptr);

	ASSERT_EQ(iff_unnum_attach(&x.fams[1], borrower_cb), 0);
	EXPECT_EQ(x.host_route(0), r) << "a second borrower adds no route";
	EXPECT_EQ(x.entry()->id_count, 2u);

	// A new donor address reaches the borrowers in ifl-index order, then
	// gets its host route.
	x.addrs[0].ifa_next = &x.addrs[1];
	calls.clear();
	EXPECT_EQ(iff_unnum_donor_ifa_op(1, &x.fams[0], &x.addrs[1]), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{"1 1", "1 2"}));
	EXPECT_NE(x.host_route(1), nullptr);
	calls.clear();
	EXPECT_EQ(iff_unnum_donor_ifa_op(2, &x.fams[0], &x.addrs[1]), 0);
	EXPECT_EQ(calls.size(), 2u);
	EXPECT_EQ(iff_unnum_donor_ifa_op(4, &x.fams[0], &x.addrs[1]), EOPNOTSUPP);
	EXPECT_EQ(iff_unnum_donor_ifa_op(1, &x.fams[3], &x.addrs[1]), ENOENT) << "not a donor";
	// Unit 1 comes first in the walk, so its EIO is returned and unit 2 is never called.
	fail_at_unit = 1;
	calls.clear();
	EXPECT_EQ(iff_unnum_donor_ifa_op(2, &x.fams[0], &x.addrs[1]), EIO);
	EXPECT_EQ(calls, std::vector<std::string>{"2 1"}) << "the walk stops at the failure";
	fail_at_unit = -1;
	EXPECT_EQ(iff_unnum_donor_ifa_detach(&x.fams[0]), 0);
	EXPECT_EQ(iff_unnum_donor_ifa_detach(&x.fams[3]), ENOENT);

	// The count falls from 2 to 1, which keeps the donor's routes in place.
	EXPECT_EQ(iff_unnum_detach(&x.fams[1]), 0);
	EXPECT_NE(x.host_route(0), nullptr) << "routes stay while a borrower is left";
	// Unit 0 still lends here, so the answer is ENOENT; once the last borrower has gone, a detach
	// gets EINVAL instead.
	EXPECT_EQ(iff_unnum_detach(&x.fams[3]), ENOENT) << "never attached";
	EXPECT_EQ(iff_unnum_detach(&x.fams[2]), 0);
	// The last detach removes the routes of both addresses, including the one added while lending.
	EXPECT_EQ(x.host_route(0), nullptr);
	EXPECT_EQ(x.host_route(1), nullptr);
	EXPECT_EQ(x.entry(), nullptr);
	EXPECT_FALSE(x.fams[0].iff_unnum_flags & IFF_UNNUM_DONOR);
	EXPECT_EQ(iff_unnum_detach(&x.fams[2]), EINVAL) << "the donor lends no more";
}

TEST(Unnumbered, FailedAttachLeavesNothing)
{
	unnum_fixture x;
	// Both addresses are linked before the attach: the first gets its route, then the second
	// fails, so the attach has something to undo.
	x.addrs[0].ifa_next = &x.addrs[1];
	x.addrs[1].ifa_local_nh = nullptr;	// an address without its route entry
	EXPECT_EQ(iff_unnum_attach(&x.fams[1], borrower_cb), ENOENT);
	EXPECT_EQ(x.entry(), nullptr);
	EXPECT_EQ(x.host_route(0), nullptr) << "the route added on the way is gone";
	EXPECT_FALSE(x.fams[0].iff_unnum_flags & IFF_UNNUM_DONOR);
	EXPECT_EQ(x.parts[1].ub_nhtable, nullptr);
}

} // namespace
} // namespace nettest
