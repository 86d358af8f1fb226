// The UFS2 extended-attribute area and the ACLs kept in it: the record
// layout on disk, set/get/list/delete by vnode operation and their
// transactions, a damaged area that ends every walk inside it, a commit
// that cannot grow the area and keeps the old one, and the access and
// default ACLs with their ties to the mode bits.

#include "ufs_fixture.h"
#include "../vfs/proc0_files.h"

#include "sys/acl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/resource.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "sys/ucred.h"
#include "ufs/ffs/ffs_extattr.h"

namespace kernel {

namespace {

// Drives the attribute and ACL operations of a mounted UFS volume and checks both their results
// and the bytes they leave in the inode's area. Tests mount an image with mount_with, make a file,
// and go through helpers that take and drop the vnode lock themselves, so they are called with the
// vnode unlocked. Calls made directly on the vnode operations are bracketed by vn_lock and
// VOP_UNLOCK_VP instead, or follow a helper. The ACL fixture builds on the attribute one, because
// the lists are stored as attributes of the system name space.
constexpr int NS_USER = 1, NS_SYSTEM = 2;

// Builds a credential with one uid in its real, effective and saved fields and 100 as its only
// group. uifind is called once per field, so each holds a reference of its own. The caller
// releases the result with crfree.
ucred *
user_cred(uid_t uid)
{
	ucred *cr = crget();
	cr->cr_ruid = cr->cr_uid = cr->cr_svuid = uid;
	cr->cr_ruidinfo = uifind(uid);
	cr->cr_uidinfo = uifind(uid);
	cr->cr_ngroups = 1;
	cr->cr_groups[0] = cr->cr_rgid = cr->cr_svgid = 100;
	return cr;
}

// Adds proc0's files to the disk fixture. They are opened after the base set-up and closed before
// the base tear-down, the reverse order.
class UfsExtattrTest : public UfsTest {
protected:
	Proc0Files files;

	void SetUp() override
	{
		UfsTest::SetUp();
		files.open(0);
	}

	void TearDown() override
	{
		files.close();
		UfsTest::TearDown();
	}

	// Mounts the UFS2 (or UFS1) volume read-write, with the superblock's
	// ACL flag set when asked.
	int mount_with(const char *image, bool acls)
	{
		disk.image = read_image(image);
		// The image must be patched before the mount, which reads the superblock from it.
		if (acls)
			set_acl_flag();
		return mount_disk(true);
	}

	void set_acl_flag()
	{
		// Looks for a known magic number at 64 KiB and then at 8 KiB, and changes only the first
		// superblock that has one.
		for (size_t loc : {size_t(65536), size_t(8192)}) {
			auto *sb = reinterpret_cast<superblock *>(disk.image.data() + loc);
			if (sb->fs_magic_number == FS_UFS2_MAGIC || sb->fs_magic_number == FS_UFS1_MAGIC) {
				sb->fs_feature_flags |= FSF_ACLS;
				// The flag goes into the old byte as well as the newer word, so it is set
				// whichever of the two the mount goes by. The byte is signed; the cast through
				// uint8_t keeps its sign from spreading in the OR.
				sb->fs_old_flag_byte = int8_t(uint8_t(sb->fs_old_flag_byte) | FSF_ACLS);
				return;
			}
		}
		ADD_FAILURE() << "no superblock";
	}

	// Makes a regular file (or directory) at the root; referenced, unlocked.
	vnode *make(const char *name, bool dir = false, int mode = 0644, ucred *cr = nullptr)
	{
		if (cr == nullptr)
			cr = td->td_ucred;
		vattr va;
		vattr_null(&va);
		va.va_type = dir ? VDIR : VREG;
		va.va_mode = uint16_t(mode);
		vnode *vp = nullptr;
		nameidata nd;
		std::string path = std::string("/") + name;
		// A CREATE lookup succeeds with a null ni_vp when the name is free, and LOCKPARENT returns
		// the parent locked, as the create and mkdir operations need it.
		NDINIT(&nd, CREATE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, path.c_str(), td);
		nd.ni_cnd.cn_cred = cr;
		EXPECT_EQ(namei(&nd), 0);
		EXPECT_EQ(nd.ni_vp, nullptr) << name << " exists";
		int error = dir ? VOP_MKDIR(nd.ni_dvp, &vp, &nd.ni_cnd, &va) :
		    VOP_CREATE(nd.ni_dvp, &vp, &nd.ni_cnd, &va);
		// Frees only the path buffer. The parent's lock and reference stay until the vput below.
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vput(nd.ni_dvp);
		EXPECT_EQ(error, 0) << name;
		// The new vnode comes back locked. Only the lock is dropped; the reference passes to the
		// caller, who ends it with vrele. On failure the result is null, which callers check.
		if (vp != nullptr)
			VOP_UNLOCK_VP(vp, td);
		return vp;
	}

