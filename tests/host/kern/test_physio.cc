// Raw I/O through a RAM-backed character device: splitting into device and
// window sized pieces, several segments, the end of the device, errors from
// the driver, a destroyed device and user buffers that cannot be mapped.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sys/bio.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/uio.h"
#include "machine/host_uaccess.h"
#include "machine/md_shutdown.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

using namespace kernel;

namespace {

// Drives physio against a character device whose strategy routine copies to and from a byte array.
// The rw helper builds a uio over the caller's segments and calls physio, which reaches
// ram_strategy once for each piece; that routine logs offset and length before it moves data.
// Tests then compare the log, the uio's remaining count and offset, and the bytes. The log and the
// failure settings live in the global ram, so SetUp replaces it for each test, and loops over
// cases clear the log themselves.
constexpr size_t DISK_SIZE = 512 * 1024;

struct ramdisk {
	std::vector<unsigned char> bytes = std::vector<unsigned char>(DISK_SIZE);
	struct piece { kernel::off_t offset; long bcount; };
	std::vector<piece> pieces;
	// Zero-based index into pieces; -1 matches no piece, so nothing fails.
	int fail_at = -1;		// the piece that fails
	int fail_error = EIO;		// 0: error flag without a number
} ram;

void
ram_strategy(bio *bp)
{
	// Taken before the push, so n is the index of the piece being handled.
	int n = static_cast<int>(ram.pieces.size());
	ram.pieces.push_back({bp->bio_offset, bp->bio_bcount});
	if (n == ram.fail_at) {
		// A failed piece reports its whole length as not moved, so the caller must not count any
		// of it.
		bp->bio_resid = bp->bio_bcount;
		bp->bio_flags |= BIO_ERROR;
		bp->bio_error = ram.fail_error;
		biodone(bp);
		return;
	}
	long len = bp->bio_bcount;
	// At or past the end nothing is copied and the whole count stays in bio_resid; a piece that
	// crosses the end is cut to the bytes that exist.
	if (bp->bio_offset >= kernel::off_t(DISK_SIZE))
		len = 0;
	else if (bp->bio_offset + len > kernel::off_t(DISK_SIZE))
		len = long(DISK_SIZE - bp->bio_offset);
	unsigned char *at = ram.bytes.data() + bp->bio_offset;
	if (bp->bio_cmd == BIO_READ)
		std::memcpy(bp->bio_data, at, size_t(len));
	else
		std::memcpy(at, bp->bio_data, size_t(len));
	bp->bio_resid = bp->bio_bcount - len;
	biodone(bp);
}

class Physio : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		bdonelock_init(nullptr);
		bufs.resize(2);
		swbuf = bufs.data();
		nswbuf = 2;
		pbuf_pool_init(0xd0000000);
		ram = ramdisk{};
		// The pattern repeats only every 256 bytes, so data read from a slightly wrong offset does
		// not compare equal.
		for (size_t i = 0; i < DISK_SIZE; i++)
			ram.bytes[i] = static_cast<unsigned char>(i * 7 + 3);
		sw = {};
		sw.d_version = D_VERSION;
		sw.d_name = "ram";
		sw.d_strategy = ram_strategy;
		dev = make_dev(&sw, 0, 0, 0, 0600, "ram0");
	}
	void TearDown() override
	{
		// A test that has already destroyed the device sets dev to null to skip this.
		if (dev != nullptr)
			destroy_dev(dev);
		host_clear_user_window();
		SchedTest::TearDown();
	}

	int rw(uio_rw dir, std::vector<iovec> iov, kernel::off_t offset, uio_seg seg = UIO_SYSSPACE)
	{
		int total = 0;
		for (auto &v : iov)
			total += int(v.iov_len);
		// The uio keeps a pointer into this vector, so the segments go into the member, which
		// outlives the call and lets tests look at u afterwards.
		this->iov = iov;
		u = {this->iov.data(), int(this->iov.size()), offset, total, seg, dir, curthread};
		return physio(dev, &u, 0);
	}

	std::vector<long> piece_sizes() const
	{
		std::vector<long> v;
		for (auto &p : ram.pieces)
			v.push_back(p.bcount);
		return v;
	}

	std::vector<buf> bufs;
	cdevsw sw;
	cdev *dev = nullptr;
	std::vector<iovec> iov;
	uio u;
};

} // namespace

