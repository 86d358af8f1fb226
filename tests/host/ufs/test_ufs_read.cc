// Volumes made by makefs in both variants, mounted read-only: every file's
// bytes and attributes, directories, links and the volume's counts.

#include "ufs_fixture.h"

#include <map>
#include <set>


namespace kernel {
namespace {

// Each test body begins by mounting GetParam(), so it runs once per image name and its expected
// values must hold for both volumes.
class UfsImageTest : public UfsTest, public ::testing::WithParamInterface<const char *> {};

INSTANTIATE_TEST_SUITE_P(Variants, UfsImageTest, ::testing::Values("ufs1.img", "ufs2.img"));

// Which bytes of a file were written: "all", or spans "off+len;...".
bool
written(const std::string &spans, uint64_t o)
{
	// Spans are half-open and tested one by one: with "0+10;4096+1", offsets 0 to 9 and 4096 count
	// as written, while 10 and 4097 do not.
	if (spans == "all")
		return true;
	std::istringstream s(spans);
	std::string span;
	while (std::getline(s, span, ';')) {
		uint64_t off = std::stoull(span.substr(0, span.find('+')));
		uint64_t len = std::stoull(span.substr(span.find('+') + 1));
		if (o >= off && o < off + len)
			return true;
	}
	return false;
}

TEST_P(UfsImageTest, EveryFileReadsBackWithItsAttributes)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	int checked = 0;
	for (const manifest_entry &e : read_manifest()) {
		SCOPED_TRACE(e.path);
		vnode *vp;
		// NOFOLLOW returns the link's own vnode. Without it the 'l' entries would yield their
		// targets, and a link to a missing file would fail here.
		ASSERT_EQ(lookup("/" + e.path, &vp, NOFOLLOW), 0) << host_console_text();
		vattr va;
		(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
		ASSERT_EQ(VOP_GETATTR(vp, &va, td->td_ucred, td), 0);
		VOP_UNLOCK_VP(vp, td);
		EXPECT_EQ(va.va_uid, 0u);
		EXPECT_EQ(va.va_fileid, VTOI(vp)->i_inum);
		if (e.kind == 'd') {
			EXPECT_EQ(vp->v_type, VDIR);
			EXPECT_EQ(va.va_mode, e.mode);
		} else if (e.kind == 'l') {
			EXPECT_EQ(vp->v_type, VLNK);
			EXPECT_EQ(va.va_size, e.size);
			char buf[1024] = {};
			iovec iov = {buf, sizeof(buf)};
			struct uio u = {&iov, 1, 0, int(sizeof(buf)), UIO_SYSSPACE, UIO_READ, td};
			(void)vn_lock(vp, LK_SHARED | LK_RETRY, td);
			EXPECT_EQ(VOP_READLINK(vp, &u, td->td_ucred), 0);
			VOP_UNLOCK_VP(vp, td);
			// uio_resid is the space left over, so a 9-byte target leaves 1015 of 1024 and the
			// string is built from exactly 9 bytes.
			EXPECT_EQ(std::string(buf, sizeof(buf) - size_t(u.uio_resid)), e.extra);
		} else {
			EXPECT_EQ(vp->v_type, VREG);
			EXPECT_EQ(va.va_size, e.size);
			EXPECT_EQ(va.va_mode, e.mode);
			EXPECT_EQ(va.va_nlink, 1);
			EXPECT_EQ(va.va_mtime.tv_sec, e.mtime);
			EXPECT_EQ(va.va_blocksize, 4096);
			std::vector<uint8_t> data;
			// Asking for 100 bytes more than the size shows whether the read stops at end of file.
			// The size assertion that follows also keeps data[o] in bounds.
			ASSERT_EQ(read_file(vp, 0, size_t(e.size) + 100, &data), 0);
			ASSERT_EQ(data.size(), e.size);
			// The value e.size stands for "no mismatch". The loop ends at the first wrong byte, so
			// a damaged file gives one failure, not one per byte. Bytes outside the written spans
			// must read as zero.
			uint64_t bad = e.size;
			for (uint64_t o = 0; o < e.size && bad == e.size; o++)
				if (data[o] != (written(e.extra, o) ? pattern_byte(e.seed, o) : 0))
					bad = o;
			EXPECT_EQ(bad, e.size) << "first wrong byte";
			// The bound is the size rounded down to whole 512-byte units, so 1000 bytes need at
			// least 512. It applies to files with unwritten spans too.
			EXPECT_GE(va.va_bytes, e.size / 512 * 512);
		}
		vrele(vp);
		checked++;
	}
	// Guards against a short or empty manifest, with which the loop would pass having checked
	// almost nothing.
	EXPECT_GT(checked, 1000);
}

TEST_P(UfsImageTest, SymbolicLinksAreFollowed)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *one, *via_short, *bottom, *via_deep;
	ASSERT_EQ(lookup("/one", &one), 0);
	ASSERT_EQ(lookup("/short_link", &via_short), 0);
	// Comparing pointers proves that both paths reach the same vnode. Each successful lookup still
	// holds its own reference, so each is released separately at the end.
	EXPECT_EQ(one, via_short);
	ASSERT_EQ(lookup("/deep_link", &via_deep), 0);
	std::string deep = "/deep";
	for (int i = 0; i < 20; i++)
		deep += "/level" + std::string(i < 10 ? "0" : "") + std::to_string(i);
	ASSERT_EQ(lookup(deep + "/bottom", &bottom), 0);
	EXPECT_EQ(bottom, via_deep);
	// The long link names a file that does not exist.
	vnode *vp;
	EXPECT_EQ(lookup("/long_link", &vp), ENOENT);
	// Goes up from level19 and back down, which checks ".." on disk as well as the names.
	EXPECT_EQ(lookup(deep + "/../level19/bottom", &vp), 0);
	EXPECT_EQ(vp, bottom);
	vrele(vp);
	for (vnode *v : {one, via_short, bottom, via_deep})
		vrele(v);
}

TEST_P(UfsImageTest, ADirectoryOfAThousandEntriesListsThemAll)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *dvp;
	ASSERT_EQ(lookup("/many", &dvp), 0);
	std::set<std::string> names;
	std::vector<uint8_t> block(4096);
	off_t off = 0;
	int eof = 0;
	(void)vn_lock(dvp, LK_SHARED | LK_RETRY, td);
	// Each pass resumes at the offset the previous call left in uio_offset, and stops at eof or
	// when a call returns no bytes.
	while (!eof) {
		iovec iov = {block.data(), block.size()};
		struct uio u = {&iov, 1, off, int(block.size()), UIO_SYSSPACE, UIO_READ, td};
		ASSERT_EQ(VOP_READDIR(dvp, &u, td->td_ucred, &eof, nullptr, nullptr), 0);
		int got = int(block.size()) - u.uio_resid;
		// Whole chunks only: no record is split between two reads, so each walk can start at the
		// beginning of the buffer.
		ASSERT_EQ(got % DIRBLKSIZ, 0);
		if (got == 0)
			break;
		EXPECT_EQ(ufs_dirblock_check(block.data(), got, false), -1);
		for (int p = 0; p < got;) {
			auto *ep = reinterpret_cast<direct *>(block.data() + p);
			// A zero inode number marks an unused record. Its name is skipped, but its d_reclen
			// must still be added to reach the next one.
			if (ep->d_ino != 0)
				names.insert(std::string(ep->d_name, ep->d_namlen));
			p += ep->d_reclen;
		}
		off = u.uio_offset;
	}
	VOP_UNLOCK_VP(dvp, td);
	vrele(dvp);
	// A thousand entries plus "." and "..".
	EXPECT_EQ(names.size(), 1002u);
	EXPECT_TRUE(names.count("."));
	EXPECT_TRUE(names.count(".."));
	EXPECT_TRUE(names.count("entry_0999_" + std::string(39, 'x')));
}