	int set(vnode *vp, int ns, const char *name, const std::string &value, ucred *cr = nullptr)
	{
		// An iovec base is not const, hence the cast; a UIO_WRITE transfer only reads from the
		// buffer.
		iovec iov = {const_cast<char *>(value.data()), value.size()};
		struct uio u = {&iov, 1, 0, int(value.size()), UIO_SYSSPACE, UIO_WRITE, td};
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_SETEXTATTR(vp, ns, name, &u, cr ? cr : td->td_ucred, td);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	int get(vnode *vp, int ns, const char *name, std::string *out, ucred *cr = nullptr)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		// Asks twice under one lock: first with no uio, for the size alone, then for the bytes.
		// Holding the lock across both keeps the size true for the second call. On an error from
		// the first call, out is left as it was.
		size_t size = 0;
		int error = VOP_GETEXTATTR(vp, ns, name, nullptr, &size, cr ? cr : td->td_ucred, td);
		if (error == 0) {
			out->assign(size, '\0');
			iovec iov = {out->data(), size};
			struct uio u = {&iov, 1, 0, int(size), UIO_SYSSPACE, UIO_READ, td};
			error = VOP_GETEXTATTR(vp, ns, name, &u, nullptr, cr ? cr : td->td_ucred, td);
			// A remainder would mean that fewer bytes came than the first call announced.
			EXPECT_EQ(u.uio_resid, 0);
		}
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	// The list of a name space as the names it carries, in order.
	std::vector<std::string> list(vnode *vp, int ns)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		size_t size = 0;
		EXPECT_EQ(VOP_LISTEXTATTR(vp, ns, nullptr, &size, td->td_ucred, td), 0);
		std::string raw(size, '\0');
		iovec iov = {raw.data(), size};
		struct uio u = {&iov, 1, 0, int(size), UIO_SYSSPACE, UIO_READ, td};
		EXPECT_EQ(VOP_LISTEXTATTR(vp, ns, &u, nullptr, td->td_ucred, td), 0);
		VOP_UNLOCK_VP(vp, td);
		std::vector<std::string> names;
		// The raw list is a length byte followed by the name, with no terminator. For "one" and
		// "three" the entries start at 0 and 4, and the walk ends at 10.
		for (size_t i = 0; i < raw.size();) {
			// Names may have up to 255 characters, so the length must be read unsigned where char
			// is signed.
			size_t n = uint8_t(raw[i]);
			names.push_back(raw.substr(i + 1, n));
			i += n + 1;
		}
		return names;
	}

	int del(vnode *vp, int ns, const char *name)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_DELETEEXTATTR(vp, ns, name, td->td_ucred, td);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	// The area as the disk holds it.
	std::vector<uint8_t> area(vnode *vp)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		// ffs_rdextattr hands back an allocated buffer that must be freed here with M_TEMP. The
		// size comes from the inode under the same lock, so the copy has exactly the area's bytes.
		u_char *p = nullptr;
		EXPECT_EQ(ffs_rdextattr(&p, vp, td, 0), 0);
		size_t n = size_t(VTOI(vp)->i_dinode.din2->dn_ext_size);
		std::vector<uint8_t> out(p, p + n);
		free(p, M_TEMP);
		VOP_UNLOCK_VP(vp, td);
		return out;
	}

	// Unmounts and mounts the volume again read-only: what was written is
	// on the disk.
	void remount()
	{
		// Callers release their vnodes first and look the paths up again afterwards, since the old
		// pointers belong to the mount that ends here.
		unmount();
		disk.detach();
		ASSERT_EQ(mount_disk(false), 0);
	}

	// Free space in fragments, whole free blocks included, so the number does not depend on
	// whether space lies in full or broken blocks. With 8 fragments to a block, 3 free blocks and
	// 5 loose fragments give 29.
	int64_t free_frags()
	{
		return blocks_to_frags(fs(), fs()->fs_totals.cs_nbfree) + fs()->fs_totals.cs_nffree;
	}
};

// A record is a 4-byte length, one byte each for name space, value padding and name length, then
// the name and the value, both padded to 8 bytes.
TEST_F(UfsExtattrTest, RecordsHaveTheirExactLayoutOnDisk)
{
	ASSERT_EQ(mount_with("ufs2.img", false), 0);
	// For "abcd" with "12345" the header and name take 7 + 4 = 11 bytes, padded to 16, and the
	// value takes 5, padded to 8: 24 in all with a value padding of 3.
	struct {
		const char *name;
		std::string value;
		uint32_t reclen;
		uint8_t p2;
	} cases[] = {
		{"a", "", 8, 0},
		{"abcd", "12345", 24, 3},
		{"eightchr", "12345678", 24, 0},
	};
	int i = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh file for each case, so its area holds a single record starting at offset 0.
		std::string fname = "rec" + std::to_string(i++);
		vnode *vp = make(fname.c_str());
		ASSERT_NE(vp, nullptr);
		ASSERT_EQ(set(vp, NS_USER, c.name, c.value), 0);
		std::vector<uint8_t> a = area(vp);
		ASSERT_EQ(a.size(), c.reclen) << "nothing written past the record";
		uint32_t len;
		memcpy(&len, a.data(), 4);
		EXPECT_EQ(len, c.reclen);
		EXPECT_EQ(a[4], NS_USER);
		EXPECT_EQ(a[5], c.p2);
		EXPECT_EQ(a[6], strlen(c.name));
		EXPECT_EQ(memcmp(a.data() + 7, c.name, strlen(c.name)), 0);
		size_t head = 7 + strlen(c.name);
		// The outer remainder keeps an aligned offset in place: 8 stays 8 rather than becoming 16,
		// while 11 becomes 16.
		head += (8 - head % 8) % 8;
		EXPECT_EQ(memcmp(a.data() + head, c.value.data(), c.value.size()), 0);
		// Both gaps are checked for zeros, the one after the name here and the one after the value
		// below, so that no stale memory reaches the disk.
		for (size_t o = 7 + strlen(c.name); o < head; o++)
			EXPECT_EQ(a[o], 0) << o;
		for (size_t o = head + c.value.size(); o < a.size(); o++)
			EXPECT_EQ(a[o], 0) << o;
		vrele(vp);
	}
}

