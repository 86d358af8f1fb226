// The I/O path: the checks before a request reaches a provider, the
// truncation at the end of media, redelivery after a memory shortage,
// attribute answers, and the disk class cutting requests to the driver's
// largest transfer.

#include "geom_fixture.h"
#include "geom/geom_disk.h"
#include "sys/disk.h"

using namespace kernel;

namespace {

std::vector<bio *> seen;
int answer = 0;	// error the provider delivers; ENOMEM only once
void
prov_start(bio *bp)
{
	seen.push_back(bp);
	if (bp->bio_cmd == BIO_GETATTR) {
		// A nonzero return means the name matched and the request has already been delivered, with
		// the value or with EFAULT for a wrong length. Delivering it again here would complete it
		// twice.
		if (g_handleattr_int(bp, "GEOM::fwheads", 16))
			return;
		g_io_deliver(bp, ENOIOCTL_GEOM);
		return;
	}
	bp->bio_completed = bp->bio_length;
	// The error is copied before the reset, so an ENOMEM goes out once and the redelivered request
	// then finds 0. Other values of answer stay in force until a test changes them.
	int e = answer;
	if (answer == ENOMEM)
		answer = 0;
	g_io_deliver(bp, e);
}
g_class prov_class = {.name = "PROV", .version = G_VERSION, .start = prov_start,
	.access = g_std_access};
g_class user_class = {.name = "USER", .version = G_VERSION, .access = g_std_access};

// The -1 defaults tell a request that was never completed from one that ended with error 0 and 0
// bytes, which is a valid result at the end of the media.
struct done_log {
	int calls = 0;
	int error = -1;
	kernel::off_t completed = -1;
};
done_log dlog;
void
record_done(bio *bp)
{
	// Only values are copied out. The bio stays with its issuer, which destroys it after the
	// checks.
	dlog.calls++;
	dlog.error = bp->bio_error;
	dlog.completed = bp->bio_completed;
}

class IoPath : public GeomTest {
protected:
	g_provider *pp = nullptr;
	g_consumer *cp = nullptr;

	void SetUp() override
	{
		GeomTest::SetUp();
		load(&prov_class);
		load(&user_class);
		seen.clear();
		answer = 0;
		dlog = {};
		g_topology_lock();
		g_geom *gp = g_new_geomf(&prov_class, "p0");
		pp = g_new_providerf(gp, "p0");
		pp->mediasize = 8192;
		pp->sectorsize = 512;
		g_error_provider(pp, 0);
		g_geom *ug = g_new_geomf(&user_class, "u");
		cp = g_new_consumer(ug);
		ASSERT_EQ(g_attach(cp, pp), 0);
		// Only a read count is taken, which is why writes and deletes through this consumer end in
		// EPERM.
		ASSERT_EQ(g_access(cp, 1, 0, 0), 0);
		g_topology_unlock();
		run();
	}
	void TearDown() override
	{
		g_topology_lock();
		// The consumer's geom goes first, with its read count closed, so the provider's geom is
		// withered when nobody has it open.
		g_wither_geom_close(cp->geom, ENXIO);
		g_wither_geom(pp->geom, ENXIO);
		g_topology_unlock();
		GeomTest::TearDown();
	}

	// Issues one request and runs it to completion.
	bio *issue(uint8_t cmd, kernel::off_t offset, kernel::off_t length, caddr_t data = nullptr)
	{
		bio *bp = g_alloc_bio();
		bp->bio_cmd = cmd;
		bp->bio_offset = offset;
		bp->bio_length = length;
		bp->bio_data = data;
		bp->bio_done = record_done;
		g_io_request(bp, cp);
		run();
		// The request is complete by now, but the caller still owns it and must pass it to
		// g_destroy_bio().
		return bp;
	}
};

} // namespace

TEST_F(IoPath, ChecksRefuseBeforeTheProvider)
{
	// The media is 8192 bytes. Offsets -512 and 8704 are whole multiples of 512, so they pass the
	// alignment check and fail on range with EIO. A read at exactly 8192 is missing here because
	// it succeeds with no data.
	struct {
		uint8_t cmd;
		kernel::off_t offset, length;
		int error;
	} cases[] = {
		{BIO_WRITE, 0, 512, EPERM},	// consumer opened read-only
		{BIO_DELETE, 0, 512, EPERM},
		{BIO_READ, 513, 512, EINVAL},	// not on a sector boundary
		{BIO_READ, 0, 100, EINVAL},
		{BIO_READ, -512, 512, EIO},
		{BIO_READ, 8704, 512, EIO},	// beyond the media
		{0x20, 0, 512, EPERM},		// unknown command
	};
	for (const auto &c : cases) {
		dlog = {};
		seen.clear();
		bio *bp = issue(c.cmd, c.offset, c.length);
		EXPECT_EQ(dlog.calls, 1);
		EXPECT_EQ(dlog.error, c.error) << int(c.cmd) << " at " << c.offset;
		EXPECT_TRUE(seen.empty());
		g_destroy_bio(bp);
	}
}

