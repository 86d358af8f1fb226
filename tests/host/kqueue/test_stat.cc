// The stat records: the old record's truncations and the wide record's
// copy, and the stat calls through a descriptor.

#include "kq_fixture.h"
#include "sys/stat_syscalls.h"
#include "machine/host_uaccess.h"

namespace kernel {

namespace {

// Ids, device numbers and block count are wider than the old record's fields, so a cut shows:
// 0x10005 becomes 5, and 2^32 + 9 blocks become 9.
struct stat
sample(int64_t size)
{
	struct stat st;
	// Clears the padding and whatever fields are not assigned below, so the copies start from
	// known bytes.
	memset(&st, 0, sizeof(st));
	st.st_dev = 0x12345678;
	st.st_ino = 77;
	st.st_mode = S_IFREG | 0644;
	st.st_nlink = 3;
	st.st_uid = 0x10005;
	st.st_gid = 0x20006;
	st.st_rdev = 0x30007;
	st.st_atimespec = {11, 111};
	st.st_mtimespec = {22, 222};
	st.st_ctimespec = {33, 333};
	st.st_size = size;
	st.st_blocks = (int64_t(1) << 32) + 9;
	st.st_blksize = 16384;
	st.st_flags = 0x20;
	st.st_gen = 5;
	st.st_birthtimespec = {44, 444};
	return st;
}

TEST(StatRecords, TheOldRecordTruncates)
{
	// Below 4 GB the low 32 bits are kept, so 3 GB comes out negative as 0xc0000000. From 2^32 on
	// the size becomes -2, even where the low bits alone would give 0.
	const struct { int64_t size; int32_t old; } cases[] = {
		{100, 100}, {3ll << 30, int32_t(0xc0000000u)}, {5ll << 30, -2}, {1ll << 32, -2}};
	for (auto c : cases) {
		struct stat st = sample(c.size);
		ostat o;
		// The 0xff fill makes a member that cvtstat leaves unwritten show up, which the zero
		// checks on st_pad0 and tv_nsec rely on.
		memset(&o, 0xff, sizeof(o));
		cvtstat(&st, &o);
		EXPECT_EQ(o.st_size, c.old) << c.size;
		EXPECT_EQ(o.st_dev, 0x5678);
		EXPECT_EQ(o.st_uid, 5);
		EXPECT_EQ(o.st_gid, 6);
		EXPECT_EQ(o.st_rdev, 7);
		EXPECT_EQ(o.st_pad0, 0);
		EXPECT_EQ(o.st_mtimespec.tv_sec, 22);
		EXPECT_EQ(o.st_mtimespec.tv_nsec, 0);	// seconds only
		EXPECT_EQ(o.st_blocks, 9);
		EXPECT_EQ(o.st_blksize, 16384);
		EXPECT_EQ(o.st_gen, 5u);
	}
}

TEST(StatRecords, TheWideRecordKeepsEverything)
{
	struct stat st = sample(5ll << 30);
	nstat n;
	// Filled with ones for the same reason: the spare bytes must be cleared by cvtnstat, not found
	// clear.
	memset(&n, 0xff, sizeof(n));
	cvtnstat(&st, &n);
	EXPECT_EQ(n.st_mode, u_int(S_IFREG | 0644));
	EXPECT_EQ(n.st_uid, 0x10005u);
	EXPECT_EQ(n.st_rdev, 0x30007u);
	EXPECT_EQ(n.st_size, 5ll << 30);
	EXPECT_EQ(n.st_blocks, (int64_t(1) << 32) + 9);
	EXPECT_EQ(n.st_ctimespec.tv_nsec, 333);
	EXPECT_EQ(n.st_birthtimespec.tv_sec, 44);
	for (uint8_t b : n.st_spare)
		EXPECT_EQ(b, 0);
}

class StatCalls : public KqTest {};

TEST_F(StatCalls, ThroughADescriptor)
{
	struct stat st;
	fstat_args fa = {kqfd, host_user_ptr(&st)};
	ASSERT_EQ(fstat(&thread0, &fa), 0);
	// Compared whole, so the mode is the fifo type with no permission bits.
	EXPECT_EQ(st.st_mode, S_IFIFO);
	ostat o;
	ofstat_args oa = {kqfd, host_user_ptr(&o)};
	ASSERT_EQ(ofstat(&thread0, &oa), 0);
	EXPECT_EQ(o.st_mode, S_IFIFO);
	nstat n;
	nfstat_args na = {kqfd, host_user_ptr(&n)};
	ASSERT_EQ(nfstat(&thread0, &na), 0);
	EXPECT_EQ(n.st_mode, u_int(S_IFIFO));
	// Each row spoils one argument: a descriptor that is not open with a good buffer, then the
	// open queue with an address that cannot be written. The error therefore names its cause.
	const struct { int fd; void *buf; int error; } cases[] = {
		{55, &st, EBADF}, {kqfd, reinterpret_cast<void *>(0x10), EFAULT}};
	for (auto c : cases) {
		fstat_args f = {c.fd, host_user_ptr(static_cast<struct stat *>(c.buf))};
		EXPECT_EQ(fstat(&thread0, &f), c.error);
		ofstat_args of = {c.fd, host_user_ptr(static_cast<ostat *>(c.buf))};
		EXPECT_EQ(ofstat(&thread0, &of), c.error);
		nfstat_args nf = {c.fd, host_user_ptr(static_cast<nstat *>(c.buf))};
		EXPECT_EQ(nfstat(&thread0, &nf), c.error);
	}
}

} // namespace

} // namespace kernel