TEST_F(UfsExtattrTest, SetGetListDeleteAndTheyOutliveARemount)
{
	ASSERT_EQ(mount_with("ufs2.img", false), 0);
	vnode *vp = make("f");
	ASSERT_NE(vp, nullptr);
	int64_t before = free_frags();
	ASSERT_EQ(set(vp, NS_USER, "one", "first"), 0);
	ASSERT_EQ(set(vp, NS_USER, "two", std::string(300, 'b')), 0);
	ASSERT_EQ(set(vp, NS_USER, "three", "3"), 0);
	ASSERT_EQ(set(vp, NS_SYSTEM, "one", "sys"), 0);
	// A new value of another length moves the records behind it.
	ASSERT_EQ(set(vp, NS_USER, "one", std::string(1000, 'a')), 0);
	// Rewriting "one" from 5 to 1000 bytes leaves it in first place, and its namesake in the
	// system name space is not listed here.
	EXPECT_EQ(list(vp, NS_USER), (std::vector<std::string>{"one", "two", "three"}));
	EXPECT_EQ(list(vp, NS_SYSTEM), (std::vector<std::string>{"one"}));
	ASSERT_EQ(del(vp, NS_USER, "two"), 0);
	EXPECT_EQ(del(vp, NS_USER, "two"), ENOATTR);
	EXPECT_LT(free_frags(), before) << "the area took space";
	vrele(vp);
	remount();
	ASSERT_EQ(lookup("/f", &vp), 0);
	std::string v;
	ASSERT_EQ(get(vp, NS_USER, "one", &v), 0);
	EXPECT_EQ(v, std::string(1000, 'a'));
	ASSERT_EQ(get(vp, NS_USER, "three", &v), 0);
	EXPECT_EQ(v, "3");
	ASSERT_EQ(get(vp, NS_SYSTEM, "one", &v), 0);
	EXPECT_EQ(v, "sys");
	EXPECT_EQ(get(vp, NS_USER, "two", &v), ENOATTR);
	EXPECT_EQ(list(vp, NS_USER), (std::vector<std::string>{"one", "three"}));
	EXPECT_EQ(set(vp, NS_USER, "x", "y"), EROFS) << "read-only mount";
	vrele(vp);
}

TEST_F(UfsExtattrTest, RemovingAFileGivesItsAreaBack)
{
	ASSERT_EQ(mount_with("ufs2.img", false), 0);
	int64_t before = free_frags();
	vnode *vp = make("gone");
	ASSERT_NE(vp, nullptr);
	// One block and 100 bytes need the area's second block pointer too, so the removal has to give
	// back both.
	ASSERT_EQ(set(vp, NS_USER, "big", std::string(size_t(fs()->fs_block_size) + 100, 'z')), 0);
	EXPECT_EQ(VTOI(vp)->i_dinode.din2->dn_ext_blocks[1] != 0, true);
	// The reference must go before the unlink: an open vnode would keep the inode and its space
	// alive past it.
	vrele(vp);
	ASSERT_EQ(kern_unlink(td, "/gone", UIO_SYSSPACE), 0);
	EXPECT_EQ(free_frags(), before);
}

