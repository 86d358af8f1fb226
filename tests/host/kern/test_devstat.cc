// Device statistics (pages, list order, accounting, the sysctl export) and
// the sorted bio queue.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sysctl_fixture.h"
#include "sys/bio.h"
#include "sys/devicestat.h"
#include "sys/disk.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

using namespace kernel;

namespace {

// Checks the order of the sorted bio queue, the text of disk error messages and the bookkeeping of
// device statistics. The queue tests link local bios by offset and read the order back with
// offsets, which walks the queue without removing anything. The statistics tests create records in
// the kernel's one device list and read them directly or through the kern.devstat.all sysctl,
// which the fixture registers. Since that list is shared, each of these tests removes the records
// it made.
std::vector<int64_t>
offsets(bio_queue_head *q)
{
	std::vector<int64_t> v;
	for (bio *b = q->queue.first(); b; b = q->queue.next(b))
		v.push_back(b->bio_offset);
	return v;
}

} // namespace

TEST(Bioq, DisksortServesOneSweepThenTheNext)
{
	struct Case {
		const char *what;
		std::vector<int64_t> arrivals;
		int take_first;	// bios served before the last arrival
		std::vector<int64_t> want;
	} cases[] = {
		{"ascending", {10, 30, 20}, 0, {10, 20, 30}},
		{"equal offsets keep arrival order", {10, 20, 20}, 0, {10, 20, 20}},
		// After serving 10 the last offset is 10: a request below it is
		// placed by a scan from the head, one above from the insert point.
		{"below the last offset", {10, 40, 50, 5}, 1, {5, 40, 50}},
		{"ahead of the head", {10, 40, 50, 45}, 1, {40, 45, 50}},
	};
	for (auto &c : cases) {
		bio_queue_head q;
		bioq_init(&q);
		// Sized once and never grown: the queue holds pointers to the elements, which a
		// reallocation would leave dangling.
		std::vector<bio> bios(c.arrivals.size());
		size_t n = c.arrivals.size();
		// Queues all but the last arrival, which is added only after take_first bios have been
		// served and the queue's last offset has moved.
		for (size_t i = 0; i + 1 < n; i++) {
			bios[i] = {};
			bios[i].bio_offset = c.arrivals[i];
			bioq_disksort(&q, &bios[i]);
		}
		for (int i = 0; i < c.take_first; i++)
			ASSERT_NE(bioq_takefirst(&q), nullptr);
		bios[n - 1] = {};
		bios[n - 1].bio_offset = c.arrivals[n - 1];
		bioq_disksort(&q, &bios[n - 1]);
		EXPECT_EQ(offsets(&q), c.want) << c.what;
		// Equal offsets look the same in the list, so the address shows that the later arrival
		// stands last.
		if (std::string(c.what) == "equal offsets keep arrival order")
			EXPECT_EQ(q.queue.last(), &bios[2]);
	}
}

TEST(Bioq, RequestsBelowTheInsertPointGoBeforeIt)
{
	bio_queue_head q;
	bioq_init(&q);
	bio b10 = {}, b40 = {}, b50 = {}, b30 = {}, b35 = {}, b20 = {};
	b10.bio_offset = 10; b40.bio_offset = 40; b50.bio_offset = 50;
	b30.bio_offset = 30; b35.bio_offset = 35; b20.bio_offset = 20;
	for (bio *b : {&b10, &b40, &b50})
		bioq_disksort(&q, b);
	EXPECT_EQ(bioq_takefirst(&q), &b10);	// insert point 40, last offset 10
	EXPECT_EQ(q.insert_point, &b40);
	EXPECT_EQ(q.last_offset, 10);
	// Goes to the front while 40 stays the insert point. So 35, which lies between the last offset
	// 10 and 40, is placed directly before 40 and not sorted against 30.
	bioq_insert_head(&q, &b30);
	bioq_disksort(&q, &b35);	// before the insert point, and becomes it
	EXPECT_EQ(q.insert_point, &b35);
	// 20 is above the last offset 10 and below the insert point 35, so it lands directly before
	// 35, behind the 30 at the head.
	bioq_disksort(&q, &b20);
	EXPECT_EQ(offsets(&q), (std::vector<int64_t>{30, 20, 35, 40, 50}));
}

