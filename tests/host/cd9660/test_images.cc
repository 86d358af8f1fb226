// ISO 9660 volumes made by xorriso at build time, mounted through a test
// disk: names in every format, contents, attributes, links, relocated
// directories, and the refusals of a read-only volume.

#include <algorithm>

#include "diskfs_fixture.h"
#include "fs/cd9660/iso.h"
#include "fs/devfs/devfs.h"
#include "sys/dirent.h"
#include "sys/mount.h"
#include "vm/vnode_pager.h"
#include "sys/uio.h"

namespace kernel {
namespace {

const std::string images = CD9660_IMAGES;
const std::string src = images + "/src/";

class IsoTest : public DiskTest {
protected:
	void SetUp() override
	{
		DiskTest::SetUp();
		(void)vfs_register(&cd9660_vfsconf);
	}

	int mount_image(const std::string &name, const std::vector<std::string> &opts = {})
	{
		disk.image = read_file(images + "/" + name);
		EXPECT_FALSE(disk.image.empty()) << name;
		return mount_with(&cd9660_vfsconf, iso_mountfs, opts);
	}

	std::vector<std::string> names(const std::string &path, int bufsize = 4096)
	{
		std::vector<std::string> out;
		for (auto &e : listing(path, bufsize))
			out.push_back(e.first);
		return out;
	}

	bool has(const std::vector<std::string> &v, const std::string &n)
	{
		return std::find(v.begin(), v.end(), n) != v.end();
	}

