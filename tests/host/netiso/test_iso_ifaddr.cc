// ISO interface addresses: their checks, the shared local next hop, the
// family and table primaries, and the reads.

#include "iso_fixture.h"
#include "net/if_famops.h"

using namespace isotest;

namespace {

// The order of these three matters to the tests below: compared byte by byte, net_b (0x39) is
// smallest, then net_a, then net_c, which differs from net_a only in its third byte, 0x02 against
// 0x01.
const bytes net_a = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const bytes net_b = {0x39, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const bytes net_c = {0x49, 0x00, 0x02, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

// The cast relies on the generic next hop being the base of the ISO one, so it fits only an
// address whose ifa_local_nh was made by the ISO family.
iso_nhlocal_rnh *
local_nh(ifa *a)
{
	return reinterpret_cast<iso_nhlocal_rnh *>(a->ifa_local_nh);
}

} // namespace

TEST(IsoIfaddr, AddChecks)
{
	iso_unit u("isoa0", &test_link_procs);
	bytes dest = net_b;
	// Operation 1 adds, 2 changes and 3 deletes. The list check after these calls proves that a
	// refused request leaves no record behind.
	EXPECT_EQ(ifa_op(&u.fam, 1, net_a, 12), EADDRNOTAVAIL);
	EXPECT_EQ(ifa_op(&u.fam, 1, net_a, -1, 0, nullptr, &dest), EINVAL);
	EXPECT_EQ(ifa_op(&u.fam, 2, net_a), EOPNOTSUPP);
	EXPECT_EQ(u.fam.iff_addrs, nullptr);
	ASSERT_EQ(ifa_op(&u.fam, 1, net_a), 0);
	// A duplicate add and a second delete fail with different errors, EADDRINUSE and EINVAL.
	EXPECT_EQ(ifa_op(&u.fam, 1, net_a), EADDRINUSE);
	EXPECT_EQ(ifa_op(&u.fam, 3, net_a), 0);
	EXPECT_EQ(ifa_op(&u.fam, 3, net_a), EINVAL);
}

TEST(IsoIfaddr, OneLocalNextHopPerTableAndAddress)
{
	iso_unit u1("isoa1", &test_link_procs), u2("isoa2", &test_link_procs);
	ifa *a1 = nullptr, *a2 = nullptr;
	ASSERT_EQ(ifa_op(&u1.fam, 1, net_a, -1, 0, &a1), 0);
	ASSERT_EQ(ifa_op(&u2.fam, 1, net_a, -1, 0, &a2), 0);
	// Both units add the same NET in the default table, so they must get the same object, with
	// inl_users counting the two addresses that use it.
	ASSERT_EQ(a1->ifa_local_nh, a2->ifa_local_nh);
	iso_nhlocal_rnh *l = local_nh(a1);
	EXPECT_EQ(l->inl_users, 2u);
	EXPECT_EQ(l->base.rnh_type, RNH_LOCAL);
	EXPECT_EQ(l->inl_siso.siso_tlen, 1);
	EXPECT_EQ(l->inl_siso.siso_addr.isoa_len, net_a.size());
	// The destination reaches the local next hop through the table.
	clnp_route_key key = {};
	// The key starts zeroed, so the bytes after the nine of the NET stay zero for the lookup.
	memcpy(key.crk_dst, net_a.data(), net_a.size());
	rt *r = nullptr;
	EXPECT_EQ(rtb_rt_lookup(default_table(), reinterpret_cast<uint8_t *>(&key), &r),
	    &l->base);
	// The first delete only drops the count from 2 to 1, so l is still valid for the next check.
	// The second removes the last user, after which the lookup falls back to the table's reject
	// next hop and l is no longer read.
	EXPECT_EQ(ifa_op(&u1.fam, 3, net_a), 0);
	EXPECT_EQ(l->inl_users, 1u);
	EXPECT_EQ(ifa_op(&u2.fam, 3, net_a), 0);
	EXPECT_EQ(rtb_rt_lookup(default_table(), reinterpret_cast<uint8_t *>(&key), &r),
	    default_table()->rtb_nh_reject);
	EXPECT_EQ(iso_primary(default_table())->isoa_len, 0);
}

TEST(IsoIfaddr, TheRecordHoldsWhatItsLengthNames)
{
	iso_unit u("isoa9", &test_link_procs);
	struct row {
		size_t len;
		// The prefix length is eight bits a byte, capped at 128: 9 bytes give 72, while 17 would
		// give 136 and are cut to 128.
		uint8_t plen;
	} rows[] = {{9, 72}, {16, 128}, {17, 128}, {20, 128}};
	for (const row &w : rows) {
		SCOPED_TRACE(w.len);
		bytes net(w.len, 0x11);
		net[0] = 0x49;
		ifa *a = nullptr;
		ASSERT_EQ(ifa_op(&u.fam, 1, net, -1, 0, &a), 0);
		EXPECT_EQ(a->ifa_plen, w.plen);
		EXPECT_LE(a->ifa_plen / 8u, sizeof a->ifa_dest);
		EXPECT_EQ(bytes(a->ifa_addr, a->ifa_addr + w.plen / 8),
		    bytes(net.begin(), net.begin() + w.plen / 8));
		// The whole NET stays with its local next hop.
		const iso_address *whole = iso_ifa_addr(a);
		EXPECT_EQ(bytes(whole->isoa_genaddr, whole->isoa_genaddr + whole->isoa_len), net);
		// The messages report it whole: longer than 16 bytes in its own
		// length, else the record's 16 bytes as before.
		uint8_t local[IFA_ADDR_MAX];
		// A 17-byte NET returns 136 bits, but a 9-byte one returns 128, so the result is not the
		// NET's length for short addresses.
		const uint16_t n = iff_ifa_local(a, 160, local);
		if (w.len > 16) {
			EXPECT_EQ(n, w.len * 8);
			EXPECT_EQ(bytes(local, local + w.len), net);
		} else {
			EXPECT_EQ(n, 128u);
			EXPECT_EQ(bytes(local, local + w.len), net);
		}
		// Deleting in each pass is needed because the 16, 17 and 20 byte NETs share their first 16
		// bytes, the part the record holds.
		ASSERT_EQ(ifa_op(&u.fam, 3, net), 0);
	}
}

TEST(IsoIfaddr, FamilyAndTablePrimaries)
{
	iso_unit u("isoa3", &test_link_procs);
	ifa *a = nullptr, *b = nullptr, *c = nullptr;
	ASSERT_EQ(ifa_op(&u.fam, 1, net_a, -1, 0, &a), 0);
	// Although added second, net_b takes the mark from net_a.
	ASSERT_EQ(ifa_op(&u.fam, 1, net_b, -1, 0, &b), 0);
	// The smaller address wins among equals; a preferred one wins outright.
	EXPECT_TRUE(b->ifa_flags & ISO_IFA_PRIMARY);
	EXPECT_FALSE(a->ifa_flags & ISO_IFA_PRIMARY);
	EXPECT_EQ(u.fam.iff_addrs, b);	// ascending order
	// net_c is the largest of the three, so only the preferred flag can make it primary.
	ASSERT_EQ(ifa_op(&u.fam, 1, net_c, -1, ISO_IFA_PREFERRED, &c), 0);
	EXPECT_TRUE(c->ifa_flags & ISO_IFA_PRIMARY);
	EXPECT_FALSE(b->ifa_flags & ISO_IFA_PRIMARY);
	EXPECT_TRUE(c->ifa_flags & ISO_IFA_TABLE_PRIMARY);
	const iso_address *pri = iso_primary(default_table());
	ASSERT_EQ(pri->isoa_len, net_c.size());
	EXPECT_EQ(memcmp(pri->isoa_genaddr, net_c.data(), net_c.size()), 0);
	// Reads: get-next walks the ascending list, then ends.
	ifa *x = nullptr;
	// An empty address of length 0 starts the walk at the head of the list. Asking for what
	// follows net_c, the last entry, gives ENOENT.
	EXPECT_EQ(ifa_op(&u.fam, 5, {}, 0, 0, &x), 0);
	EXPECT_EQ(x, b);
	EXPECT_EQ(ifa_op(&u.fam, 5, net_c, -1, 0, &x), ENOENT);
	EXPECT_EQ(ifa_op(&u.fam, 4, net_a, -1, 0, &x), 0);
	EXPECT_EQ(x, a);
	// Deleting the primaries hands both marks on.
	ASSERT_EQ(ifa_op(&u.fam, 3, net_c), 0);
	// With the preferred address gone, the choice falls back to the smaller of net_a and net_b,
	// for the family and the table alike.
	EXPECT_TRUE(b->ifa_flags & ISO_IFA_PRIMARY);
	EXPECT_EQ(default_table()->rtb_ifa, b);
	ASSERT_EQ(ifa_op(&u.fam, 3, net_b), 0);
	ASSERT_EQ(ifa_op(&u.fam, 3, net_a), 0);
	EXPECT_EQ(iso_primary(default_table())->isoa_len, 0);
	EXPECT_EQ(default_table()->rtb_ifa, nullptr);
}

TEST(IsoIfaddr, LocalFamilyOnlyReads)
{
	iff *local = iso_local_family(default_table());
	ASSERT_NE(local, nullptr);
	// EOPNOTSUPP shows the operation itself is refused, whereas the ENOENT below shows that a read
	// is accepted and simply finds no match.
	EXPECT_EQ(ifa_op(local, 1, net_a), EOPNOTSUPP);
	EXPECT_EQ(ifa_op(local, 4, net_a), ENOENT);
}

TEST(IsoIfaddr, AddressIoctls)
{
	iso_unit u("isoa4", &test_link_procs);
	// The buffer's 92 bytes match the size field, 0x5c, that the BSD encoding places in the
	// request code.
	uint8_t rec[92] = {};
	EXPECT_EQ(iso_control(nullptr, 0xc05c6921, reinterpret_cast<caddr_t>(rec), nullptr), ENXIO);
	EXPECT_EQ(iso_control(nullptr, 0xc05c6921, reinterpret_cast<caddr_t>(rec), &u.unit),
	    EADDRNOTAVAIL);
	ASSERT_EQ(ifa_op(&u.fam, 1, net_a), 0);
	ASSERT_EQ(iso_control(nullptr, 0xc05c6921, reinterpret_cast<caddr_t>(rec), &u.unit), 0);
	EXPECT_EQ(rec[60], 32);
	EXPECT_EQ(rec[61], 7);
	// The NET's length sits at offset 65 and its bytes follow from 66, so these nine end at offset
	// 74.
	EXPECT_EQ(rec[65], net_a.size());
	EXPECT_EQ(memcmp(rec + 66, net_a.data(), net_a.size()), 0);
	// The unit still has its address here, so these two errors depend on the request code and not
	// on a missing address.
	EXPECT_EQ(iso_control(nullptr, 0xc05c6922, reinterpret_cast<caddr_t>(rec), &u.unit), EINVAL);
	EXPECT_EQ(iso_control(nullptr, 0x1234, reinterpret_cast<caddr_t>(rec), &u.unit), EOPNOTSUPP);
	ASSERT_EQ(ifa_op(&u.fam, 3, net_a), 0);
}
