// FAT volumes made by mkfs.fat and mtools, mounted through a test disk:
// names, contents and attributes; writes checked afterwards by Debian's
// fsck.fat and mtools; full volumes; damaged boot sectors, chains and
// long-name runs.

#include <cstdlib>
#include <random>

#include "../cd9660/diskfs_fixture.h"
#include "fs/msdosfs/msdosfs.h"
#include "geom/geom.h"
#include "geom/geom_vfs.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/kthread.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "vm/vnode_pager.h"

namespace kernel {
namespace {

const std::string fat_images = MSDOSFS_IMAGES;
const std::string src = fat_images + "/src/";

// The first block of the fixed root directory of a FAT12/16 image.
uint32_t
pmp_root_block(const std::vector<uint8_t> &img)
{
	uint32_t res = img[14] | img[15] << 8, fats = img[16], fatsz = img[22] | img[23] << 8;
	return res + fats * fatsz;
}

class FatTest : public DiskTest {
protected:
	void SetUp() override
	{
		DiskTest::SetUp();
		(void)vfs_register(&msdosfs_vfsconf);
	}

	int mount_image(const std::string &name, const std::vector<std::string> &opts = {"win95"},
	    bool rdonly = false)
	{
		disk.image = read_file(fat_images + "/" + name);
		EXPECT_FALSE(disk.image.empty()) << name;
		return mount_fat(opts, rdonly);
	}

	int mount_fat(const std::vector<std::string> &opts = {"win95"}, bool rdonly = false)
	{
		int error = mount_with(&msdosfs_vfsconf, mountmsdosfs, opts, rdonly);
		if (error == 0) {
			// The options step of the mount call.
			mp->mnt_optnew = mp->mnt_opt;
			error = msdosfs_update_mp(mp, td);
			mp->mnt_optnew = nullptr;
		}
		return error;
	}

	msdosfsmount *pmp() { return VFSTOMSDOSFS(mp); }

	std::vector<std::string> names(const std::string &path)
	{
		std::vector<std::string> out;
		for (auto &e : listing(path))
			out.push_back(e.first);
		return out;
	}

	bool has(const std::vector<std::string> &v, const std::string &n)
	{
		return std::find(v.begin(), v.end(), n) != v.end();
	}

	int write_file(const std::string &path, const std::string &data, bool append = false,
	    off_t at = 0)
	{
		nameidata nd;
		int flags = FREAD | FWRITE | O_CREAT;
		NDINIT(&nd, LOOKUP, 0, UIO_SYSSPACE, path.c_str(), td);
		int error = vn_open(&nd, &flags, 0644, -1);
		if (error != 0)
			return error;
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vnode *vp = nd.ni_vp;
		int resid = 0;
		if (!data.empty())
			error = vn_rdwr(UIO_WRITE, vp, const_cast<char *>(data.data()), int(data.size()),
			    at, UIO_SYSSPACE, IO_NODELOCKED | (append ? IO_APPEND : 0), td->td_ucred,
			    nullptr, &resid, td);
		if (error == 0 && resid != 0)
			error = ENOSPC;
		(void)VOP_UNLOCK(vp, 0, td);
		(void)vn_close(vp, flags, td->td_ucred, td);
		return error;
	}

	// A delayed write of data at off into a locked vnode.
	int write_at_locked(vnode *vp, const std::string &data, off_t off)
	{
		int resid = 0;
		return vn_rdwr(UIO_WRITE, vp, const_cast<char *>(data.data()), int(data.size()), off,
		    UIO_SYSSPACE, IO_NODELOCKED, td->td_ucred, nullptr, &resid, td);
	}

	std::string text(const std::string &path, int *errp = nullptr)
	{
		auto v = contents(path, errp);
		return std::string(v.begin(), v.end());
	}

	int make_dir(const std::string &path)
	{
		nameidata nd;
		NDINIT(&nd, CREATE, LOCKPARENT | SAVENAME, UIO_SYSSPACE, path.c_str(), td);
		int error = namei(&nd);
		if (error != 0)
			return error;
		if (nd.ni_vp != nullptr) {
			NDFREE(&nd, NDF_ONLY_PNBUF);
			vput(nd.ni_dvp);
			vrele(nd.ni_vp);
			return EEXIST;
		}
		vattr va;
		vattr_null(&va);
		va.va_type = VDIR;
		va.va_mode = 0755;
		vnode *vp = nullptr;
		error = VOP_MKDIR(nd.ni_dvp, &vp, &nd.ni_cnd, &va);
		NDFREE(&nd, NDF_ONLY_PNBUF);
		vput(nd.ni_dvp);
		if (error == 0)
			vput(vp);
		return error;
	}