TEST_F(UfsExtattrTest, BadRequestsGetTheirErrorsAndChangeNothing)
{
	ASSERT_EQ(mount_with("ufs2.img", false), 0);
	vnode *vp = make("bad", false, 0644);
	ASSERT_NE(vp, nullptr);
	ASSERT_EQ(set(vp, NS_USER, "keep", "kept"), 0);
	// A copy of the area from before the refused requests; the comparison at the end proves that
	// none of them altered a byte.
	std::vector<uint8_t> was = area(vp);
	std::string v;
	EXPECT_EQ(get(vp, NS_USER, "none", &v), ENOATTR);
	EXPECT_EQ(get(vp, NS_SYSTEM, "keep", &v), ENOATTR) << "another name space";
	EXPECT_EQ(del(vp, NS_USER, "none"), ENOATTR);
	EXPECT_EQ(set(vp, NS_USER, "", "x"), EINVAL);
	EXPECT_EQ(del(vp, NS_USER, ""), EINVAL);
	// 256 characters is one more than the record's one-byte name length can express.
	EXPECT_EQ(set(vp, NS_USER, std::string(256, 'n').c_str(), "x"), ENAMETOOLONG);
	// Larger than the two blocks the area can hold.
	EXPECT_EQ(set(vp, NS_USER, "huge", std::string(size_t(2 * fs()->fs_block_size), 'h')),
	    ENOSPC);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// Setting without a uio is not a way to delete; deletion has its own operation.
	EXPECT_EQ(VOP_SETEXTATTR(vp, NS_USER, "x", nullptr, td->td_ucred, td), EOPNOTSUPP);
	VOP_UNLOCK_VP(vp, td);
	// The system name space is the privileged one; the user one follows
	// the file's mode.
	ucred *cr = user_cred(1234);
	EXPECT_EQ(set(vp, NS_SYSTEM, "s", "x", cr), EPERM);
	EXPECT_EQ(set(vp, NS_USER, "u", "x", cr), EACCES);
	EXPECT_EQ(get(vp, NS_USER, "keep", &v, cr), 0) << "0644 lets others read";
	EXPECT_EQ(v, "kept");
	EXPECT_EQ(set(vp, 3, "u", "x"), EPERM) << "no such name space";
	crfree(cr);
	EXPECT_EQ(area(vp), was);
	vrele(vp);
}

// While a transaction is open, changes go to a copy in memory that reads also see.
// VOP_CLOSEEXTATTR with 1 writes it out, with 0 drops it.
TEST_F(UfsExtattrTest, ATransactionCommitsOnceAndAFailureInsideItRefusesTheCommit)
{
	ASSERT_EQ(mount_with("ufs2.img", false), 0);
	vnode *vp = make("tx");
	ASSERT_NE(vp, nullptr);
	ucred *cred = td->td_ucred;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	EXPECT_EQ(VOP_CLOSEEXTATTR(vp, 1, cred, td), EINVAL) << "nothing open";
	ASSERT_EQ(VOP_OPENEXTATTR(vp, cred, td), 0);
	EXPECT_EQ(VOP_OPENEXTATTR(vp, cred, td), EBUSY);
	VOP_UNLOCK_VP(vp, td);
	ASSERT_EQ(set(vp, NS_USER, "a", "1"), 0);
	ASSERT_EQ(set(vp, NS_USER, "b", "2"), 0);
	// The size in the inode is still 0 although two attributes were set, so both exist only in the
	// open copy.
	EXPECT_EQ(VTOI(vp)->i_dinode.din2->dn_ext_size, 0) << "nothing written before the commit";
	std::string v;
	ASSERT_EQ(get(vp, NS_USER, "a", &v), 0) << "the open copy is seen";
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VOP_CLOSEEXTATTR(vp, 1, cred, td), 0);
	VOP_UNLOCK_VP(vp, td);
	EXPECT_EQ(list(vp, NS_USER), (std::vector<std::string>{"a", "b"}));
	std::vector<uint8_t> was = area(vp);

	// A failed change inside an open transaction: the commit is refused
	// and the area stays as it was.
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VOP_OPENEXTATTR(vp, cred, td), 0);
	VOP_UNLOCK_VP(vp, td);
	ASSERT_EQ(set(vp, NS_USER, "c", "3"), 0);
	// This failure marks the transaction. The close below returns this same ENOATTR, and "c", set
	// successfully before it, is lost too.
	EXPECT_EQ(del(vp, NS_USER, "nothere"), ENOATTR);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// The refused commit still ends the transaction: the next open succeeds instead of giving
	// EBUSY.
	EXPECT_EQ(VOP_CLOSEEXTATTR(vp, 1, cred, td), ENOATTR);
	VOP_UNLOCK_VP(vp, td);
	EXPECT_EQ(area(vp), was);
	// Closing without commit drops the changes.
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VOP_OPENEXTATTR(vp, cred, td), 0);
	VOP_UNLOCK_VP(vp, td);
	ASSERT_EQ(del(vp, NS_USER, "a"), 0);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// Dropping changes is not an error, and the deleted "a" is still in the area.
	EXPECT_EQ(VOP_CLOSEEXTATTR(vp, 0, cred, td), 0);
	VOP_UNLOCK_VP(vp, td);
	EXPECT_EQ(area(vp), was);
	vrele(vp);
}