// The boundary checks hold for sector sizes that are not powers of two
// too, and for offsets past 32 bits.
TEST_F(IoPath, SectorBoundariesOfEverySize)
{
	// A mask works only for powers of two: 2352 & 2351 is 2336, which would refuse the valid
	// offset 2352. Offsets that are both misaligned and out of range, such as -1024 with 2048-byte
	// sectors, expect EINVAL, so alignment has to be judged before range. Cut to 32 bits, 2^32 +
	// 2048 would become the valid offset 2048 and the read would wrongly succeed.
	struct {
		u_int sectorsize;
		kernel::off_t offset, length;
		int error;
	} cases[] = {
		{2048, 2048, 2048, 0},
		{2048, 1024, 2048, EINVAL},
		{2048, 0, 3072, EINVAL},
		{2048, (kernel::off_t(1) << 32) + 2048, 2048, EIO},	// aligned, past the media
		{2048, (kernel::off_t(1) << 32) + 512, 2048, EINVAL},
		{2048, -2048, 2048, EIO},
		{2048, -1024, 2048, EINVAL},
		{2352, 2352, 2352, 0},		// raw CD sectors
		{2352, 2048, 2352, EINVAL},
		{2352, 0, 4096, EINVAL},
		{2352, -2352, 2352, EIO},
		{2352, (kernel::off_t(2352) << 21), 2352, EIO},	// a multiple past 32 bits
		{2352, (kernel::off_t(2352) << 21) + 2048, 2352, EINVAL},
	};
	for (const auto &c : cases) {
		pp->sectorsize = c.sectorsize;
		// Sixteen sectors, so 37632 bytes for 2352-byte sectors: the good cases at sector 1 fit,
		// and the offsets past 32 bits lie far outside.
		pp->mediasize = kernel::off_t(c.sectorsize) * 16;
		dlog = {};
		seen.clear();
		bio *bp = issue(BIO_READ, c.offset, c.length);
		EXPECT_EQ(dlog.calls, 1);
		EXPECT_EQ(dlog.error, c.error) << c.sectorsize << " at " << c.offset;
		EXPECT_EQ(seen.size(), c.error == 0 ? 1u : 0u);
		g_destroy_bio(bp);
	}
}

TEST_F(IoPath, EndOfMediaShortensOrEndsEmpty)
{
	// An offset equal to the media size is the end of the media, not an error: the read completes
	// with 0 bytes and the provider never sees it.
	bio *bp = issue(BIO_READ, 8192, 512);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(dlog.error, 0);
	EXPECT_EQ(dlog.completed, 0);
	g_destroy_bio(bp);

	char buf[1024];
	// 7680 + 1024 is 8704, 512 more than the media holds, so the length is cut to 512 in the
	// issuer's own bio before the provider gets it.
	bp = issue(BIO_READ, 7680, 1024, buf);
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(bp->bio_length, 512);
	EXPECT_EQ(dlog.completed, 512);
	// Each request started on the provider has also been counted as ended, the shortened one
	// included.
	EXPECT_EQ(pp->nstart, pp->nend);
	g_destroy_bio(bp);
}

TEST_F(IoPath, MemoryShortageRedeliversTheSameRequest)
{
	answer = ENOMEM;
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_READ;
	bp->bio_length = 512;
	bp->bio_done = record_done;
	g_io_request(bp, cp);
	// A single step of the down queue is taken instead of run(), so the state between the failed
	// delivery and the second attempt can be examined.
	ASSERT_TRUE(g_io_schedule_down_one());
	EXPECT_EQ(pace, 1);
	EXPECT_EQ(dlog.calls, 0) << "the issuer does not see the shortage";
	EXPECT_EQ(g_bio_run_down.bio_queue.first(), bp);
	// The shortage set pace; the test clears it by hand before letting the queues run on.
	pace = 0;
	run();
	ASSERT_EQ(seen.size(), 2u);
	// The same pointer twice shows that the bio itself was queued again, not a copy of it.
	EXPECT_EQ(seen[0], seen[1]);
	EXPECT_EQ(dlog.calls, 1);
	EXPECT_EQ(dlog.error, 0);
	g_destroy_bio(bp);
}