	int remove_path(const std::string &path, bool dir)
	{
		nameidata nd;
		NDINIT(&nd, DELETE, LOCKPARENT | LOCKLEAF, UIO_SYSSPACE, path.c_str(), td);
		int error = namei(&nd);
		if (error != 0)
			return error;
		vnode *vp = nd.ni_vp, *dvp = nd.ni_dvp;
		error = dir ? VOP_RMDIR(dvp, vp, &nd.ni_cnd) : VOP_REMOVE(dvp, vp, &nd.ni_cnd);
		NDFREE(&nd, NDF_ONLY_PNBUF);
		if (vp == dvp)
			vrele(vp);
		else
			vput(vp);
		vput(dvp);
		return error;
	}

	int rename_path(const std::string &from, const std::string &to)
	{
		nameidata fnd, tnd;
		NDINIT(&fnd, DELETE, WANTPARENT | SAVENAME, UIO_SYSSPACE, from.c_str(), td);
		int error = namei(&fnd);
		if (error != 0)
			return error;
		NDINIT(&tnd, RENAME, LOCKPARENT | LOCKLEAF | NOCACHE | SAVENAME, UIO_SYSSPACE,
		    to.c_str(), td);
		if ((error = namei(&tnd)) != 0) {
			NDFREE(&fnd, NDF_ONLY_PNBUF);
			vrele(fnd.ni_dvp);
			vrele(fnd.ni_vp);
			return error;
		}
		error = VOP_RENAME(fnd.ni_dvp, fnd.ni_vp, &fnd.ni_cnd, tnd.ni_dvp, tnd.ni_vp,
		    &tnd.ni_cnd);
		NDFREE(&fnd, NDF_ONLY_PNBUF);
		NDFREE(&tnd, NDF_ONLY_PNBUF);
		return error;
	}

	int truncate_path(const std::string &path, uint64_t len)
	{
		int error;
		vnode *vp = vn(path, &error);
		if (vp == nullptr)
			return error;
		vattr va;
		vattr_null(&va);
		va.va_size = len;
		error = VOP_SETATTR(vp, &va, td->td_ucred, td);
		vput(vp);
		return error;
	}