// Makes growth fail for lack of space, then checks the old area in memory, the inode's block count
// and, after a remount, the disk.
TEST_F(UfsExtattrTest, ACommitThatCannotGrowTheAreaKeepsTheOldOne)
{
	ASSERT_EQ(mount_with("ufs2.img", false), 0);
	ucred *cr = user_cred(1234);
	vnode *vp = make("full", false, 0666, cr);
	ASSERT_NE(vp, nullptr);
	ASSERT_EQ(set(vp, NS_USER, "small", std::string(600, 's'), cr), 0);
	std::vector<uint8_t> was = area(vp);
	int64_t blocks = int64_t(DIP_blocks(VTOI(vp)));
	// The reserve now covers every free fragment, so an ordinary user
	// can take none: the area cannot grow past its first fragments.
	int32_t minfree = fs()->fs_min_free_pct;
	fs()->fs_min_free_pct = 100;
	// The value alone fills a block, so with its header and the existing record the area needs
	// more space than it has.
	EXPECT_EQ(set(vp, NS_USER, "grow", std::string(size_t(fs()->fs_block_size), 'g'), cr),
	    ENOSPC);
	// Restored before the remount, so the unmount does not run with the altered reserve. The check
	// above is not fatal, so this line is reached even when it fails.
	fs()->fs_min_free_pct = minfree;
	EXPECT_EQ(area(vp), was);
	// An unchanged count shows that the failed growth left no fragments charged to the inode.
	EXPECT_EQ(int64_t(DIP_blocks(VTOI(vp))), blocks);
	vrele(vp);
	crfree(cr);
	remount();
	ASSERT_EQ(lookup("/full", &vp), 0);
	std::string v;
	ASSERT_EQ(get(vp, NS_USER, "small", &v), 0);
	EXPECT_EQ(v, std::string(600, 's'));
	vrele(vp);
}

// Runs ffs_findextattr directly on built areas, so damage can be tried that the set operation
// would not write.
TEST_F(UfsExtattrTest, ADamagedAreaEndsEveryWalkInsideIt)
{
	// Record headers that lie: each area holds one sound record first
	// (name "ok", no value: 7 + 2 bytes and 7 of padding, 16 in all),
	// then the damage; the walk finds "ok" and stops at the damage.
	struct {
		const char *what;
		uint32_t len;
		// p2 is the value padding and n the name length. With a length of 16 and n = 8, the header
		// and name already fill 7 + 8 = 15 bytes, padded to 16; no value bytes remain for a
		// padding of 7 to come from.
		uint8_t p2, n;
		// The bytes really present for the damaged record. A length of 64 with a room of 32 points
		// past the end of the area.
		size_t room;
	} damage[] = {
		{"length 0", 0, 0, 1, 64},
		{"length below the header", 4, 0, 1, 64},
		{"length not a multiple of 8", 12, 0, 1, 64},
		{"length past the area", 64, 0, 1, 32},
		{"name past the record", 8, 0, 200, 64},
		{"padding past the record", 16, 7, 8, 64},
		{"empty name", 8, 0, 0, 64},
		{"padding above 7", 16, 9, 1, 64},
	};
	for (auto &d : damage) {
		SCOPED_TRACE(d.what);
		std::vector<uint8_t> a(16, 0);
		uint32_t len = 16;
		memcpy(a.data(), &len, 4);
		a[4] = NS_USER;
		a[6] = 2;
		a[7] = 'o';
		a[8] = 'k';
		std::vector<uint8_t> bad(d.room, 0);
		memcpy(bad.data(), &d.len, 4);
		bad[4] = NS_USER;
		bad[5] = d.p2;
		bad[6] = d.n;
		// The fill spells the names searched for below: a walk that accepted a damaged record with
		// n = 1 would find "x", and with n = 8 "xxxxxxxx".
		memset(bad.data() + 7, 'x', d.room - 7);
		a.insert(a.end(), bad.begin(), bad.end());
		// Only the bytes of the area are there: a heap copy of exactly
		// its size, so the sanitizers see a read past it.
		auto *p = static_cast<u_char *>(malloc(u_long(a.size()), M_TEMP, M_WAITOK));
		memcpy(p, a.data(), a.size());
		u_char *val = nullptr;
		// The result is the value's length, 0 for the empty value of "ok"; a name not found gives
		// -1, so the two cannot be confused.
		EXPECT_EQ(ffs_findextattr(p, u_int(a.size()), NS_USER, "ok", nullptr, &val), 0);
		// The name ends at 7 + 2 = 9 and is padded to 16, which is where the empty value starts.
		EXPECT_EQ(val, p + 16);
		EXPECT_EQ(ffs_findextattr(p, u_int(a.size()), NS_USER, "x", nullptr, nullptr), -1);
		EXPECT_EQ(ffs_findextattr(p, u_int(a.size()), NS_USER, "xxxxxxxx", nullptr, nullptr), -1);
		free(p, M_TEMP);
	}
}

TEST_F(UfsExtattrTest, Ufs1OffersNoAttributes)
{
	ASSERT_EQ(mount_with("ufs1.img", false), 0);
	vnode *vp = make("u1");
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(set(vp, NS_USER, "a", "b"), EOPNOTSUPP);
	std::string v;
	EXPECT_EQ(get(vp, NS_USER, "a", &v), EOPNOTSUPP);
	vrele(vp);
}

// ACLs.

acl
make_acl(std::initializer_list<acl_entry> entries)
{
	// Zeroed first, so the unused entries have fixed contents; some tests store the whole struct
	// as raw bytes.
	acl a{};
	a.acl_cnt = int32_t(entries.size());
	int i = 0;
	for (const acl_entry &e : entries)
		a.acl_entry[i++] = e;
	return a;
}