TEST_P(UfsImageTest, ReaddirRefusesReadsThatEndInsideAChunk)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *dvp;
	ASSERT_EQ(lookup("/many", &dvp), 0);
	char buf[1024];
	(void)vn_lock(dvp, LK_SHARED | LK_RETRY, td);
	// 100 bytes cannot hold even one 512-byte chunk, so the call must fail rather than return part
	// of one.
	iovec iov = {buf, 100};
	struct uio u = {&iov, 1, 0, 100, UIO_SYSSPACE, UIO_READ, td};
	EXPECT_EQ(VOP_READDIR(dvp, &u, td->td_ucred, nullptr, nullptr, nullptr), EINVAL);
	iov = {buf, 1024 + 100};
	u = {&iov, 1, 0, 1024 + 100, UIO_SYSSPACE, UIO_READ, td};
	char big[1124];
	// The uio points at iov, so changing the base here redirects the read to the array that really
	// has 1124 bytes; buf has only 1024.
	iov.iov_base = big;
	EXPECT_EQ(VOP_READDIR(dvp, &u, td->td_ucred, nullptr, nullptr, nullptr), 0);
	// 1124 is cut down to two chunks, 1024 bytes, and the other 100 stay in uio_resid.
	EXPECT_EQ(u.uio_offset, 1024);
	EXPECT_EQ(u.uio_resid, 100);
	// With cookies, as for the file server: from the chunk start.
	int ncookies = 0;
	u_long *cookies = nullptr;
	iov = {big, 512};
	// Offset 700 lies in the chunk from 512 to 1023, so the read finishes at 1024. The last cookie
	// must equal that offset, where the next call would resume.
	u = {&iov, 1, 700, 512, UIO_SYSSPACE, UIO_READ, td};
	EXPECT_EQ(VOP_READDIR(dvp, &u, td->td_ucred, nullptr, &ncookies, &cookies), 0);
	EXPECT_EQ(u.uio_offset, 1024);
	ASSERT_GT(ncookies, 0);
	EXPECT_EQ(cookies[ncookies - 1], 1024u);
	// VOP_READDIR allocates the cookie array and the caller has to free it.
	free(cookies, M_TEMP);
	VOP_UNLOCK_VP(dvp, td);
	vrele(dvp);
}