	// Unmounts, saves the image and runs a host command on it; its exit
	// status, with its output in *out.
	int host_check(const std::string &cmd, std::string *out = nullptr)
	{
		unmount();
		std::string file = fat_images + "/check-" +
		    std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
		    ".img";
		for (size_t i = fat_images.size() + 1; i < file.size(); i++)
			if (file[i] == '/')
				file[i] = '_';
		FILE *f = fopen(file.c_str(), "wb");
		EXPECT_NE(f, nullptr);
		if (f == nullptr)
			return -1;
		fwrite(disk.image.data(), 1, disk.image.size(), f);
		fclose(f);
		std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd;
		size_t at;
		while ((at = full.find("IMG")) != std::string::npos)
			full.replace(at, 3, file);
		FILE *p = popen((full + " 2>&1").c_str(), "r");
		std::string text;
		char buf[256];
		while (p != nullptr && fgets(buf, sizeof(buf), p) != nullptr)
			text += buf;
		int rc = p != nullptr ? pclose(p) : -1;
		if (out != nullptr)
			*out = text;
		return rc;
	}
};

TEST_F(FatTest, ReadsVolumesOfEveryWidth)
{
	struct { const char *img; uint32_t mask; } cases[] = {
		{"fat12.img", FAT12_MASK}, {"fat16.img", FAT16_MASK}, {"fat32.img", FAT32_MASK}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.img);
		ASSERT_EQ(mount_image(c.img), 0);
		EXPECT_EQ(pmp()->pm_fatmask, c.mask);
		EXPECT_TRUE(pmp()->pm_flags & MSDOSFSMNT_LONGNAME);
		auto root = names("/mnt");
		ASSERT_GE(root.size(), 2u);
		EXPECT_EQ(root[0], ".");
		EXPECT_EQ(root[1], "..");
		for (const char *n : {"README.TXT", "Long File Name.txt", "big.bin", "sub"})
			EXPECT_TRUE(has(root, n)) << n;
		EXPECT_FALSE(has(root, "TESTVOL"));	// the label is not listed
		EXPECT_EQ(contents("/mnt/README.TXT"), read_file(src + "README.TXT"));
		EXPECT_EQ(contents("/mnt/readme.txt"), read_file(src + "README.TXT"));
		int lerr = 0;
		EXPECT_EQ(contents("/mnt/long file name.TXT", &lerr), read_file(src + "Long File Name.txt")) << lerr;
		EXPECT_EQ(contents("/mnt/Long File Name.txt", &lerr), read_file(src + "Long File Name.txt")) << lerr;
		EXPECT_EQ(contents("/mnt/big.bin"), read_file(src + "big.bin"));
		EXPECT_EQ(contents("/mnt/sub/inner.txt"), read_file(src + "sub/inner.txt"));
		EXPECT_TRUE(has(names("/mnt/sub"), ".."));
		vattr va = attrs("/mnt/README.TXT");
		EXPECT_EQ(va.va_size, 12u);
		EXPECT_EQ(va.va_type, VREG);
		EXPECT_EQ(attrs("/mnt/sub").va_type, VDIR);
		EXPECT_EQ(attrs("/mnt/sub/..").va_fileid, attrs("/mnt").va_fileid);
		EXPECT_EQ(lookup_err("/mnt/nothere"), ENOENT);
		unmount();
	}
}

TEST_F(FatTest, FloppyGeometry)
{
	disk.image = read_file(fat_images + "/fat12.img");
	ASSERT_EQ(mount_fat(), 0);
	EXPECT_EQ(pmp()->pm_rootdirblk, 19u);
	EXPECT_EQ(pmp()->pm_rootdirsize, 14u);
	EXPECT_EQ(pmp()->pm_firstcluster, 33u);
	EXPECT_EQ(pmp()->pm_maxcluster, 2848u);
	EXPECT_EQ(pmp()->pm_fatblocksize, 1536u);
}

// A sequential reader (the count in the I/O flags above 1) has the next
// cluster read ahead; a reader that says nothing does not.
TEST_F(FatTest, SequentialReaderGetsTheNextClusterReadAhead)
{
	for (int seqcount : {0, 1, 127}) {
		SCOPED_TRACE(seqcount);
		ASSERT_EQ(mount_image("fat16.img"), 0);
		vnode *vp = vn("/mnt/big.bin");
		ASSERT_NE(vp, nullptr);
		int csize = int(pmp()->pm_bpcluster);
		ASSERT_GT(VTODE(vp)->de_FileSize, 2u * u_long(csize));
		std::vector<unsigned char> data(static_cast<size_t>(csize));
		int resid = 0;
		ASSERT_EQ(vn_rdwr(UIO_READ, vp, data.data(), csize, 0, UIO_SYSSPACE,
		    IO_NODELOCKED | (seqcount << IO_SEQSHIFT), td->td_ucred, nullptr, &resid, td), 0);
		EXPECT_EQ(resid, 0);
		auto want = read_file(src + "big.bin");
		want.resize(size_t(csize));
		EXPECT_EQ(data, want);
		EXPECT_EQ(incore(&vp->v_bufobj, 1) != nullptr, seqcount > 1);
		vput(vp);
		unmount();
	}
}

class FatWriteTest : public FatTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(FatWriteTest, WritesThatHostToolsAccept)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	ASSERT_EQ(write_file("/mnt/new.txt", "first line\n"), 0);
	ASSERT_EQ(write_file("/mnt/new.txt", "second line\n", true), 0);
	EXPECT_EQ(text("/mnt/new.txt"), "first line\nsecond line\n");
	std::string big(70000, 'z');
	for (size_t i = 0; i < big.size(); i += 97)
		big[i] = char('a' + i % 26);
	ASSERT_EQ(write_file("/mnt/A rather long file name for testing.dat", big), 0);
	EXPECT_EQ(text("/mnt/a rather long file name for testing.dat"), big);
	ASSERT_EQ(make_dir("/mnt/New Directory"), 0);
	ASSERT_EQ(write_file("/mnt/New Directory/inside.txt", "inside\n"), 0);
	// Many entries: the directory grows past its first cluster.
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(write_file("/mnt/New Directory/entry with a long name " +
		    std::to_string(i), "x"), 0) << i;
	ASSERT_EQ(truncate_path("/mnt/big.bin", 5000), 0);
	EXPECT_EQ(contents("/mnt/big.bin").size(), 5000u);
	ASSERT_EQ(rename_path("/mnt/README.TXT", "/mnt/renamed.txt"), 0);
	EXPECT_EQ(lookup_err("/mnt/README.TXT"), ENOENT);
	EXPECT_EQ(text("/mnt/renamed.txt"), "hello world\n");
	ASSERT_EQ(rename_path("/mnt/sub/inner.txt", "/mnt/New Directory/moved inner.txt"), 0);
	ASSERT_EQ(remove_path("/mnt/Long File Name.txt", false), 0);
	EXPECT_EQ(lookup_err("/mnt/Long File Name.txt"), ENOENT);
	ASSERT_EQ(make_dir("/mnt/gone"), 0);
	ASSERT_EQ(remove_path("/mnt/gone", true), 0);
	EXPECT_EQ(remove_path("/mnt/New Directory", true), ENOTEMPTY);
	ASSERT_EQ(rename_path("/mnt/sub", "/mnt/New Directory/sub moved"), 0);
	EXPECT_EQ(rename_path("/mnt/New Directory", "/mnt/New Directory/sub moved/below"), EINVAL);
	// Write at an offset past the end: zeros before.
	ASSERT_EQ(write_file("/mnt/sparse", "!", false, 100000), 0);
	auto sparse = contents("/mnt/sparse");
	ASSERT_EQ(sparse.size(), 100001u);
	EXPECT_EQ(sparse[99999], 0);
	EXPECT_EQ(sparse[100000], '!');