// Returns the first entry with the tag, or null. Leaving id at ACL_UNDEFINED_ID matches any id,
// which suits tags that occur once; named users need theirs. The pointer goes into a and is valid
// only while that list is unchanged.
const acl_entry *
find_entry(const acl &a, acl_tag_t tag, uint32_t id = ACL_UNDEFINED_ID)
{
	for (int i = 0; i < a.acl_cnt; i++)
		if (a.acl_entry[i].ae_tag == tag && (id == ACL_UNDEFINED_ID || a.acl_entry[i].ae_id == id))
			return &a.acl_entry[i];
	return nullptr;
}

class UfsAclTest : public UfsExtattrTest {
protected:
	void SetUp() override
	{
		UfsExtattrTest::SetUp();
		// acl_zone is global and outlives a test, so it is set up only by the first one that finds
		// it missing.
		if (acl_zone == nullptr)
			aclinit(nullptr);
	}

	int getacl(vnode *vp, int type, acl *out)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_GETACL(vp, type, out, td->td_ucred, td);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	// A null list asks for deletion, which the tests use for default ACLs.
	int setacl(vnode *vp, int type, acl *a)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_SETACL(vp, type, a, td->td_ucred, td);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}

	int access(vnode *vp, int mode, ucred *cr)
	{
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_ACCESS(vp, mode, cr, td);
		VOP_UNLOCK_VP(vp, td);
		return error;
	}
};

TEST_F(UfsAclTest, AFileWithoutAnAclReportsItsModeAndFollowsAChmod)
{
	ASSERT_EQ(mount_with("ufs2.img", true), 0);
	EXPECT_NE(mp->mnt_flag & MNT_ACLS, 0) << "the superblock's flag";
	vnode *vp = make("plain", false, 0754);
	ASSERT_NE(vp, nullptr);
	acl a;
	ASSERT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), 0);
	// With nothing stored, the list is made from the mode: 0754 gives owner 7, group 5 and other
	// 4.
	ASSERT_EQ(a.acl_cnt, 3);
	EXPECT_EQ(find_entry(a, ACL_USER_OBJ)->ae_perm, ACL_READ | ACL_WRITE | ACL_EXECUTE);
	EXPECT_EQ(find_entry(a, ACL_GROUP_OBJ)->ae_perm, ACL_READ | ACL_EXECUTE);
	EXPECT_EQ(find_entry(a, ACL_OTHER)->ae_perm, ACL_READ);
	EXPECT_EQ(find_entry(a, ACL_OTHER)->ae_id, ACL_UNDEFINED_ID);

	// A stored list with a named user and a mask: the mode follows it.
	acl set = make_acl({{ACL_USER_OBJ, ACL_UNDEFINED_ID, 7, 0}, {ACL_USER, 1234, 6, 0},
	    {ACL_GROUP_OBJ, ACL_UNDEFINED_ID, 4, 0}, {ACL_MASK, ACL_UNDEFINED_ID, 6, 0},
	    {ACL_OTHER, ACL_UNDEFINED_ID, 0, 0}});
	ASSERT_EQ(setacl(vp, ACL_TYPE_ACCESS, &set), 0);
	// The mask takes the group's place in the mode: owner 7, mask 6, other 0 give 0760, although
	// the group entry itself grants only 4.
	EXPECT_EQ(VTOI(vp)->i_mode_bits & 0777, 0760) << "owner, mask, other";
	ASSERT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), 0);
	EXPECT_EQ(a.acl_cnt, 5);
	ASSERT_NE(find_entry(a, ACL_USER, 1234), nullptr);
	EXPECT_EQ(find_entry(a, ACL_USER, 1234)->ae_perm, 6);

	// After a chmod to 0640 the list reports owner rw-, mask r--, other ---.
	vattr va;
	// Marks the attributes as not given, so VOP_SETATTR changes the mode alone.
	vattr_null(&va);
	va.va_mode = 0640;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	ASSERT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), 0);
	VOP_UNLOCK_VP(vp, td);
	ASSERT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), 0);
	EXPECT_EQ(find_entry(a, ACL_USER_OBJ)->ae_perm, ACL_READ | ACL_WRITE);
	// The chmod's group digit, 4, lands in the mask and narrows it from 6.
	EXPECT_EQ(find_entry(a, ACL_MASK)->ae_perm, ACL_READ);
	EXPECT_EQ(find_entry(a, ACL_GROUP_OBJ)->ae_perm, ACL_READ) << "stored, not the mask";
	EXPECT_EQ(find_entry(a, ACL_OTHER)->ae_perm, 0);
	vrele(vp);
	// The list is on the disk.
	remount();
	ASSERT_EQ(lookup("/plain", &vp), 0);
	ASSERT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), 0);
	EXPECT_EQ(a.acl_cnt, 5);
	EXPECT_NE(find_entry(a, ACL_USER, 1234), nullptr);
	vrele(vp);
}