	iso_mnt *imp() { return VFSTOISOFS(mp); }
};

TEST_F(IsoTest, RockRidgeVolume)
{
	ASSERT_EQ(mount_image("rr.iso"), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_RRIP);
	EXPECT_EQ(imp()->joliet_level, 0);	// Rock Ridge wins over Joliet
	EXPECT_EQ(imp()->logical_block_size, 2048);
	EXPECT_EQ(imp()->im_bshift, 11);
	EXPECT_EQ(imp()->im_bmask, 2047);

	auto root = names("/mnt");
	ASSERT_GE(root.size(), 2u);
	EXPECT_EQ(root[0], ".");
	EXPECT_EQ(root[1], "..");
	for (const char *n : {"README.TXT", "sub", "d", "Long File Name With Spaces.txt",
	    "exec.sh", "big.bin", "lnk", "rel"})
		EXPECT_TRUE(has(root, n)) << n;

	EXPECT_EQ(contents("/mnt/README.TXT"), read_file(src + "README.TXT"));
	EXPECT_EQ(contents("/mnt/sub/inner.txt"), read_file(src + "sub/inner.txt"));
	EXPECT_EQ(contents("/mnt/Long File Name With Spaces.txt"),
	    read_file(src + "Long File Name With Spaces.txt"));
	std::vector<uint8_t> big = read_file(src + "big.bin");
	ASSERT_EQ(big.size(), 204800u);
	EXPECT_EQ(contents("/mnt/big.bin"), big);
	// Rock Ridge names are exact: the translated ISO name is not found.
	EXPECT_EQ(lookup_err("/mnt/readme.txt"), ENOENT);

	vattr va = attrs("/mnt/README.TXT");
	EXPECT_EQ(va.va_type, VREG);
	EXPECT_EQ(va.va_size, 12u);
	EXPECT_EQ(va.va_mtime.tv_sec, 1592224496);
	EXPECT_EQ(va.va_blocksize, 2048);
	EXPECT_EQ(va.va_fsid, uint32_t(dev2udev(disk.node))) << "devfs's number of the disk's node";
	EXPECT_EQ(attrs("/mnt/exec.sh").va_mode, 0750);
	EXPECT_EQ(attrs("/mnt/sub").va_type, VDIR);
	EXPECT_EQ(attrs("/mnt/lnk").va_type, VLNK);

	EXPECT_EQ(link_target("/mnt/lnk"), "/usr/bin");
	EXPECT_EQ(link_target("/mnt/rel"), "sub/inner.txt");
	// Following the relative link.
	EXPECT_EQ(contents("/mnt/rel"), read_file(src + "sub/inner.txt"));

	// Below the relocation depth: reached through the child link, with
	// ".." leading back through the parent link.
	const std::string deep = "/mnt/d/a/b/c/d/e/f/g/h/i/j";
	EXPECT_EQ(contents(deep + "/deep.txt"), read_file(src + "d/a/b/c/d/e/f/g/h/i/j/deep.txt"));
	EXPECT_EQ(attrs(deep).va_type, VDIR);
	EXPECT_EQ(attrs(deep + "/..").va_fileid, attrs("/mnt/d/a/b/c/d/e/f/g/h/i").va_fileid);
	EXPECT_TRUE(has(names("/mnt/d/a/b/c/d/e/f/g/h/i"), "j"));
	// The relocated directory's listing entry carries its real number.
	for (auto &e : listing("/mnt/d/a/b/c/d/e/f/g/h/i"))
		if (e.first == "j")
			EXPECT_EQ(e.second, attrs(deep).va_fileid);

	vnode *vp = vn("/mnt/sub");
	ASSERT_NE(vp, nullptr);
	register_t v = 0;
	EXPECT_EQ(VOP_PATHCONF(vp, 4, &v), 0);
	EXPECT_EQ(v, 255);
	EXPECT_EQ(VOP_PATHCONF(vp, 1, &v), 0);
	EXPECT_EQ(v, 1);
	EXPECT_EQ(VOP_PATHCONF(vp, 99, &v), EINVAL);
	vput(vp);
}

TEST_F(IsoTest, ReadEdges)
{
	ASSERT_EQ(mount_image("rr.iso"), 0);
	vnode *vp = vn("/mnt/big.bin");
	ASSERT_NE(vp, nullptr);
	uint32_t w[3];
	int resid = 0;
	// A read crossing a block boundary.
	ASSERT_EQ(read_at(vp, w, sizeof(w), 2044, &resid), 0);
	EXPECT_EQ(resid, 0);
	EXPECT_EQ(w[0], 2044u);
	EXPECT_EQ(w[1], 2048u);
	EXPECT_EQ(w[2], 2052u);
	// At and past the end nothing is read.
	EXPECT_EQ(read_at(vp, w, sizeof(w), 204800, &resid), 0);
	EXPECT_EQ(resid, int(sizeof(w)));
	EXPECT_EQ(read_at(vp, w, sizeof(w), 204796, &resid), 0);
	EXPECT_EQ(resid, 8);
	EXPECT_EQ(read_at(vp, w, sizeof(w), -4, &resid), EINVAL);
	int lba = 0;
	EXPECT_EQ(VOP_IOCTL(vp, FIOGETLBA, &lba, 0, td->td_ucred, td), 0);
	EXPECT_GT(lba, 16);
	EXPECT_EQ(VOP_IOCTL(vp, 0x12345678, &lba, 0, td->td_ucred, td), ENOTTY);
	ifid fh{};
	EXPECT_EQ(mp->mnt_op->vfs_vptofh(vp, &fh), 0);
	EXPECT_EQ(fh.ifid_len, 12);
	EXPECT_EQ(fh.ifid_start, uint32_t(lba));
	iso_ino_t ino = VTOI(vp)->i_number;
	vput(vp);
	// Back from the handle.
	vnode *fvp = nullptr;
	ASSERT_EQ(mp->mnt_op->vfs_fhtovp(mp, &fh, &fvp), 0);
	EXPECT_EQ(VTOI(fvp)->i_number, ino);
	vput(fvp);
	// A handle beyond the volume is stale.
	fh.ifid_ino = 0x7ffff000;
	EXPECT_EQ(mp->mnt_op->vfs_fhtovp(mp, &fh, &fvp), ESTALE);
	EXPECT_EQ(fvp, nullptr);
}

// On a volume over 4 GiB two directories whose data lie exactly 4 GiB
// apart have node numbers equal in their low 32 bits: they are still two
// nodes, each with its own attributes. Users see the low 32 bits.
TEST_F(IsoTest, NodesFourGibibytesApartAreTwoNodes)
{
	disk.image = read_file(images + "/plain.iso");
	ASSERT_FALSE(disk.image.empty());
	auto le32 = [](const uint8_t *p) {
		return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
	};
	auto put32 = [](uint8_t *p, uint32_t v) {	// both-endian, as the record holds it
		for (int i = 0; i < 4; i++) {
			p[i] = uint8_t(v >> (8 * i));
			p[7 - i] = uint8_t(v >> (8 * i));
		}
	};
	const uint8_t *root = disk.image.data() + 16 * 2048 + 156;
	uint8_t *dir = disk.image.data() + size_t(le32(root + 2)) * 2048;
	uint8_t *sub = nullptr, *d = nullptr;
	for (uint8_t *r = dir; r < dir + 2048 && r[0] != 0; r += r[0]) {
		std::string name(reinterpret_cast<char *>(r + 33), r[32]);
		if (name == "SUB")
			sub = r;
		else if (name == "D")
			d = r;
	}
	ASSERT_NE(sub, nullptr);
	ASSERT_NE(d, nullptr);
	// D's data moves 2^21 blocks of 2 KiB (4 GiB) past SUB's.
	put32(d + 2, le32(sub + 2) + (1u << 21));
	ASSERT_EQ(mount_with(&cd9660_vfsconf, iso_mountfs, {}), 0);

	// Held, unlocked, so that a second lookup may return the same vnode.
	vnode *svp = vn("/mnt/SUB");
	ASSERT_NE(svp, nullptr);
	(void)VOP_UNLOCK(svp, 0, td);
	vnode *dvp = vn("/mnt/D");
	ASSERT_NE(dvp, nullptr);
	(void)VOP_UNLOCK(dvp, 0, td);
	EXPECT_NE(svp, dvp);
	EXPECT_EQ(VTOI(dvp)->i_number, VTOI(svp)->i_number + (iso_ino_t(1) << 32));
	vattr sva, dva;
	EXPECT_EQ(VOP_GETATTR(svp, &sva, td->td_ucred, td), 0);
	EXPECT_EQ(VOP_GETATTR(dvp, &dva, td->td_ucred, td), 0);
	EXPECT_EQ(sva.va_fileid, dva.va_fileid);
	vrele(svp);
	vrele(dvp);
}

// A sequential reader of a 100-block file: with read clustering the
// blocks come from the disk in a few large requests; with it turned off,
// block by block, the next one read ahead. The bytes are the same.
TEST_F(IsoTest, SequentialReadsClusterUnlessTheMountSaysNot)
{
	// Blocks of heap-backed buffers never cluster, so every buffer takes
	// a window.
	long saved_malloc_space = maxbufmallocspace;
	maxbufmallocspace = 0;
	struct { bool noclusterr; int min_reads, max_reads; } cases[] = {
		{false, 1, 12},
		{true, 100, 101},
	};
	for (auto c : cases) {
		ASSERT_EQ(mount_image("rr.iso"), 0);
		if (c.noclusterr)
			mp->mnt_flag |= MNT_NOCLUSTERR;
		vnode *vp = vn("/mnt/big.bin");
		ASSERT_NE(vp, nullptr);
		int before = disk.reads;
		std::vector<uint32_t> w(2048);
		for (off_t off = 0; off < 204800; off += 8192) {
			int resid = 0;
			ASSERT_EQ(vn_rdwr(UIO_READ, vp, w.data(), 8192, off, UIO_SYSSPACE,
			    IO_NODELOCKED | (127 << IO_SEQSHIFT), td->td_ucred, nullptr, &resid, td), 0);
			ASSERT_EQ(resid, 0);
			for (int i = 0; i < 2048; i++)
				ASSERT_EQ(w[size_t(i)], uint32_t(off) + 4 * uint32_t(i)) << off;
		}
		// Every block once: a read-ahead block is not read again.
		int reads = disk.reads - before;
		EXPECT_GE(reads, c.min_reads) << c.noclusterr;
		EXPECT_LE(reads, c.max_reads) << c.noclusterr;
		vput(vp);
		unmount();
	}
	maxbufmallocspace = saved_malloc_space;
}

TEST_F(IsoTest, ReadOnlyRefusals)
{
	ASSERT_EQ(mount_image("rr.iso"), 0);
	EXPECT_EQ(lookup_err("/mnt/newfile", CREATE), EROFS);
	vnode *vp = vn("/mnt/README.TXT");
	ASSERT_NE(vp, nullptr);
	vattr va;
	vattr_null(&va);
	va.va_mode = 0777;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), EROFS);
	vattr_null(&va);
	va.va_size = 0;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), EROFS);
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, td->td_ucred, td), EROFS);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, td->td_ucred, td), 0);
	vput(vp);
	vp = vn("/mnt/sub");
	ASSERT_NE(vp, nullptr);
	vattr_null(&va);
	va.va_size = 0;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), EISDIR);
	vput(vp);
	statfs sf{};
	EXPECT_EQ(VFS_STATFS(mp, &sf, td), 0);
	EXPECT_EQ(sf.f_bsize, 2048u);
	EXPECT_EQ(sf.f_blocks, uint64_t(disk.image.size() / 2048));
	EXPECT_EQ(sf.f_bfree, 0u);
}