	std::string out;
	EXPECT_EQ(host_check("fsck.fat -n IMG", &out), 0) << out;
	EXPECT_EQ(host_check("mtype -i IMG ::/new.txt", &out), 0);
	EXPECT_EQ(out, "first line\nsecond line\n");
	EXPECT_EQ(host_check("mtype -i IMG ::/renamed.txt", &out), 0);
	EXPECT_EQ(out, "hello world\n");
	EXPECT_EQ(host_check("mtype -i IMG '::/New Directory/moved inner.txt'", &out), 0);
	EXPECT_EQ(out, "inner file\n");
	EXPECT_EQ(host_check("mdir -b -i IMG '::/New Directory'", &out), 0);
	EXPECT_NE(out.find("entry with a long name 39"), std::string::npos) << out;
	EXPECT_NE(out.find("sub moved"), std::string::npos) << out;
	EXPECT_EQ(host_check("mcopy -n -i IMG '::/A rather long file name for testing.dat' -",
	    &out), 0);
	EXPECT_EQ(out, big);
	EXPECT_NE(host_check("mtype -i IMG '::/Long File Name.txt'", &out), 0);
	EXPECT_EQ(host_check("mdir -b -i IMG ::/", &out), 0);
	EXPECT_EQ(out.find("gone"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Widths, FatWriteTest,
    ::testing::Values("fat12.img", "fat16.img", "fat32.img"));

TEST_F(FatTest, FullVolumeGivesNoSpaceAndStaysConsistent)
{
	ASSERT_EQ(mount_image("empty12.img"), 0);
	std::string chunk(16384, 'q');
	int error = 0;
	int i;
	for (i = 0; i < 200 && error == 0; i++)
		error = write_file("/mnt/fill" + std::to_string(i), chunk);
	EXPECT_EQ(error, ENOSPC);
	EXPECT_EQ(pmp()->pm_freeclustercount, 0u);
	EXPECT_EQ(make_dir("/mnt/nodir"), ENOSPC);
	std::string out;
	EXPECT_EQ(host_check("fsck.fat -n IMG", &out), 0) << out;
}

// Writes that the disk fails leave their buffers dirty: fsync says so, and
// the forced unmount throws them away instead of stopping the system.
TEST_F(FatTest, FailedWritesAreReportedAndUnmountDiscardsThem)
{
	ASSERT_EQ(mount_image("fat12.img"), 0);
	ASSERT_EQ(write_file("/mnt/w.txt", std::string(3000, 'w')), 0);
	disk.fail_all = true;
	vnode *vp = vn("/mnt/w.txt");
	ASSERT_NE(vp, nullptr);
	ASSERT_EQ(write_at_locked(vp, std::string(700, 'x'), 100), 0);
	EXPECT_NE(VOP_FSYNC(vp, MNT_WAIT, td), 0);
	vput(vp);
	try {
		unmount();
	} catch (const host_panic &p) {
		FAIL() << "panic: " << p.message;
	}
	disk.fail_all = false;
}

// A FAT32 boot sector whose FSInfo sector lies in the FAT, at the first
// sector of the FAT block a write's allocation updates, and which carries
// FSInfo's signatures there: the FSInfo is not used, so the update neither
// locks that block twice nor writes the counts over the FAT.
TEST_F(FatTest, FsinfoOutsideTheReservedSectorsIsNotUsed)
{
	disk.image = read_file(fat_images + "/fat32.img");
	ASSERT_FALSE(disk.image.empty());
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++)
			disk.image[at + i] = uint8_t(v >> (8 * i));
	};
	uint32_t res = disk.image[14] | disk.image[15] << 8;
	// FAT block 10 (4096 bytes, 8 sectors): clusters 10240 to 11263,
	// free in this image.
	uint32_t fsinfo = res + 10 * 8, base = 10 * 1024;
	disk.image[48] = uint8_t(fsinfo);
	disk.image[49] = uint8_t(fsinfo >> 8);
	size_t at = size_t(fsinfo) * 512;
	for (uint32_t i = 0; i < 128; i++)
		ASSERT_EQ(disk.image[at + 4 * i] | disk.image[at + 4 * i + 1] |
		    disk.image[at + 4 * i + 2] | disk.image[at + 4 * i + 3], 0) << i;
	memcpy(&disk.image[at], "RRaA", 4);
	memcpy(&disk.image[at + 484], "rrAa", 4);
	put32(at + 488, 60000);
	put32(at + 492, base + 200);	// the next free cluster: in this block
	const uint8_t trail[4] = {0, 0, 0x55, 0xaa};
	memcpy(&disk.image[at + 508], trail, 4);
	std::vector<uint8_t> sector(disk.image.begin() + long(at), disk.image.begin() + long(at) + 512);
	ASSERT_EQ(mount_fat(), 0);
	EXPECT_EQ(pmp()->pm_fsinfo, 0u);
	std::string data(70000, 'f');
	try {
		ASSERT_EQ(write_file("/mnt/after.bin", data), 0);
		EXPECT_EQ(text("/mnt/after.bin"), data);
		unmount();
	} catch (const host_panic &p) {
		FAIL() << "panic: " << p.message;
	}
	// What the boot sector named is left as it was: nothing wrote counts
	// there.
	EXPECT_TRUE(std::equal(sector.begin(), sector.end(), disk.image.begin() + long(at)));
}