TEST_F(IoPath, AttributeOfTheWrongLengthGetsEfault)
{
	// The attribute is a 4-byte int and this buffer has 8 bytes. The lengths must match exactly; a
	// larger buffer is not accepted either.
	int64_t wide = 0;
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_GETATTR;
	bp->bio_attribute = "GEOM::fwheads";
	bp->bio_length = sizeof wide;
	bp->bio_data = reinterpret_cast<caddr_t>(&wide);
	bp->bio_done = record_done;
	host_console_clear();
	g_io_request(bp, cp);
	run();
	EXPECT_EQ(dlog.error, EFAULT);
	EXPECT_STREQ(host_console_text(), "bio_length 8 len 4 -> EFAULT\n");
	g_destroy_bio(bp);

	int heads = 0;
	dlog = {};
	bp = g_alloc_bio();
	bp->bio_cmd = BIO_GETATTR;
	bp->bio_attribute = "GEOM::fwheads";
	bp->bio_length = sizeof heads;
	bp->bio_data = reinterpret_cast<caddr_t>(&heads);
	bp->bio_done = record_done;
	g_io_request(bp, cp);
	run();
	EXPECT_EQ(dlog.error, 0);
	EXPECT_EQ(heads, 16);
	g_destroy_bio(bp);
}

TEST_F(IoPath, PrintedRequests)
{
	// This bio is never issued, so just the fields the printer reads are filled in. The printer
	// adds no newline, which is why the three results run together in one string.
	bio b = {};
	b.bio_cmd = BIO_WRITE;
	b.bio_offset = 1024;
	b.bio_length = 512;
	b.bio_to = pp;
	host_console_clear();
	g_print_bio(&b);
	b.bio_cmd = BIO_GETATTR;
	b.bio_attribute = "GEOM::frontstuff";
	g_print_bio(&b);
	// Without a provider the name is printed as [unknown], and a command the printer does not know
	// gives UNKNOWN() with no details.
	b.bio_to = nullptr;
	b.bio_cmd = 0x40;
	g_print_bio(&b);
	EXPECT_STREQ(host_console_text(),
	    "p0[WRITE(offset=1024, length=512)]p0[GETATTR(attr=GEOM::frontstuff)][unknown][UNKNOWN()]");
}

namespace {

std::vector<bio *> pieces;
int open_result;
int opens;
int
fake_open(disk *)
{
	opens++;
	return open_result;
}
void
fake_strategy(bio *bp)
{
	// The piece is kept and not completed, so a test can examine all that the driver was given and
	// then finish the pieces itself with biodone().
	pieces.push_back(bp);
}

class DiskClass : public GeomTest {
protected:
	disk *dp = nullptr;
	g_consumer *cp = nullptr;

	void SetUp() override
	{
		GeomTest::SetUp();
		load(&user_class);
		load(&g_disk_class);
		pieces.clear();
		open_result = 0;
		opens = 0;
		dlog = {};
		dp = disk_alloc();
		dp->d_name = "ad";
		dp->d_unit = 4;
		dp->d_sectorsize = 512;
		dp->d_mediasize = 1 << 20;
		dp->d_maxsize = 65536;
		dp->d_open = fake_open;
		dp->d_strategy = fake_strategy;
		// The fields are set before the disk is handed over. The provider appears when run()
		// handles the create event, and its name is made of d_name and d_unit, here "ad4".
		disk_create(dp, DISK_VERSION);
		run();
		g_provider *pp = g_provider_by_name("ad4");
		ASSERT_NE(pp, nullptr);
		g_topology_lock();
		cp = g_new_consumer(g_new_geomf(&user_class, "u"));
		ASSERT_EQ(g_attach(cp, pp), 0);
		g_topology_unlock();
	}
	void TearDown() override
	{
		g_topology_lock();
		// The consumer's access is closed before disk_destroy() takes away the disk under it.
		g_wither_geom_close(cp->geom, ENXIO);
		g_topology_unlock();
		disk_destroy(dp);
		GeomTest::TearDown();
	}
};

} // namespace