TEST_F(IsoTest, JolietNames)
{
	ASSERT_EQ(mount_image("joliet.iso"), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_DEFAULT);
	EXPECT_EQ(imp()->joliet_level, 3);
	auto root = names("/mnt");
	EXPECT_TRUE(has(root, "Long File Name With Spaces.txt"));
	EXPECT_TRUE(has(root, "README.TXT"));
	EXPECT_EQ(contents("/mnt/Long File Name With Spaces.txt"),
	    read_file(src + "Long File Name With Spaces.txt"));
	EXPECT_EQ(contents("/mnt/sub/inner.txt"), read_file(src + "sub/inner.txt"));
	int error = 0;
	(void)link_target("/mnt/README.TXT", &error);
	EXPECT_EQ(error, EINVAL);
	vnode *vp = vn("/mnt");
	ASSERT_NE(vp, nullptr);
	register_t v = 0;
	EXPECT_EQ(VOP_PATHCONF(vp, 4, &v), 0);
	EXPECT_EQ(v, 37);
	vput(vp);
	EXPECT_EQ(attrs("/mnt/README.TXT").va_mode, 0555);
}

TEST_F(IsoTest, FormatChoices)
{
	// Joliet ignored: plain names, shown lower-case without versions.
	ASSERT_EQ(mount_image("joliet.iso", {"nojoliet"}), 0);
	EXPECT_EQ(imp()->joliet_level, 0);
	auto root = names("/mnt");
	EXPECT_TRUE(has(root, "readme.txt"));
	EXPECT_FALSE(has(root, "Long File Name With Spaces.txt"));
	EXPECT_EQ(contents("/mnt/README.TXT"), read_file(src + "README.TXT"));
	EXPECT_EQ(contents("/mnt/readme.txt;1"), read_file(src + "README.TXT"));

	// "norrip" on a Rock Ridge volume with Joliet: the Joliet names.
	ASSERT_EQ(mount_image("rr.iso", {"norrip"}), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_DEFAULT);
	EXPECT_TRUE(has(names("/mnt"), "Long File Name With Spaces.txt"));

	// "gens" alone on Rock Ridge: Rock Ridge, versions bit cleared.
	ASSERT_EQ(mount_image("rr.iso", {"gens"}), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_RRIP);
	EXPECT_EQ(imp()->im_flags & ISOFSMNT_GENS, 0);

	// Plain volume: default and plain formats.
	ASSERT_EQ(mount_image("plain.iso"), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_DEFAULT);
	root = names("/mnt");
	EXPECT_TRUE(has(root, "readme.txt"));
	EXPECT_TRUE(has(root, "sub"));
	EXPECT_EQ(contents("/mnt/sub/inner.txt"), read_file(src + "sub/inner.txt"));
	ASSERT_EQ(mount_image("plain.iso", {"norrip", "gens"}), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_9660);
	root = names("/mnt");
	EXPECT_TRUE(has(root, "README.TXT;1"));
	EXPECT_EQ(contents("/mnt/readme.txt"), read_file(src + "README.TXT"));
}