TEST(Bioq, RemovingTheLastBioLeavesNoInsertPoint)
{
	bio_queue_head q;
	bioq_init(&q);
	bio b = {};
	b.bio_offset = 7;
	bioq_insert_tail(&q, &b);
	EXPECT_EQ(q.insert_point, &b);
	EXPECT_EQ(bioq_takefirst(&q), &b);
	// The insert point must not keep naming a bio that has left the queue.
	EXPECT_EQ(q.insert_point, nullptr);
	EXPECT_EQ(bioq_takefirst(&q), nullptr);
}

TEST(Bioq, FlushCompletesEveryBioWithTheError)
{
	bio_queue_head q;
	bioq_init(&q);
	bio bios[3] = {};
	for (auto &b : bios)
		bioq_insert_tail(&q, &b);
	// Static because bio_done is a plain function pointer, so its lambda cannot capture a local.
	static int done;
	done = 0;
	for (auto &b : bios)
		b.bio_done = [](bio *) { done++; };
	bioq_flush(&q, nullptr, EIO);
	EXPECT_EQ(done, 3);
	for (auto &b : bios) {
		EXPECT_EQ(b.bio_error, EIO);
		EXPECT_TRUE(b.bio_flags & BIO_ERROR);
	}
	EXPECT_EQ(bioq_first(&q), nullptr);
}

TEST(DiskErr, Messages)
{
	host_kernel_init();
	cninit();
	disk dk = {};
	dk.d_name = "ad";
	dk.d_unit = 1;
	// Blocks are 512 bytes, so 4096 bytes from block 100 are 100-107, and done = 2 puts the error
	// at 102. With done = -1 no single block is named, only the range. A one-block request prints
	// no range, and an unknown command appears in hex.
	struct { uint8_t cmd; long count; int done; int nl; const char *text; } cases[] = {
		{BIO_READ, 512, 0, 1, "ad1: hard error cmd=read fsbn 100\n"},
		{BIO_WRITE, 4096, 2, 0, "ad1: hard error cmd=write fsbn 102 of 100-107"},
		{BIO_DELETE, 1024, -1, 1, "ad1: hard error cmd=delete 100-101\n"},
		{0x20, 512, 0, 0, "ad1: hard error cmd=20 fsbn 100"},
	};
	for (auto &c : cases) {
		bio b = {};
		b.bio_disk = &dk;
		b.bio_cmd = c.cmd;
		b.bio_bcount = c.count;
		b.bio_pblkno = 100;
		host_console_clear();
		disk_err(&b, "hard error", c.done, c.nl);
		EXPECT_STREQ(host_console_text(), c.text);
	}
	// Without a disk the message falls back to a placeholder name.
	bio b = {};
	b.bio_bcount = 512;
	host_console_clear();
	disk_err(&b, "x", 0, 0);
	EXPECT_STREQ(host_console_text(), "disk??: x cmd=0 fsbn 0");
}

namespace {

class DevstatTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		register_static_sysctls_once();
	}
	static std::vector<std::string> listed()
	{
		// The first call has no buffer and only learns the size; the second fetches the data.
		size_t len = 0;
		EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.devstat.all", nullptr, nullptr,
		    nullptr, 0, &len, 0), 0);
		std::vector<uint8_t> buf(len);
		size_t size = len;
		EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.devstat.all", buf.data(), &size,
		    nullptr, 0, &len, 0), 0);
		std::vector<std::string> names;
		// The export starts with the generation, a long, and the records follow back to back. The
		// bound keeps a partial record from being read.
		for (size_t off = sizeof(long); off + sizeof(devstat) <= len; off += sizeof(devstat)) {
			auto *ds = reinterpret_cast<devstat *>(&buf[off]);
			names.push_back(std::string(ds->device_name) + std::to_string(ds->unit_number));
		}
		return names;
	}
};

} // namespace