TEST_F(Physio, PiecesFollowDeviceLimitAndWindow)
{
	// The window is 131072 bytes. Data that starts 4 bytes into a page touches one more page, so a
	// piece shrinks by 4096 to 126976 and the rest is 200000 - 126976 = 73024. With a limit of 0
	// the pieces are 65536 bytes.
	struct {
		const char *what;
		int iosize_max;
		size_t misalign;	// bytes into a page
		size_t length;
		std::vector<long> pieces;
	} cases[] = {
		{"no device limit: 64 KiB", 0, 0, 200000, {65536, 65536, 65536, 3392}},
		{"large device limit: the window", 256 * 1024, 0, 200000, {131072, 68928}},
		{"unaligned data: one page less", 256 * 1024, 4, 200000, {126976, 73024}},
		{"small device limit", 8192, 0, 20000, {8192, 8192, 3616}},
	};
	for (auto &c : cases) {
		ram.pieces.clear();
		dev->si_iosize_max = c.iosize_max;
		// Two spare pages leave room for rounding the start up to a page boundary and then adding
		// the misalignment.
		std::vector<unsigned char> mem(c.length + 2 * PAGE_SIZE);
		auto base = (reinterpret_cast<uintptr_t>(mem.data()) + PAGE_MASK) & ~uintptr_t(PAGE_MASK);
		auto *data = reinterpret_cast<unsigned char *>(base + c.misalign);
		EXPECT_EQ(rw(UIO_READ, {{data, c.length}}, 4096), 0) << c.what;
		EXPECT_EQ(piece_sizes(), c.pieces) << c.what;
		EXPECT_EQ(u.uio_resid, 0) << c.what;
		EXPECT_EQ(u.uio_offset, kernel::off_t(4096 + c.length)) << c.what;
		EXPECT_EQ(std::memcmp(data, ram.bytes.data() + 4096, c.length), 0) << c.what;
		// Each piece must start where the one before it ended, without gap or overlap.
		kernel::off_t at = 4096;
		for (auto &p : ram.pieces) {
			EXPECT_EQ(p.offset, at) << c.what;
			at += p.bcount;
		}
	}
	// The last case's limit is still there: physio does not overwrite a usable value.
	EXPECT_EQ(dev->si_iosize_max, 8192);
}

TEST_F(Physio, TooSmallDeviceLimitBecomesDefault)
{
	dev->si_iosize_max = 512;
	std::vector<unsigned char> mem(70000);
	EXPECT_EQ(rw(UIO_READ, {{mem.data(), mem.size()}}, 0), 0);
	// The replacement is stored in the device, not just used for this request.
	EXPECT_EQ(dev->si_iosize_max, 65536);
	EXPECT_EQ(piece_sizes(), (std::vector<long>{65536, 70000 - 65536}));
}

TEST_F(Physio, WritesEverySegmentInOrder)
{
	dev->si_iosize_max = 65536;
	std::vector<unsigned char> a(1000, 0xaa), b(3000, 0xbb);
	EXPECT_EQ(rw(UIO_WRITE, {{a.data(), a.size()}, {b.data(), b.size()}}, 512), 0);
	// Both segments would fit in one 65536-byte piece, yet a piece does not span two segments.
	EXPECT_EQ(piece_sizes(), (std::vector<long>{1000, 3000}));
	EXPECT_EQ(ram.pieces[1].offset, 1512);
	EXPECT_EQ(ram.bytes[512], 0xaa);
	EXPECT_EQ(ram.bytes[1511], 0xaa);
	EXPECT_EQ(ram.bytes[1512], 0xbb);
	EXPECT_EQ(ram.bytes[4511], 0xbb);
	// The byte after the 4000 written ones still holds the pattern from SetUp.
	EXPECT_EQ(ram.bytes[4512], static_cast<unsigned char>(4512 * 7 + 3));
	EXPECT_EQ(u.uio_resid, 0);
}