TEST_F(IsoTest, ListingInSmallPieces)
{
	ASSERT_EQ(mount_image("rr.iso"), 0);
	auto whole = names("/mnt");
	// A buffer for one entry at a time gives the same listing.
	EXPECT_EQ(names("/mnt", 48), whole);
	vnode *vp = vn("/mnt");
	ASSERT_NE(vp, nullptr);
	char buf[16];
	iovec iov{buf, sizeof(buf)};
	uio u = kernel_uio(&iov, 0, UIO_READ, td);
	int eof = 1;
	ASSERT_EQ(VOP_READDIR(vp, &u, td->td_ucred, &eof, nullptr, nullptr), 0);
	EXPECT_EQ(u.uio_resid, 4);	// "." takes 12 bytes
	EXPECT_EQ(eof, 0);
	EXPECT_GT(u.uio_offset, 0);
	vput(vp);
}

void
put733(std::vector<uint8_t> &img, size_t at, uint32_t v)
{
	for (int i = 0; i < 4; i++) {
		img[at + size_t(i)] = uint8_t(v >> (8 * i));
		img[at + 7 - size_t(i)] = uint8_t(v >> (8 * i));
	}
}

// A copy of rr.iso's bytes with an edit; mounted and walked.
class IsoBadTest : public IsoTest {
protected:
	std::vector<uint8_t> base;
	void SetUp() override
	{
		IsoTest::SetUp();
		base = read_file(images + "/rr.iso");
		ASSERT_FALSE(base.empty());
	}
	int mount_bytes(const std::vector<uint8_t> &img, const std::vector<std::string> &opts = {})
	{
		disk.image = img;
		return mount_with(&cd9660_vfsconf, iso_mountfs, opts);
	}
	uint32_t root_extent()
	{
		return isonum_733(&base[16 * 2048 + 156 + 2]);
	}
};