TEST_F(UfsAclTest, ANamedUserEntryDecidesAccess)
{
	ASSERT_EQ(mount_with("ufs2.img", true), 0);
	vnode *vp = make("guarded", false, 0600);
	ASSERT_NE(vp, nullptr);
	ucred *named = user_cred(1234), *other = user_cred(4321);
	EXPECT_EQ(access(vp, VREAD, named), EACCES);
	acl set = make_acl({{ACL_USER_OBJ, ACL_UNDEFINED_ID, 6, 0}, {ACL_USER, 1234, 4, 0},
	    {ACL_GROUP_OBJ, ACL_UNDEFINED_ID, 0, 0}, {ACL_MASK, ACL_UNDEFINED_ID, 4, 0},
	    {ACL_OTHER, ACL_UNDEFINED_ID, 0, 0}});
	ASSERT_EQ(setacl(vp, ACL_TYPE_ACCESS, &set), 0);
	// The named entry grants 4 and the mask lets 4 through, so user 1234 may read but not write.
	// User 4321 matches no named entry and gets nothing.
	EXPECT_EQ(access(vp, VREAD, named), 0);
	EXPECT_EQ(access(vp, VWRITE, named), EACCES);
	EXPECT_EQ(access(vp, VREAD, other), EACCES);
	// Only the owner (or privilege) may change it.
	EXPECT_EQ(VOP_SETACL(vp, ACL_TYPE_ACCESS, &set, named, td), EPERM);
	crfree(named);
	crfree(other);
	vrele(vp);
}

TEST_F(UfsAclTest, DefaultAclsAreInheritedAndDeletedOnlyWhereTheyBelong)
{
	ASSERT_EQ(mount_with("ufs2.img", true), 0);
	vnode *dvp = make("d", true, 0777);
	vnode *fvp = make("notdir");
	ASSERT_NE(dvp, nullptr);
	ASSERT_NE(fvp, nullptr);
	acl a;
	ASSERT_EQ(getacl(dvp, ACL_TYPE_DEFAULT, &a), 0);
	EXPECT_EQ(a.acl_cnt, 0) << "none yet";
	EXPECT_EQ(getacl(fvp, ACL_TYPE_DEFAULT, &a), EINVAL);
	EXPECT_EQ(setacl(dvp, ACL_TYPE_DEFAULT, nullptr), 0) << "deleting none succeeds";
	EXPECT_EQ(setacl(dvp, ACL_TYPE_ACCESS, nullptr), EINVAL);
	EXPECT_EQ(setacl(fvp, ACL_TYPE_DEFAULT, nullptr), ENOTDIR);
	EXPECT_EQ(getacl(dvp, 7, &a), EINVAL);
	acl bad = make_acl({{ACL_USER_OBJ, ACL_UNDEFINED_ID, 6, 0}});
	EXPECT_EQ(setacl(fvp, ACL_TYPE_ACCESS, &bad), EINVAL) << "no group or other entry";

	acl def = make_acl({{ACL_USER_OBJ, ACL_UNDEFINED_ID, 6, 0}, {ACL_USER, 77, 6, 0},
	    {ACL_GROUP_OBJ, ACL_UNDEFINED_ID, 4, 0}, {ACL_MASK, ACL_UNDEFINED_ID, 4, 0},
	    {ACL_OTHER, ACL_UNDEFINED_ID, 0, 0}});
	ASSERT_EQ(setacl(dvp, ACL_TYPE_DEFAULT, &def), 0);
	EXPECT_EQ(VTOI(dvp)->i_mode_bits & 0777, 0777) << "a default ACL leaves the mode";
	// Creates through the system call layer, unlike make, so the inheritance is tested on the path
	// a process takes.
	ASSERT_EQ(kern_open(td, "/d/child", UIO_SYSSPACE, O_CREAT | O_EXCL | O_WRONLY, 0666), 0);
	// The new descriptor is in td_retval[0]; it is closed through the system call table so that it
	// does not stay open past the test.
	close_args ca{int(td->td_retval[0])};
	ASSERT_EQ(sysent[SYS_close].sy_call(td, &ca), 0);
	ASSERT_EQ(kern_mkdir(td, "/d/sub", UIO_SYSSPACE, 0777), 0);
	vnode *cvp, *svp;
	ASSERT_EQ(lookup("/d/child", &cvp), 0);
	ASSERT_EQ(lookup("/d/sub", &svp), 0);
	// The requested 0666 is cut by the default list: owner 6 & 6 = 6, mask 6 & 4 = 4, other 6 & 0
	// = 0, which gives 0640.
	EXPECT_EQ(VTOI(cvp)->i_mode_bits & 0777, 0640) << "narrowed by the default ACL";
	ASSERT_EQ(getacl(cvp, ACL_TYPE_ACCESS, &a), 0);
	EXPECT_EQ(a.acl_cnt, 5);
	ASSERT_NE(find_entry(a, ACL_USER, 77), nullptr);
	ASSERT_EQ(getacl(svp, ACL_TYPE_DEFAULT, &a), 0);
	EXPECT_EQ(a.acl_cnt, 5) << "a directory inherits the default as its default";
	// The new directory gets the list twice, as its own default and as its access ACL.
	ASSERT_EQ(getacl(svp, ACL_TYPE_ACCESS, &a), 0);
	EXPECT_NE(find_entry(a, ACL_USER, 77), nullptr);
	ASSERT_EQ(setacl(dvp, ACL_TYPE_DEFAULT, nullptr), 0);
	ASSERT_EQ(getacl(dvp, ACL_TYPE_DEFAULT, &a), 0);
	EXPECT_EQ(a.acl_cnt, 0);
	vrele(cvp);
	vrele(svp);
	vrele(dvp);
	vrele(fvp);
}