TEST_F(FatTest, ReadOnlyMount)
{
	ASSERT_EQ(mount_image("fat16.img", {"win95"}, true), 0);
	EXPECT_EQ(write_file("/mnt/x", "y"), EROFS);
	EXPECT_EQ(contents("/mnt/README.TXT"), read_file(src + "README.TXT"));
}

// The mount holds its disk through the storage graph: exclusively, for
// writing only while writable, and nobody else may mount the disk
// meanwhile.
TEST_F(FatTest, TheMountHoldsItsDiskExclusively)
{
	ASSERT_EQ(mount_image("fat16.img"), 0);
	g_provider *pp = disk.provider;
	EXPECT_EQ(pp->acr, 1);
	EXPECT_EQ(pp->acw, 1);
	EXPECT_EQ(pp->ace, 1);
	ASSERT_NE(g_vfs_class.geom.first(), nullptr);
	EXPECT_STREQ(g_vfs_class.geom.first()->name, "msdos.md0");

	vnode *other = test_device_vnode(disk.node);
	struct mount *m2 = vfs_mount_alloc(nullptr, &msdosfs_vfsconf, "/again", td);
	m2->mnt_flag |= MNT_RDONLY;
	m2->mnt_optnew = make_opts({"ro"});
	EXPECT_EQ(mountmsdosfs(other, m2, td), EPERM);
	vfs_freeopts(m2->mnt_optnew);
	m2->mnt_optnew = nullptr;
	vfs_mount_destroy(m2, td);
	(void)vn_lock(other, LK_EXCLUSIVE | LK_RETRY, td);
	vgone(other);
	vput(other);
	EXPECT_EQ(contents("/mnt/README.TXT"), read_file(src + "README.TXT"))
	    << "the first mount is untouched";

	// The unmount gives the accesses back while the disk is still there.
	ASSERT_EQ(dounmount(mp, MNT_FORCE, td), 0);
	mp = nullptr;
	test_disk_settle();
	EXPECT_TRUE(g_vfs_class.geom.empty());
	EXPECT_EQ(pp->acr + pp->acw + pp->ace, 0);
	unmount();
	ASSERT_EQ(mount_image("fat16.img", {"win95"}, true), 0);
	EXPECT_EQ(disk.provider->acw, 0) << "read-only mounts do not write";
}

TEST_F(FatTest, ShortNameMount)
{
	ASSERT_EQ(mount_image("fat16.img", {}), 0);
	EXPECT_TRUE(pmp()->pm_flags & MSDOSFSMNT_SHORTNAME);
	auto root = names("/mnt");
	EXPECT_TRUE(has(root, "readme.txt"));
	EXPECT_TRUE(has(root, "longfi~1.txt"));
	vnode *vp = vn("/mnt");
	ASSERT_NE(vp, nullptr);
	register_t v = 0;
	EXPECT_EQ(VOP_PATHCONF(vp, 4, &v), 0);
	EXPECT_EQ(v, 12);
	vput(vp);
}

// Boot sector fields at their offsets, each made bad.
TEST_F(FatTest, BadBootSectors)
{
	auto base = read_file(fat_images + "/fat16.img");
	ASSERT_FALSE(base.empty());
	struct { int off; int len; uint32_t value; } cases[] = {
		{11, 2, 256},	// bytes per sector
		{11, 2, 0},
		{11, 2, 768},	// not a power of two
		{13, 1, 0},	// sectors per cluster
		{13, 1, 3},
		{26, 2, 0},	// heads
		{24, 2, 64},	// sectors per track
		{22, 2, 0},	// FAT size
		{16, 1, 0},	// FATs
		{19, 2, 0},	// sector count 0 and the 32-bit one too
	};
	for (auto &c : cases) {
		disk.image = base;
		for (int i = 0; i < c.len; i++)
			disk.image[size_t(c.off + i)] = uint8_t(c.value >> (8 * i));
		if (c.off == 19)
			for (int i = 0; i < 4; i++)
				disk.image[size_t(32 + i)] = 0;
		EXPECT_EQ(mount_fat(), EINVAL) << c.off << "=" << c.value;
	}
	// 4096-byte sectors with 32 sectors per cluster: clusters above 64 KiB.
	disk.image = base;
	disk.image[11] = 0;
	disk.image[12] = 0x10;
	disk.image[13] = 32;
	EXPECT_EQ(mount_fat(), EINVAL);
	// A medium too short for its volume's boot block: refused from the
	// sector count, before any read past the end.
	disk.image.assign(base.begin(), base.begin() + 1024);
	EXPECT_EQ(mount_fat(), EINVAL);
	// A volume claiming one sector more than its medium: its writes there
	// could never be cleaned.
	disk.image.assign(base.begin(), base.end() - DEV_BSIZE);
	EXPECT_EQ(mount_fat(), EINVAL);
}