TEST_F(IsoBadTest, Descriptors)
{
	auto img = base;
	img[16 * 2048 + 1] = 'X';
	EXPECT_EQ(mount_bytes(img), EINVAL);
	for (uint16_t bs : {256, 3000, 0}) {
		img = base;
		img[16 * 2048 + 128] = uint8_t(bs);
		img[16 * 2048 + 129] = uint8_t(bs >> 8);
		EXPECT_EQ(mount_bytes(img), EINVAL) << bs;
	}
	// No primary descriptor: its type byte made a terminator.
	img = base;
	img[16 * 2048] = 255;
	EXPECT_EQ(mount_bytes(img), EINVAL);
	// A volume cut short inside the descriptors.
	img.assign(base.begin(), base.begin() + 17 * 2048);
	EXPECT_EQ(mount_bytes(img), EIO);
	// Joliet with the unregistered-escapes flag: only with "brokenjoliet".
	img = base;
	int sup = -1;
	for (int s = 17; s < 30; s++)
		if (img[s * 2048] == 2) {
			sup = s;
			break;
		}
	ASSERT_GT(sup, 0);
	img[sup * 2048 + 7] |= 1;
	ASSERT_EQ(mount_bytes(img, {"norrip"}), 0);
	EXPECT_EQ(imp()->joliet_level, 0);
	ASSERT_EQ(mount_bytes(img, {"norrip", "brokenjoliet"}), 0);
	EXPECT_EQ(imp()->joliet_level, 3);
	// The session start moves the scan: nothing at sector 1016.
	EXPECT_EQ(mount_bytes(base, {"ssector=1000"}), EIO);
}

TEST_F(IsoBadTest, DirectoryRecords)
{
	uint32_t rootoff = root_extent() * 2048;
	// Find the README.TXT record in the root and give it length 20.
	auto img = base;
	size_t at = rootoff;
	bool found = false;
	while (at < rootoff + 2048 && img[at] != 0) {
		if (img[at + 32] >= 10 && memcmp(&img[at + 33], "README.TXT", 10) == 0) {
			found = true;
			break;
		}
		at += img[at];
	}
	ASSERT_TRUE(found);
	img[at] = 20;
	ASSERT_EQ(mount_bytes(img), 0);
	EXPECT_EQ(lookup_err("/mnt/README.TXT"), ENOENT);
	int error = 0;
	(void)listing("/mnt", 4096, &error);
	EXPECT_EQ(error, EINVAL);
	// A record running past its block.
	img = base;
	img[at] = 255;
	img[at + 32] = 250;
	ASSERT_EQ(mount_bytes(img), 0);
	EXPECT_NE(lookup_err("/mnt/zzz"), 0);
	// A file whose extent lies beyond the volume reads as an error.
	img = base;
	img[at + 2] = 0xff;
	img[at + 3] = 0xff;
	img[at + 4] = 0xff;
	ASSERT_EQ(mount_bytes(img), 0);
	int rerr = 0;
	(void)contents("/mnt/README.TXT", &rerr);
	EXPECT_EQ(rerr, EIO);
}

// A root directory moved to the end of the volume, its one sector of
// records followed by empty sectors and, when given, another copy of the
// records with the names README.TXU: the declared extent covers them all.
std::vector<uint8_t>
root_with_gap(const std::vector<uint8_t> &base, uint32_t root, int gap, bool second)
{
	auto img = base;
	uint32_t at = uint32_t(img.size() / 2048);
	uint32_t sectors = 1 + uint32_t(gap) + (second ? 1 : 0);
	std::vector<uint8_t> records(base.begin() + root * 2048, base.begin() + (root + 1) * 2048);
	auto put733 = [](uint8_t *p, uint32_t v) {
		for (int i = 0; i < 4; i++)
			p[i] = p[7 - i] = uint8_t(v >> (8 * i));
	};
	// The "." record, and the descriptor's copy of it.
	put733(&records[2], at);
	put733(&records[10], sectors * 2048);
	put733(&img[16 * 2048 + 156 + 2], at);
	put733(&img[16 * 2048 + 156 + 10], sectors * 2048);
	img.insert(img.end(), records.begin(), records.end());
	img.resize(img.size() + size_t(gap) * 2048);
	if (second) {
		for (size_t i = 0; i + 10 <= records.size(); i++)
			if (memcmp(&records[i], "README.TXT", 10) == 0)
				records[i + 9] = 'U';
		img.insert(img.end(), records.begin(), records.end());
	}
	return img;
}

