// The client caches: handle hash and comparison, attribute lifetimes and
// the size rules, post-operation and wcc attributes, access bits and the
// directory cookies.
#include <gtest/gtest.h>

#include <cstring>

#include "nfs/xdr_subs.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfsm_node.h"
#include "nfsclient/nfsmount.h"
#include "nfs_fixture.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/time.h"

using namespace kernel;

namespace {

// A mount, its NFS record, a vnode and a node are joined by hand, so the cache functions can
// follow the pointers from the vnode as they would in a running kernel. The clock is the global
// time_second, which moves only when a test changes it.
struct NfsCacheTest : MbufTest {
	mount mnt = {};
	nfsmount nm = {};
	vnode vn = {};
	nfsnode node = {};
	void SetUp() override
	{
		MbufTest::SetUp();
		nm.flags = NFSMNT_NFSV3;
		nm.acreg_min = 3;
		nm.acreg_max = 60;
		nm.acdir_min = 30;
		nm.acdir_max = 60;
		mnt.mnt_data = &nm;
		// The file system id has to come from here, not from the server: the record built by
		// fattr3 carries 0, and the cached attributes are expected to show 0x77.
		mnt.mnt_stat.f_fsid.val[0] = 0x77;
		vn.v_mount = &mnt;
		vn.v_data = &node;
		vn.v_type = VREG;
		node.owner_vnode = &vn;
		time_second = 100000;
	}
	// A version 3 attribute record of a regular file of the given size
	// and modify time.
	std::vector<uint32_t> fattr3(uint64_t size, uint32_t mtime)
	{
		// 21 words or 84 bytes, in the order of the protocol: type, mode, links, owner and group,
		// then size, space used, device, file system id and file id, then the three times. The
		// change time equals the modify time.
		return {1, 0644, 1, 0, 0, uint32_t(size >> 32), uint32_t(size), 0, 0, 0, 0, 0, 0,
			0, 9, 0, 0, mtime, 0, mtime, 0};
	}
	int load(std::vector<uint32_t> words, bool dontshrink, vattr *out = nullptr)
	{
		std::vector<uint8_t> b;
		// Words go out high byte first, as XDR demands.
		for (uint32_t w : words)
			for (int s = 24; s >= 0; s -= 8)
				b.push_back(uint8_t(w >> s));
		// The first mbuf ends at byte 30, inside the eighth word, so each load also reads across
		// an mbuf boundary.
		mbuf *m = chain_of(b, {30});
		mbuf *md = m;
		caddr_t dpos = m->data;
		int error = nfs_loadattrcache(&vn, &md, &dpos, out, dontshrink);
		m_freem(m);
		return error;
	}
	// Runs either reader of optional attributes over the given words. The flag is both input and
	// output, so the caller has to set it before each call.
	int run(const std::vector<uint32_t> &words, int (*fn)(vnode *, int *, mbuf **, caddr_t *),
	    int *flag)
	{
		std::vector<uint8_t> b;
		for (uint32_t w : words)
			for (int s = 24; s >= 0; s -= 8)
				b.push_back(uint8_t(w >> s));
		mbuf *m = chain_of(b, {14});
		mbuf *md = m;
		caddr_t dpos = m->data;
		int error = fn(&vn, flag, &md, &dpos);
		m_freem(m);
		return error;
	}
};

TEST(NfsHandle, HashAndCompare)
{
	// FNV-1 from 0x2000023: h = (h * 16777619) ^ byte.
	uint8_t fh[3] = {1, 2, 3};
	uint32_t h = 0x2000023u;
	for (uint8_t b : fh)
		h = (h * 16777619u) ^ b;
	EXPECT_EQ(nfs_hash(fh, 3), h);
	EXPECT_NE(nfs_hash(fh, 2), h);

	nfsnode np = {};
	vnode v = {};
	v.v_data = &np;
	uint8_t big[129];
	for (int i = 0; i < 129; i++)
		big[i] = uint8_t(i);
	nfs_node_setfh(&np, big, 129);
	EXPECT_NE(np.fh, np.fh_inline);	// out of line above 128
	// Both keys point to the same bytes and differ only in length, so the comparison must look at
	// the length too.
	nfs_fhkey same = {129, big}, shorter = {128, big};
	EXPECT_EQ(nfs_vncmpf(&v, &same), 0);
	EXPECT_NE(nfs_vncmpf(&v, &shorter), 0);
	nfs_node_release(&np, VREG);
	EXPECT_EQ(np.fh, nullptr);
	// A released node can take a new handle, and a short one goes back to the space inside the
	// node.
	nfs_node_setfh(&np, big, 64);
	EXPECT_EQ(np.fh, np.fh_inline);
	nfs_node_release(&np, VREG);
}

// The lifetime is a tenth of the time since the last change, held within the mount's bounds for
// the type. A file 400 seconds old gets 40; at 25 seconds the 2 is raised to 3, and at 1000 the
// 100 is cut to 60. A file with local changes gets the minimum whatever its age.
TEST_F(NfsCacheTest, LifetimeGrowsWithTheFilesAge)
{
	struct {
		vtype type;
		int age;
		bool modified;
		int want;
	} cases[] = {
		{VREG, 25, false, 3}, {VREG, 1000, false, 60}, {VREG, 400, false, 40},
		{VREG, 400, true, 3}, {VDIR, 25, false, 30}, {VDIR, 450, false, 45},
		{VDIR, 5000, false, 60},
	};
	for (auto &c : cases) {
		nfsnode np = {};
		np.mtime.tv_sec = 100000 - c.age;
		np.node_flags = c.modified ? NMODIFIED : 0;
		EXPECT_EQ(nfs_attr_lifetime(&nm, &np, c.type, 100000), c.want) << c.age;
	}
}

TEST_F(NfsCacheTest, CachedAttributesExpire)
{
	// The data cache was last checked against a modify time 25 s old.
	node.mtime.tv_sec = 100000 - 25;
	// An age of 25 seconds gives the minimum lifetime of 3, so the entry is still good after 2
	// seconds and gone at exactly 3.
	ASSERT_EQ(load(fattr3(10, 100000 - 25), false), 0);
	EXPECT_EQ(node.size, 10u);
	EXPECT_TRUE(node.node_flags & NSIZECHANGED);
	EXPECT_EQ(node.attr.va_fsid, 0x77u);
	vattr va;
	time_second += 2;
	EXPECT_EQ(nfs_getattrcache(&vn, &va), 0);
	EXPECT_EQ(va.va_size, 10u);
	time_second += 1;	// 3 seconds: gone
	EXPECT_EQ(nfs_getattrcache(&vn, &va), ENOENT);
}

// While a file has unwritten changes, its local size may be ahead of the server's, and a smaller
// size from a reply must not cut it. The caller's copy of the attributes has to show the same
// larger size.
TEST_F(NfsCacheTest, SizeRulesOfModifiedFiles)
{
	ASSERT_EQ(load(fattr3(100, 1), false), 0);
	node.size = 200;	// writes ran ahead of the server
	node.node_flags = NMODIFIED;
	vattr va;
	ASSERT_EQ(load(fattr3(100, 1), false, &va), 0);
	EXPECT_EQ(node.size, 200u);
	EXPECT_EQ(va.va_size, 200u);
	EXPECT_NE(node.attr_time, 0);
	// Post-operation attributes never shrink: and they go stale.
	ASSERT_EQ(load(fattr3(50, 1), true), 0);
	EXPECT_EQ(node.size, 200u);
	// A time of 0 marks the attributes as not cached, so the next use has to ask the server again.
	EXPECT_EQ(node.attr_time, 0);
	// Once written back, the server's size wins.
	node.node_flags = 0;
	ASSERT_EQ(load(fattr3(150, 1), false), 0);
	EXPECT_EQ(node.size, 150u);
}

TEST_F(NfsCacheTest, PostopAndWccAttributes)
{
	node.mtime = {500, 7};
	int f = 1;
	// pre-operation attributes (size, modify and change times), then
	// post-operation ones
	std::vector<uint32_t> w = {1, 0, 0, 500, 7, 0, 0, 1};
	auto attrs = fattr3(1, 600);
	w.insert(w.end(), attrs.begin(), attrs.end());
	EXPECT_EQ(run(w, nfsm_wcc_data_xx, &f), 0);
	EXPECT_EQ(f, 1);	// the modify time before the call was ours
	f = 1;
	// Only the nanoseconds differ now, and that is enough to count as a change made by someone
	// else.
	node.mtime = {500, 8};
	EXPECT_EQ(run(w, nfsm_wcc_data_xx, &f), 0);
	EXPECT_EQ(f, 0);
	f = 0;	// the caller only wants to know whether attributes came
	EXPECT_EQ(run(w, nfsm_wcc_data_xx, &f), 0);
	EXPECT_EQ(f, 1);
	f = 1;
	// Neither set of attributes was sent, so there is nothing to compare and the flag must fall to
	// 0.
	EXPECT_EQ(run({0, 0}, nfsm_wcc_data_xx, &f), 0);
	EXPECT_EQ(f, 0);
	f = 5;
	// The first word promises attributes but the chain ends early. The flag is cleared even though
	// the call fails, so a leftover 5 cannot be taken for success.
	EXPECT_EQ(run({1, 1, 0, 0}, nfsm_postop_attr_xx, &f), EBADRPC);
	EXPECT_EQ(f, 0);
	EXPECT_EQ(run({0}, nfsm_postop_attr_xx, &f), 0);
	EXPECT_EQ(f, 0);
}

TEST(NfsAccess, BitsAndCache)
{
	EXPECT_EQ(nfs_access_bits(VREAD, VREG), NFSV3ACCESS_READ);
	EXPECT_EQ(nfs_access_bits(VWRITE, VDIR),
	    NFSV3ACCESS_MODIFY | NFSV3ACCESS_EXTEND | NFSV3ACCESS_DELETE);
	// Deleting is asked for on directories only, where writing includes removing entries.
	EXPECT_EQ(nfs_access_bits(VWRITE, VREG), NFSV3ACCESS_MODIFY | NFSV3ACCESS_EXTEND);
	EXPECT_EQ(nfs_access_bits(VEXEC, VDIR), NFSV3ACCESS_LOOKUP);
	EXPECT_EQ(nfs_access_bits(VEXEC, VREG), NFSV3ACCESS_EXECUTE);
	nfsnode np = {};
	np.access_mode = NFSV3ACCESS_ALL;
	np.access_uid = 5;
	np.access_time = 1000;
	EXPECT_TRUE(nfs_access_cached(&np, NFSV3ACCESS_EXECUTE, 5, 1059));
	// An answer is used for less than 60 seconds: it holds at an age of 59 and no longer at 60.
	EXPECT_FALSE(nfs_access_cached(&np, NFSV3ACCESS_READ, 5, 1060));
	EXPECT_FALSE(nfs_access_cached(&np, NFSV3ACCESS_READ, 6, 1001));
	np.access_mode = NFSV3ACCESS_READ;
	// Every bit asked for must have been granted; holding one of the two is not enough.
	EXPECT_FALSE(nfs_access_cached(&np, NFSV3ACCESS_READ | NFSV3ACCESS_MODIFY, 5, 1001));
}

// One cookie is kept for each 4096 bytes of directory offset. Anything below 4096, negative
// offsets included, gives the shared null cookie. With the last argument false a missing cookie
// gives null; with true its place is made.
TEST(NfsCookies, SlotsByOffset)
{
	nfsnode np = {};
	EXPECT_EQ(nfs_getcookie(&np, 0, false), nfs_nullcookie);
	EXPECT_EQ(nfs_getcookie(&np, 4095, false), nfs_nullcookie);
	EXPECT_EQ(nfs_getcookie(&np, -1, false), nfs_nullcookie);
	EXPECT_EQ(nfs_getcookie(&np, 4096, false), nullptr);
	uint8_t *c1 = nfs_getcookie(&np, 4096, true);
	ASSERT_NE(c1, nullptr);
	EXPECT_EQ(np.silly_or_cookies.cookies->ndm_eocookie, 1);
	EXPECT_EQ(nfs_getcookie(&np, 4096, false), c1);
	// The block has room for this offset, but only one cookie counts as filled.
	EXPECT_EQ(nfs_getcookie(&np, 8192, false), nullptr);
	// Offset 32 blocks in lies in the second cookie block.
	EXPECT_EQ(nfs_getcookie(&np, 4096 * 32, false), nullptr);
	// A block holds 31 cookies. Offset 4096 is the first of them, so 4096 * 32 has index 31, which
	// is slot 0 of the second block.
	uint8_t *c32 = nfs_getcookie(&np, 4096 * 32, true);
	ASSERT_NE(c32, nullptr);
	nfsdmap *second = np.silly_or_cookies.cookies->ndm_next;
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->ndm_prev, np.silly_or_cookies.cookies);
	EXPECT_EQ(c32, second->ndm_cookies[0]);
	// Filling the whole first block must leave the second in its place, with its cookie at the
	// same address.
	for (int i = 1; i <= 31; i++)
		ASSERT_NE(nfs_getcookie(&np, 4096 * i, true), nullptr);
	EXPECT_EQ(nfs_getcookie(&np, 4096 * 32, false), c32);
	nfs_invaldir_node(&np);
	EXPECT_EQ(nfs_getcookie(&np, 4096, false), nullptr);
	nfs_node_release(&np, VDIR);
	EXPECT_EQ(np.silly_or_cookies.cookies, nullptr);
}

} // namespace