TEST_F(DiskClass, LargeReadReachesTheDriverInMaxsizePieces)
{
	g_topology_lock();
	ASSERT_EQ(g_access(cp, 1, 0, 0), 0);
	g_topology_unlock();
	static char buf[256 * 1024];
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_READ;
	bp->bio_offset = 65536;
	bp->bio_length = sizeof buf;
	bp->bio_data = buf;
	bp->bio_done = record_done;
	g_io_request(bp, cp);
	run();
	// 262144 bytes at 65536 a piece make four. Piece 2, for example, starts at offset 196608,
	// which is block 384 of 512 bytes, and its data at buf + 131072.
	ASSERT_EQ(pieces.size(), 4u);
	for (size_t i = 0; i < pieces.size(); i++) {
		EXPECT_EQ(pieces[i]->bio_offset, kernel::off_t(65536 * (i + 1)));
		EXPECT_EQ(pieces[i]->bio_pblkno, kernel::daddr_t(128 * (i + 1)));
		EXPECT_EQ(pieces[i]->bio_bcount, 65536);
		EXPECT_EQ(pieces[i]->bio_data, buf + 65536 * i);
		EXPECT_EQ(pieces[i]->bio_disk, dp);
	}
	// The pieces are finished one at a time, with the queues run after each. The issuer must still
	// be called just once, with the lengths of all four added up.
	for (bio *piece : pieces) {
		piece->bio_resid = 0;
		biodone(piece);
		run();
	}
	EXPECT_EQ(dlog.calls, 1);
	EXPECT_EQ(dlog.error, 0);
	EXPECT_EQ(dlog.completed, kernel::off_t(sizeof buf));
	g_destroy_bio(bp);
	g_topology_lock();
	ASSERT_EQ(g_access(cp, -1, 0, 0), 0);
	g_topology_unlock();
}

TEST_F(DiskClass, DriverOpenErrorIsReturnedAndRetried)
{
	// 7 is an arbitrary driver error that has to come back unchanged. The failed open leaves the
	// read count at 0, so the next access is again a first open and calls the driver a second
	// time.
	open_result = 7;
	g_topology_lock();
	EXPECT_EQ(g_access(cp, 1, 0, 0), 7);
	EXPECT_EQ(cp->acr, 0);
	open_result = 0;
	EXPECT_EQ(g_access(cp, 1, 0, 0), 0);
	EXPECT_EQ(opens, 2);
	EXPECT_TRUE(dp->d_flags & DISKFLAG_OPEN);
	EXPECT_EQ(g_access(cp, -1, 0, 0), 0);
	EXPECT_FALSE(dp->d_flags & DISKFLAG_OPEN);
	g_topology_unlock();
}

TEST_F(DiskClass, DeleteWithoutTrimSucceedsWithoutTheDriver)
{
	g_topology_lock();
	// A delete needs a write count; a consumer open for reading would be refused with EPERM before
	// the disk class saw the request.
	ASSERT_EQ(g_access(cp, 0, 1, 0), 0);
	g_topology_unlock();
	bio *bp = g_alloc_bio();
	bp->bio_cmd = BIO_DELETE;
	bp->bio_length = 4096;
	bp->bio_done = record_done;
	g_io_request(bp, cp);
	run();
	EXPECT_TRUE(pieces.empty());
	EXPECT_EQ(dlog.error, 0);
	g_destroy_bio(bp);
	g_topology_lock();
	ASSERT_EQ(g_access(cp, 0, -1, 0), 0);
	g_topology_unlock();
}

// A driver may let a disk go before its create event ran, from its
// detach without the topology lock or from its close under it: the
// create is cancelled under the lock, no provider appears and the
// destroy event frees the disk.
TEST_F(DiskClass, DiskDestroyedBeforeItsCreateRanLeavesNoProvider)
{
	for (bool locked : {false, true}) {
		SCOPED_TRACE(locked ? "caller holds the topology lock" : "caller without the lock");
		disk *other = disk_alloc();
		other->d_name = "da";
		other->d_unit = 2;
		other->d_sectorsize = 512;
		other->d_mediasize = 1 << 20;
		// There is no run() between create and destroy, so the create event is still waiting when
		// the disk is let go.
		disk_create(other, DISK_VERSION);
		if (locked)
			g_topology_lock();
		// A panic is caught here so that the lock is released and the second round still runs;
		// otherwise the exception would leave the topology lock held.
		try {
			disk_destroy(other);
		} catch (const host_panic &p) {
			ADD_FAILURE() << "panic: " << p.message;
		}
		if (locked)
			g_topology_unlock();
		EXPECT_FALSE(g_topology_locked());
		run();
		EXPECT_EQ(g_provider_by_name("da2"), nullptr);
	}
}

TEST_F(DiskClass, WrongVersionIsIgnoredWithWarnings)
{
	disk *other = disk_alloc();
	other->d_name = "da";
	other->d_unit = 1;
	host_console_clear();
	disk_create(other, 0x1234);
	run();
	EXPECT_STREQ(host_console_text(),
	    "WARNING: Attempt to add disk da1  using incompatible ABI version of disk(9)\n"
	    "WARNING: Ignoring disk da1\n");
	EXPECT_EQ(g_provider_by_name("da1"), nullptr);
	// The ignored disk was never taken over, so it is freed directly and not through
	// disk_destroy().
	free(other, M_GEOM);
}