TEST_P(UfsImageTest, StatfsAndPathconfReportTheVolume)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	statfs sb{};
	ASSERT_EQ(VFS_STATFS(mp, &sb, td), 0);
	superblock *f = fs();
	EXPECT_EQ(sb.f_bsize, 512u);
	EXPECT_EQ(sb.f_iosize, 4096u);
	EXPECT_EQ(sb.f_blocks, uint64_t(f->fs_data_frags));
	// Inodes 0 and 1 are never given to files, so they are left out of the total.
	EXPECT_EQ(sb.f_files, uint64_t(f->fs_cg_count) * uint64_t(f->fs_inodes_per_cg) - 2);
	EXPECT_EQ(sb.f_ffree, f->fs_totals.cs_nifree);
	EXPECT_GT(sb.f_bfree, 0u);
	EXPECT_LE(sb.f_bfree, sb.f_blocks);
	EXPECT_EQ(sb.f_namemax, 255u);
	// The summary area read at mount agrees with the totals.
	int64_t nifree = 0;
	for (int c = 0; c < f->fs_cg_count; c++)
		nifree += f->fs_summaries[c].cs_nifree;
	EXPECT_EQ(nifree, f->fs_totals.cs_nifree);
	vnode *vp;
	ASSERT_EQ(lookup("/one", &vp), 0);
	// Rows hold a name, the value wanted and the error wanted. Values are compared only on
	// success, and -1 for name 15 is a successful answer, not a failure.
	struct { int name; register_t value; int error; } cases[] = {
	    {1, 32767, 0}, {4, 255, 0}, {5, 1024, 0}, {10, 512, 0}, {14, 4096, 0},
	    {15, -1, 0}, {17, 4096, 0}, {60, 3, 0}, {53, 0, EINVAL}, {99, 0, EINVAL}};
	for (auto &c : cases) {
		register_t v = 0;
		EXPECT_EQ(VOP_PATHCONF(vp, c.name, &v), c.error) << c.name;
		if (c.error == 0)
			EXPECT_EQ(v, c.value) << c.name;
	}
	vrele(vp);
	EXPECT_EQ(VFS_SYNC(mp, MNT_WAIT, td), 0);
}