// A directory's records end at a run of empty sectors: listing and lookup
// stop there (before, one listing call walked every empty sector of the
// declared extent, a million reads for a huge one), and agree; records
// after a shorter gap are still found.
TEST_F(IsoBadTest, EmptySectorsEndADirectory)
{
	const std::vector<std::string> plain = {"norrip", "nojoliet"};
	struct {
		int gap;
		bool listed;
	} cases[] = {{3, true}, {iso_dir_empty_run_max - 1, true}, {iso_dir_empty_run_max, false},
	    {400, false}};
	for (auto &c : cases) {
		ASSERT_EQ(mount_bytes(root_with_gap(base, root_extent(), c.gap, true), plain), 0);
		int before = disk.reads;
		int error = -1;
		auto entries = listing("/mnt", 4096, &error);
		EXPECT_EQ(error, 0) << c.gap;
		EXPECT_LE(disk.reads - before, iso_dir_empty_run_max + 8) << c.gap;
		bool listed = false;
		for (auto &e : entries)
			listed |= e.first == "readme.txu";
		EXPECT_EQ(listed, c.listed) << c.gap;
		EXPECT_EQ(lookup_err("/mnt/readme.txu"), c.listed ? 0 : ENOENT) << c.gap;
		EXPECT_EQ(lookup_err("/mnt/readme.txt"), 0) << c.gap;
		before = disk.reads;
		EXPECT_EQ(lookup_err("/mnt/nosuchname"), ENOENT) << c.gap;
		EXPECT_LE(disk.reads - before, iso_dir_empty_run_max + 8) << c.gap;
	}
}

TEST_F(IsoBadTest, ContinuationLoop)
{
	// Point the root's CE entry at itself: the walk stops.
	uint32_t rootoff = root_extent() * 2048;
	auto img = base;
	size_t rec = rootoff;
	size_t su = rec + 34;
	size_t end = rec + img[rec];
	bool patched = false;
	for (size_t p = su; p + 4 <= end; p += img[p + 2]) {
		if (img[p + 2] < 4)
			break;
		if (img[p] == 'C' && img[p + 1] == 'E') {
			uint32_t blk = root_extent(), off = uint32_t(p - rootoff);
			put733(img, p + 4, blk);
			put733(img, p + 12, off);
			put733(img, p + 20, 28);
			patched = true;
		}
	}
	if (!patched)
		GTEST_SKIP() << "no continuation area on the root";
	EXPECT_EQ(mount_bytes(img), 0);
	EXPECT_EQ(imp()->iso_ftype, ISO_FTYPE_DEFAULT);	// the ER entry was never reached
}

TEST_F(IsoBadTest, MountOptionChecks)
{
	disk.image = base;
	// Read-write is refused; the layer retries read-only.
	struct mount *m = vfs_mount_alloc(nullptr, &cd9660_vfsconf, "/x", td);
	m->mnt_optnew = make_opts({"from=/dev/md0"});
	EXPECT_EQ(m->mnt_op->vfs_mount(m, td), EROFS);
	m->mnt_flag |= MNT_RDONLY;
	vfs_freeopts(m->mnt_optnew);
	m->mnt_optnew = make_opts({});
	EXPECT_EQ(m->mnt_op->vfs_mount(m, td), EINVAL);
	vfs_freeopts(m->mnt_optnew);
	m->mnt_optnew = make_opts({"from=/nonexistent"});
	EXPECT_EQ(m->mnt_op->vfs_mount(m, td), ENOENT);
	vfs_freeopts(m->mnt_optnew);
	m->mnt_optnew = make_opts({"from=/mnt"});
	EXPECT_EQ(m->mnt_op->vfs_mount(m, td), ENOTBLK);
	vfs_freeopts(m->mnt_optnew);
	m->mnt_optnew = nullptr;
	vfs_mount_destroy(m, td);
}

} // namespace
} // namespace kernel