TEST_F(UfsAclTest, AStoredListOfTheWrongShapeIsRefused)
{
	ASSERT_EQ(mount_with("ufs2.img", true), 0);
	vnode *vp = make("odd", false, 0644);
	ASSERT_NE(vp, nullptr);
	acl a;
	// Written through the plain attribute calls: a short value, a long
	// one, a whole record with an unknown tag, one without a group entry.
	ASSERT_EQ(set(vp, NS_SYSTEM, "posix1e.acl_access", "short"), 0);
	EXPECT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), EPERM);
	ASSERT_EQ(set(vp, NS_SYSTEM, "posix1e.acl_access", std::string(sizeof(acl) + 8, '\0')), 0);
	EXPECT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), EPERM) << "longer than a list";
	// The stored size is right here, so only a check of the entries themselves can refuse the
	// list.
	acl odd = make_acl({{ACL_USER_OBJ, ACL_UNDEFINED_ID, 6, 0}, {0x40, 1, 6, 0},
	    {ACL_GROUP_OBJ, ACL_UNDEFINED_ID, 4, 0}, {ACL_OTHER, ACL_UNDEFINED_ID, 0, 0}});
	ASSERT_EQ(set(vp, NS_SYSTEM, "posix1e.acl_access",
	    std::string(reinterpret_cast<char *>(&odd), sizeof odd)), 0);
	EXPECT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), EPERM);
	acl nogroup = make_acl({{ACL_USER_OBJ, ACL_UNDEFINED_ID, 6, 0},
	    {ACL_OTHER, ACL_UNDEFINED_ID, 0, 0}});
	ASSERT_EQ(set(vp, NS_SYSTEM, "posix1e.acl_access",
	    std::string(reinterpret_cast<char *>(&nogroup), sizeof nogroup)), 0);
	EXPECT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), EPERM);
	// Access then falls back to the mode bits.
	ucred *cr = user_cred(1234);
	// The mode is still 0644, because attribute calls do not touch it: others may read but not
	// write.
	EXPECT_EQ(access(vp, VREAD, cr), 0);
	EXPECT_EQ(access(vp, VWRITE, cr), EACCES);
	crfree(cr);
	vrele(vp);
}

// A parent whose default ACL cannot be read (a stored list of the wrong
// shape): the create and the mkdir in it fail with the ACL's error, and
// the inode each was given goes back to the map.
TEST_F(UfsAclTest, ACreateRefusedForItsParentsAclGivesItsInodeBack)
{
	ASSERT_EQ(mount_with("ufs2.img", true), 0);
	vnode *dvp = make("bad-default", true, 0777);
	ASSERT_NE(dvp, nullptr);
	ASSERT_EQ(set(dvp, NS_SYSTEM, "posix1e.acl_default", "short"), 0);
	vrele(dvp);
	// Counted after the parent exists, so only the two refused creations can change it.
	const int64_t free_inodes = fs()->fs_totals.cs_nifree;
	EXPECT_EQ(kern_open(td, "/bad-default/file", UIO_SYSSPACE, O_CREAT | O_EXCL | O_WRONLY,
	    0666), EPERM);
	EXPECT_EQ(kern_mkdir(td, "/bad-default/dir", UIO_SYSSPACE, 0777), EPERM);
	EXPECT_EQ(fs()->fs_totals.cs_nifree, free_inodes);
	vnode *vp;
	// The failed create must leave no name behind either, as it would point to a freed inode.
	EXPECT_EQ(lookup("/bad-default/file", &vp), ENOENT);
}

// The superblock flag alone does not bring ACLs to UFS1: the operation is unsupported, and access
// is decided by 0640, which gives others nothing.
TEST_F(UfsAclTest, Ufs1WithTheFlagHasNoAclsAndTheModeDecides)
{
	ASSERT_EQ(mount_with("ufs1.img", true), 0);
	vnode *vp = make("u1", false, 0640);
	ASSERT_NE(vp, nullptr);
	acl a;
	EXPECT_EQ(getacl(vp, ACL_TYPE_ACCESS, &a), EOPNOTSUPP);
	ucred *cr = user_cred(1234);
	EXPECT_EQ(access(vp, VREAD, cr), EACCES);
	crfree(cr);
	vrele(vp);
}

} // namespace
} // namespace kernel