// Volumes of large sectors made by mkfs.fat: each mounts and takes a file
// that fsck.fat then accepts, or, when a read it needs is larger than the
// buffer cache holds, is refused. FSInfo is read and written as its one
// sector.
TEST_F(FatTest, LargeSectorsMountOrAreRefused)
{
	struct {
		const char *image;
		uint16_t fat_sectors;	// 0: as made
		int error;
	} cases[] = {
		{"sect4096-fat32.img", 0, 0},
		{"sect16384-fat32.img", 0, 0},
		{"sect32768-fat32.img", 0, 0},
		{"sect16384-fat12.img", 0, 0},
		{"sect32768-fat12.img", 0, 0},	// its FAT, one sector, is read whole
		{"sect32768-fat12.img", 3, EINVAL},	// a FAT block of 96 KiB
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.image) + " fat sectors " + std::to_string(c.fat_sectors));
		disk.image = read_file(fat_images + "/" + c.image);
		ASSERT_FALSE(disk.image.empty());
		if (c.fat_sectors != 0) {
			disk.image[22] = uint8_t(c.fat_sectors);
			disk.image[23] = uint8_t(c.fat_sectors >> 8);
		}
		// mkfs.fat gives a small FAT32 volume a 16-bit sector count, which
		// FAT32 forbids: the count moves to the 32-bit field, where a
		// volume of over 65535 sectors has it.
		if (disk.image[17] == 0 && disk.image[18] == 0) {
			for (int i = 0; i < 2; i++) {
				disk.image[size_t(32 + i)] = disk.image[size_t(19 + i)];
				disk.image[size_t(19 + i)] = 0;
			}
		}
		int error;
		try {
			error = mount_fat();
		} catch (const host_panic &p) {
			ADD_FAILURE() << "panic: " << p.message;
			continue;
		}
		ASSERT_EQ(error, c.error);
		if (error != 0)
			continue;
		EXPECT_EQ(pmp()->pm_BytesPerSec, disk.image[11] | disk.image[12] << 8);
		ASSERT_EQ(write_file("/mnt/Large Sectors.txt", "written on large sectors\n"), 0);
		EXPECT_EQ(text("/mnt/Large Sectors.txt"), "written on large sectors\n");
		std::string out;
		EXPECT_EQ(host_check("fsck.fat -n IMG", &out), 0) << out;
	}
}

// Another lookup, run each time the disk serves a read: by a thread more
// urgent than the one that waits for the read, before that one goes on.
struct meanwhile_lookups {
	vnode *dvp = nullptr;	// held, unlocked
	bool stop = false, stopped = false;
	int lookups = 0;
};

void
wake_meanwhile(void *arg)
{
	wakeup(arg);
}

void
look_up_meanwhile(void *arg)
{
	auto *m = static_cast<meanwhile_lookups *>(arg);
	thread *td = curthread;
	while (!m->stop) {
		char name[] = "inner.txt";
		componentname cn{};
		cn.cn_nameiop = LOOKUP;
		cn.cn_flags = ISLASTCN;
		cn.cn_thread = td;
		cn.cn_cred = td->td_ucred;
		cn.cn_lkflags = LK_EXCLUSIVE;
		cn.cn_nameptr = name;
		cn.cn_namelen = long(sizeof(name) - 1);
		vnode *vp = nullptr;
		(void)vn_lock(m->dvp, LK_EXCLUSIVE | LK_RETRY, td);
		if (VOP_CACHEDLOOKUP(m->dvp, &vp, &cn) == 0 && vp != nullptr)
			vput(vp);
		(void)VOP_UNLOCK(m->dvp, 0, td);
		m->lookups++;
		(void)tsleep(m, 0, "meanwhile", 0);
	}
	m->stopped = true;
	wakeup(&m->stopped);
	kthread_exit(0);
}

// A long name whose pieces lie in two clusters is gathered whole by a
// lookup and by a listing although other lookups run while they wait for
// the second cluster.
TEST_F(FatTest, LongNamesAcrossClustersSurviveOtherLookups)
{
	const std::string name = "A Long Name Here.txt";
	for (bool listing_case : {false, true}) {
		SCOPED_TRACE(listing_case ? "listing" : "lookup");
		// Its root holds no long name to tell: long names are asked for.
		ASSERT_EQ(mount_image("names12.img", {"win95", "longname"}), 0);
		meanwhile_lookups m;
		m.dvp = vn("/mnt/other");
		ASSERT_NE(m.dvp, nullptr);
		(void)VOP_UNLOCK(m.dvp, 0, td);
		proc *p;
		ASSERT_EQ(kthread_create(look_up_meanwhile, &m, &p, RFSTOPPED, 0, "meanwhile"), 0);
		thread *ltd = p->p_threads.first();
		mtx_lock_spin(&sched_lock);
		sched_prio(ltd, PRI_MIN_KERN);
		setrunqueue(ltd, SRQ_BORING);
		mtx_unlock_spin(&sched_lock);
		disk.on_read = wake_meanwhile;
		disk.on_read_arg = &m;

		if (listing_case) {
			auto got = names("/mnt/straddle");
			EXPECT_TRUE(has(got, name)) << ::testing::PrintToString(got);
			EXPECT_FALSE(has(got, "ALONGN~1.TXT"));
		} else {
			EXPECT_EQ(text("/mnt/straddle/" + name), "straddling\n");
		}
		EXPECT_GE(m.lookups, 2);

		disk.on_read = nullptr;
		m.stop = true;
		wakeup(&m);
		while (!m.stopped)
			(void)tsleep(&m.stopped, 0, "stopped", 1);
		vrele(m.dvp);
		unmount();
	}
}