TEST_F(DevstatTest, ListOrderPagesAndExport)
{
	// No devices yet: only the generation.
	size_t len = 0;
	EXPECT_EQ(kernel_sysctlbyname(&thread0, "kern.devstat.all", nullptr, nullptr, nullptr,
	    0, &len, 0), 0);
	EXPECT_EQ(len, sizeof(long));

	devstat *a = devstat_new_entry("da", 0, 512, 0, 0, 10);
	devstat *b = devstat_new_entry("cd", 0, 2048, 0, 0, 20);
	devstat *c = devstat_new_entry("da", 1, 512, 0, 0, 10);
	// The last argument orders the list: 20 comes before 10, and equal values keep their order of
	// creation.
	EXPECT_EQ(listed(), (std::vector<std::string>{"cd0", "da0", "da1"}));
	EXPECT_EQ(devstat_num_devs, 3);
	EXPECT_EQ(b->device_number, a->device_number + 1);
	long gen = devstat_generation;

	// 17 records per page: the 18th starts a new page; a freed slot is
	// reused.
	std::vector<devstat *> more;
	for (int i = 0; i < 15; i++)
		more.push_back(devstat_new_entry("md", i, 512, 0, 0, 0));
	// a, b and c take slots 0..2, so more[13] is the 17th record, in slot 16. more[14] is the 18th
	// and must lie outside that page.
	EXPECT_EQ(more[13], a + 16);	// the first page's last slot
	EXPECT_TRUE(more[14] < a || more[14] >= a + 17);
	devstat *freed = more[5];
	devstat_remove_entry(freed);
	EXPECT_EQ(freed->allocated, 0);
	devstat *reused = devstat_new_entry("md", 99, 512, 0, 0, 0);
	EXPECT_EQ(reused, freed);
	EXPECT_GT(devstat_generation, gen);

	// freed and reused are the same address, so the slot is skipped here and removed once, through
	// reused, in the next loop.
	for (devstat *d : more)
		if (d != freed)
			devstat_remove_entry(d);
	for (devstat *d : {a, b, c, reused})
		devstat_remove_entry(d);
	devstat_remove_entry(nullptr);
	EXPECT_EQ(devstat_num_devs, 0);
}

TEST_F(DevstatTest, TransactionsAccountBytesOperationsAndTimes)
{
	devstat *ds = devstat_new_entry("ad", 0, 512, 0, 0, 1);
	// A frac of 1 << 63 is half a second, so t1 is 7.5 s and the transaction from t0 lasts 2.5 s.
	struct bintime t0 = {5, 0}, t1 = {7, uint64_t(1) << 63};
	devstat_start_transaction(ds, &t0);
	EXPECT_EQ(ds->busy_from.sec, 5);
	devstat_start_transaction(ds, &t1);	// already busy: busy_from stays
	EXPECT_EQ(ds->busy_from.sec, 5);
	// The device has been busy since t0, so the busy time grows by the same 2.5 s although a
	// second transaction is still open.
	devstat_end_transaction(ds, 4096, DEVSTAT_TAG_SIMPLE, DEVSTAT_WRITE, &t1, &t0);
	EXPECT_EQ(ds->bytes[DEVSTAT_WRITE], 4096u);
	EXPECT_EQ(ds->operations[DEVSTAT_WRITE], 1u);
	EXPECT_EQ(ds->tag_types[DEVSTAT_TAG_SIMPLE], 1u);
	EXPECT_EQ(ds->duration[DEVSTAT_WRITE].sec, 2);
	EXPECT_EQ(ds->duration[DEVSTAT_WRITE].frac, uint64_t(1) << 63);
	EXPECT_EQ(ds->busy_time.sec, 2);
	EXPECT_EQ(ds->start_count, 2u);
	EXPECT_EQ(ds->end_count, 1u);
	// The two numbers differ only while a record is being updated, which lets a reader notice a
	// torn copy.
	EXPECT_EQ(ds->sequence0, ds->sequence1);
	// Untagged ends count no tag.
	devstat_end_transaction(ds, 0, DEVSTAT_TAG_NONE, DEVSTAT_NO_DATA, &t1, nullptr);
	EXPECT_EQ(ds->tag_types[0] + ds->tag_types[1] + ds->tag_types[2], 1u);

	// The bio form: bytes are count minus residual, the kind from the
	// command.
	struct { uint8_t cmd; int kind; } kinds[] = {
		{BIO_READ, DEVSTAT_READ}, {BIO_WRITE, DEVSTAT_WRITE},
		{BIO_DELETE, DEVSTAT_FREE}, {BIO_GETATTR, DEVSTAT_NO_DATA},
	};
	for (auto &k : kinds) {
		// Compared as a difference because the write counter already holds 4096 bytes from above.
		uint64_t before = ds->bytes[k.kind];
		bio b = {};
		b.bio_cmd = k.cmd;
		b.bio_bcount = 1024;
		b.bio_resid = 24;
		devstat_start_transaction_bio(ds, &b);
		devstat_end_transaction_bio(ds, &b);
		EXPECT_EQ(ds->bytes[k.kind], before + 1000) << int(k.cmd);
	}
	EXPECT_EQ(ds->start_count, ds->end_count + 0 - 0);
	devstat_start_transaction(nullptr, nullptr);	// ignored
	devstat_remove_entry(ds);
}