TEST_F(Physio, EndOfDeviceStopsWithWhatMoved)
{
	dev->si_iosize_max = 65536;
	std::vector<unsigned char> mem(10000);
	EXPECT_EQ(rw(UIO_READ, {{mem.data(), mem.size()}}, DISK_SIZE - 3000), 0);
	// The read starts 3000 bytes before the end, so the first piece moves 3000 of 10000.
	EXPECT_EQ(u.uio_resid, 7000);
	EXPECT_EQ(u.uio_offset, kernel::off_t(DISK_SIZE));
	// The second piece found the end: nothing moved, no error.
	EXPECT_EQ(piece_sizes(), (std::vector<long>{10000, 7000}));
}

TEST_F(Physio, DriverErrorsEndTheRequest)
{
	struct { const char *what; int error; int want; } cases[] = {
		{"error number", ENOSPC, ENOSPC},
		{"error flag without a number", 0, EIO},
	};
	for (auto &c : cases) {
		ram.pieces.clear();
		// Piece 0 succeeds and moves 8192 bytes; piece 1 fails, which leaves 30000 - 8192 = 21808.
		ram.fail_at = 1;
		ram.fail_error = c.error;
		dev->si_iosize_max = 8192;
		std::vector<unsigned char> mem(30000);
		EXPECT_EQ(rw(UIO_WRITE, {{mem.data(), mem.size()}}, 0), c.want) << c.what;
		EXPECT_EQ(ram.pieces.size(), 2u) << c.what;	// nothing after the failure
		EXPECT_EQ(u.uio_resid, 30000 - 8192) << c.what;
	}
}

TEST_F(Physio, DestroyedDeviceFailsWithEnxio)
{
	// The extra reference keeps the cdev valid after destroy_dev, so physio can still be called on
	// it; dev_rel below gives it back.
	dev_ref(dev);
	destroy_dev(dev);
	std::vector<unsigned char> mem(100);
	EXPECT_EQ(rw(UIO_READ, {{mem.data(), mem.size()}}, 0), ENXIO);
	EXPECT_TRUE(ram.pieces.empty());
	EXPECT_EQ(u.uio_resid, 100);
	dev_rel(dev);
	dev = nullptr;
}

TEST_F(Physio, UserBuffers)
{
	std::vector<unsigned char> user(16384);
	host_set_user_window(user.data(), user.size());
	dev->si_iosize_max = 65536;
	// User addresses count from the start of the window, so address 100 is user[100].
	auto *uaddr = reinterpret_cast<void *>(uintptr_t(100));
	EXPECT_EQ(rw(UIO_READ, {{uaddr, 5000}}, 8, UIO_USERSPACE), 0);
	EXPECT_EQ(std::memcmp(user.data() + 100, ram.bytes.data() + 8, 5000), 0);

	// A range past the user window cannot be mapped: nothing reaches the
	// device.
	ram.pieces.clear();
	// 16000 + 1000 = 17000 runs past the 16384-byte window, although the start lies inside it.
	auto *beyond = reinterpret_cast<void *>(uintptr_t(16000));
	EXPECT_EQ(rw(UIO_READ, {{beyond, 1000}}, 0, UIO_USERSPACE), EFAULT);
	EXPECT_TRUE(ram.pieces.empty());
	EXPECT_EQ(u.uio_resid, 1000);
}

TEST_F(Physio, StrategyRefusesACommandOfSeveralBits)
{
	buf *bp = getpbuf(nullptr);
	// A command must have exactly one bit set; two make dev_strategy panic, which the host build
	// throws as host_panic, so the buffer can still be returned to the pool.
	bp->b_iocmd = BIO_READ | BIO_WRITE;
	EXPECT_THROW(dev_strategy(dev, bp), host_panic);
	relpbuf(bp, nullptr);
}