TEST_F(FatTest, DamagedChainsAndNames)
{
	auto base = read_file(fat_images + "/fat16.img");
	ASSERT_FALSE(base.empty());
	ASSERT_EQ(mount_image("fat16.img"), 0);
	vnode *vp = vn("/mnt/big.bin");
	ASSERT_NE(vp, nullptr);
	uint32_t start = VTODE(vp)->de_StartCluster;
	uint32_t fatoff = pmp()->pm_fatblk * 512;
	vput(vp);
	unmount();

	// The second cluster of big.bin points back at the first: the chain
	// loops. Reads end with an error, never loop.
	disk.image = base;
	uint32_t second = disk.image[fatoff + start * 2] | disk.image[fatoff + start * 2 + 1] << 8;
	disk.image[fatoff + second * 2] = uint8_t(start);
	disk.image[fatoff + second * 2 + 1] = uint8_t(start >> 8);
	ASSERT_EQ(mount_fat(), 0);
	int error = 0;
	auto data = contents("/mnt/big.bin", &error);
	EXPECT_EQ(data.size(), 102400u);	// the loop repeats clusters; its length bounds it
	unmount();

	// The directory sub's chain loops on its first cluster and its entry
	// claims 4 GiB: its size is that of the walk, 65536 clusters.
	disk.image = base;
	uint32_t root_off = pmp_root_block(base) * 512;
	bool looped = false;
	for (uint32_t off = root_off; off < root_off + 512 * 32 && disk.image[off] != 0; off += 32) {
		if (memcmp(&disk.image[off], "SUB        ", 11) != 0)
			continue;
		uint32_t cl = disk.image[off + 26] | disk.image[off + 27] << 8;
		disk.image[fatoff + cl * 2] = uint8_t(cl);
		disk.image[fatoff + cl * 2 + 1] = uint8_t(cl >> 8);
		// Its entry and its "." entry, which the node is read from.
		uint32_t data_off = root_off + uint32_t(disk.image[17] | disk.image[18] << 8) * 32;
		uint32_t dot = data_off + (cl - 2) * disk.image[13] * 512;
		for (int i = 28; i < 32; i++)
			disk.image[off + uint32_t(i)] = disk.image[dot + uint32_t(i)] = 0xff;
		looped = true;
	}
	ASSERT_TRUE(looped);
	ASSERT_EQ(mount_fat(), 0);
	vp = vn("/mnt/sub");
	ASSERT_NE(vp, nullptr);
	vattr va;
	EXPECT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
	EXPECT_EQ(va.va_size, uint64_t(0x10000) * pmp()->pm_bpcluster);
	vput(vp);
	unmount();

	// A link past the highest cluster ends the chain: the read fails.
	disk.image = base;
	disk.image[fatoff + start * 2] = 0xf0;
	disk.image[fatoff + start * 2 + 1] = 0xff;
	ASSERT_EQ(mount_fat(), 0);
	(void)contents("/mnt/big.bin", &error);
	EXPECT_EQ(error, EIO);
	// Truncating a file with a bad chain keeps the FAT inside its bounds.
	EXPECT_EQ(truncate_path("/mnt/big.bin", 0), 0);
	unmount();

	// A long-name entry with a bad sequence number: the short name shows.
	disk.image = base;
	uint32_t rootoff = (pmp_root_block(base)) * 512;
	bool patched = false;
	for (uint32_t off = rootoff; off < rootoff + 512 * 32; off += 32) {
		if (disk.image[off] == 0)
			break;
		if (disk.image[off + 11] == 0x0f && (disk.image[off] & 0x40)) {
			disk.image[off] = 0x40 | 7;	// claims 7 pieces; only 2 follow
			patched = true;
			break;
		}
	}
	ASSERT_TRUE(patched);
	ASSERT_EQ(mount_fat(), 0);
	auto root = names("/mnt");
	EXPECT_FALSE(has(root, "Long File Name.txt"));
	EXPECT_TRUE(has(root, "LONGFI~1.TXT"));
}