TEST_P(UfsImageTest, FileHandlesFindTheFileAndGoStale)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/block", &vp), 0);
	ufid fh{};
	ASSERT_EQ(mp->mnt_op->vfs_vptofh(vp, &fh), 0);
	EXPECT_EQ(fh.ufid_len, 12);
	EXPECT_EQ(fh.ufid_ino, VTOI(vp)->i_inum);
	vnode *got;
	ASSERT_EQ(mp->mnt_op->vfs_fhtovp(mp, &fh, &got), 0);
	EXPECT_EQ(got, vp);
	// The vnode comes back locked as well as referenced, hence vput here and vrele for the one
	// from lookup.
	vput(got);
	ufid stale = fh;
	// Flipping one bit keeps the inode number valid but makes the generation differ from the
	// file's.
	stale.ufid_gen ^= 1;
	EXPECT_EQ(mp->mnt_op->vfs_fhtovp(mp, &stale, &got), ESTALE);
	// One past the highest inode number: 4 groups of 1000 would give 0 to 3999, so 4000 and 4005
	// are out of range. Numbers 0 and 1 are in range but must be refused as well.
	uint32_t last = uint32_t(fs()->fs_cg_count * fs()->fs_inodes_per_cg);
	for (uint32_t ino : {0u, 1u, last, last + 5}) {
		stale = fh;
		stale.ufid_ino = ino;
		EXPECT_EQ(mp->mnt_op->vfs_fhtovp(mp, &stale, &got), ESTALE) << ino;
	}
	vrele(vp);
}

TEST_P(UfsImageTest, ReadsAtAndPastTheEndAndAccessOnAReadOnlyMount)
{
	ASSERT_EQ(mount_image(GetParam()), 0);
	vnode *vp;
	ASSERT_EQ(lookup("/block_plus_1", &vp), 0);
	std::vector<uint8_t> data;
	// The file is 4097 bytes long. Reading at 4097 succeeds with no data, and reading 10 bytes at
	// 4096 returns the single last byte.
	EXPECT_EQ(read_file(vp, 4097, 10, &data), 0);
	EXPECT_TRUE(data.empty());
	EXPECT_EQ(read_file(vp, 4096, 10, &data), 0);
	EXPECT_EQ(data.size(), 1u);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, td->td_ucred, td), 0);
	// The mount being read-only decides this, even for the credentials that were just allowed to
	// read.
	EXPECT_EQ(VOP_ACCESS(vp, VWRITE, td->td_ucred, td), EROFS);
	ucred *user = user_cred(1000, 1000);
	// Mode 0604 or 0640 by parity of the file's seed: "block_plus_1" is
	// the fifth file, 0640, so another user may not read it.
	EXPECT_EQ(VOP_ACCESS(vp, VREAD, user, td), EACCES);
	crfree(user);
	vattr va;
	// Marks all attributes as unset, so the mode is the only change requested.
	vattr_null(&va);
	va.va_mode = 0600;
	EXPECT_EQ(VOP_SETATTR(vp, &va, td->td_ucred, td), EROFS);
	VOP_UNLOCK_VP(vp, td);
	vrele(vp);
}

} // namespace
} // namespace kernel