// Only "." names its own directory. An entry of another name whose start
// cluster is its own directory's is damage: the lookup fails instead of
// handing the directory back as its own child, which left a lookup that
// locks the parent with the directory unlocked ("lockmgr: upgrade without
// shared" releasing it).
TEST_F(FatTest, AnEntryNamingItsOwnDirectoryIsRefused)
{
	disk.image = read_file(fat_images + "/fat16.img");
	ASSERT_FALSE(disk.image.empty());
	uint32_t root_off = pmp_root_block(disk.image) * 512;
	bool patched = false;
	for (uint32_t off = root_off; off < root_off + 512 * 32 && disk.image[off] != 0; off += 32) {
		if (memcmp(&disk.image[off], "README  TXT", 11) != 0)
			continue;
		disk.image[off + 11] = 0x10;	// a directory
		disk.image[off + 26] = disk.image[off + 27] = 0;	// at the root's cluster
		patched = true;
	}
	ASSERT_TRUE(patched);
	ASSERT_EQ(mount_fat(), 0);
	struct {
		u_long op, flags;
	} cases[] = {
		{LOOKUP, LOCKLEAF},
		{CREATE, LOCKPARENT},
		{CREATE, LOCKPARENT | LOCKLEAF},
		{DELETE, LOCKPARENT | LOCKLEAF},
		{RENAME, LOCKPARENT | WANTPARENT},
	};
	for (auto &c : cases) {
		nameidata nd;
		try {
			EXPECT_EQ(lookup_path("/mnt/README.TXT", c.op, c.flags, &nd), EIO) << c.op;
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message;
		}
		EXPECT_EQ(td->td_locks, 0) << c.op;
	}
	// "." is still the directory itself.
	EXPECT_TRUE(has(names("/mnt"), "README.TXT"));
	vnode *vp = vn("/mnt/.");
	ASSERT_NE(vp, nullptr);
	EXPECT_TRUE(vp->v_vflag & VV_ROOT);
	vput(vp);
	unmount();
}

// A FAT that calls a directory's own first cluster free: a directory
// made inside it must not take that cluster, which would overwrite the
// parent and be found as the parent itself (held locked by the caller).
TEST_F(FatTest, MkdirRefusesTheParentsOwnClusterMarkedFree)
{
	auto base = read_file(fat_images + "/fat16.img");
	ASSERT_FALSE(base.empty());
	ASSERT_EQ(mount_image("fat16.img"), 0);
	vnode *vp = vn("/mnt/sub");
	ASSERT_NE(vp, nullptr);
	uint32_t start = VTODE(vp)->de_StartCluster;
	uint32_t fatoff = pmp()->pm_fatblk * 512;
	uint32_t fatbytes = pmp()->pm_FATsecs * 512;
	uint32_t maxcluster = pmp()->pm_maxcluster;
	vput(vp);
	unmount();

	disk.image = base;
	// Every other cluster is in use in the FAT or made so, and sub's own
	// is marked free in both copies: it is the only free cluster.
	for (int copy = 0; copy < 2; copy++) {
		uint32_t f = fatoff + uint32_t(copy) * fatbytes;
		for (uint32_t cn = 2; cn <= maxcluster; cn++) {
			if ((disk.image[f + cn * 2] | disk.image[f + cn * 2 + 1]) == 0)
				disk.image[f + cn * 2] = disk.image[f + cn * 2 + 1] = 0xff;
		}
		disk.image[f + start * 2] = disk.image[f + start * 2 + 1] = 0;
	}
	ASSERT_EQ(mount_fat(), 0);
	try {
		EXPECT_EQ(make_dir("/mnt/sub/new"), EIO);
	} catch (const host_panic &p) {
		FAIL() << "panic: " << p.message;
	}
	EXPECT_EQ(td->td_locks, 0);
	// sub's entries are as they were.
	EXPECT_TRUE(has(names("/mnt/sub"), "inner.txt"));
	EXPECT_FALSE(has(names("/mnt/sub"), "new"));
	unmount();
}

// Damaged FAT volumes mounted and walked: nothing may crash or loop.
TEST_F(FatTest, DamagedVolumesNeverCrash)
{
	auto base = read_file(fat_images + "/fat12.img");
	ASSERT_FALSE(base.empty());
	std::mt19937 rng(12);
	int mounted = 0;
	for (int round = 0; round < 120; round++) {
		disk.image = base;
		int flips = 1 + int(rng() % 16);
		for (int i = 0; i < flips; i++) {
			// Boot sector, FATs and root directory: the first 33 blocks,
			// and the first data clusters.
			size_t at = rng() % 4 == 0 ? rng() % 64 : rng() % (40 * 512);
			disk.image[at] = uint8_t(rng());
		}
		if (mount_fat() != 0)
			continue;
		mounted++;
		for (auto &e : listing("/mnt")) {
			if (e.first == "." || e.first == ".." || e.first.find('/') != std::string::npos)
				continue;
			int error;
			(void)contents("/mnt/" + e.first, &error);
			(void)listing("/mnt/" + e.first);
		}
		(void)write_file("/mnt/newfile", "data");
		(void)make_dir("/mnt/newdir");
		unmount();
	}
	EXPECT_GT(mounted, 40);
}

} // namespace
} // namespace kernel
