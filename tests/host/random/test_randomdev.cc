// The random device through its adaptor: the harvest queues' limits, how
// written data is offered, and the device entries' blocking, polling and
// reseed rules, with the software generator and with a generator that
// neither blocks nor polls.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../sched/sched_fixture.h"
#include "dev/random/randomdev.h"
#include "dev/random/yarrow.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/file.h"
#include "sys/filio.h"
#include "sys/poll.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/uio.h"

namespace kernel {
namespace {

class RandomDevTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		random_yarrow_init_alg();
		// The generator calls this hook when it reseeds. It is what sets the seeded flag and lets
		// waiting readers go on.
		random_yarrow_reseeded = random_yarrow_unblock;
		random_harvest_queues_init();
		random_systat = random_yarrow;
	}
	void TearDown() override
	{
		// The harvester is detached first, so nothing can still add events when the queues are
		// freed below.
		random_yarrow_deinit_harvester();
		random_yarrow_reseeded = nullptr;
		random_harvest_queues_free();
		random_yarrow_deinit_alg();
		random_systat = {};
		SchedTest::TearDown();
	}

	// A device read of len bytes into buf (flags as the descriptor's).
	static int dev_read(std::vector<uint8_t> &buf, int flags)
	{
		iovec iov = {buf.data(), buf.size()};
		uio u = kernel_uio(&iov, 0, UIO_READ, &thread0);
		int error = random_cdevsw.d_read(nullptr, &u, flags);
		EXPECT_TRUE(error != 0 || u.uio_resid == 0) << "a successful read fills the request";
		return error;
	}
	static int dev_write(const void *data, int len)
	{
		iovec iov = {const_cast<void *>(data), size_t(len)};
		uio u = kernel_uio(&iov, 0, UIO_WRITE, &thread0);
		return random_cdevsw.d_write(nullptr, &u, 0);
	}
	static int poll_read() { return random_cdevsw.d_poll(nullptr, POLLIN, &thread0); }
	static int nonzero(const std::vector<uint8_t> &b)
	{
		int n = 0;
		for (uint8_t c : b)
			n += c != 0;
		return n;
	}
};

TEST_F(RandomDevTest, AFullHarvestQueueDropsUntilTheThreadDrainsIt)
{
	const uint32_t sample = 0x5eed;
	// Offers 40 samples more than a queue holds; the surplus is dropped without an error.
	for (int i = 0; i < RANDOM_FIFO_MAX + 40; i++)
		random_harvest_internal(uint64_t(i), &sample, sizeof(sample), 1, 0, 1);
	EXPECT_EQ(random_harvest_queued(1), RANDOM_FIFO_MAX);
	EXPECT_EQ(random_harvest_queued(4), 0) << "each source has its own queue";
	// All sources draw on one stock of 1024 free events, so a full queue reduces it by its own
	// length.
	EXPECT_EQ(random_harvest_free_count(), 1024 - RANDOM_FIFO_MAX);
	random_harvest_internal(0, &sample, sizeof(sample), 2, 0, 4);
	random_harvest_internal(0, &sample, sizeof(sample), 2, 0, ENTROPYSOURCE);
	random_harvest_internal(0, &sample, sizeof(sample), 2, 0, -1);
	EXPECT_EQ(random_harvest_queued(4), 1) << "sources outside the six are ignored";

	// One pass empties every queue and returns the number of events: the full queue plus the
	// single one from source 4.
	EXPECT_EQ(random_kthread_pass(), RANDOM_FIFO_MAX + 1);
	EXPECT_EQ(random_harvest_queued(1), 0);
	EXPECT_EQ(random_harvest_free_count(), 1024) << "events go back to the empty queue";
	random_harvest_internal(7, &sample, sizeof(sample), 1, 0, 1);
	EXPECT_EQ(random_harvest_queued(1), 1) << "the drained queue takes events again";
	// Each sample was credited with 1 bit, so the sum over both pools equals the events processed.
	// The sample queued just above has not been processed and does not count.
	EXPECT_EQ(random_state.pool[FAST].source[1].bits + random_state.pool[SLOW].source[1].bits,
	    uint32_t(RANDOM_FIFO_MAX)) << "every kept event reached the generator";
}

TEST_F(RandomDevTest, WrittenDataIsOfferedSixteenBytesAtATimeWithNoEntropy)
{
	uint8_t data[40];
	for (int i = 0; i < 40; i++)
		data[i] = uint8_t(i + 1);
	ASSERT_EQ(dev_write(data, 40), 0);
	ASSERT_EQ(random_harvest_queued(0), 3);
	// 40 bytes split into 16, 16 and 8, one event each.
	const int sizes[] = {16, 16, 8};
	for (int i = 0; i < 3; i++) {
		const harvest *h = random_harvest_peek(0, i);
		ASSERT_NE(h, nullptr);
		EXPECT_EQ(h->size, sizes[i]);
		EXPECT_EQ(h->bits, 0);
		EXPECT_EQ(h->frac, 0);
		EXPECT_EQ(h->source, 0);
		EXPECT_EQ(h->entropy[0], data[16 * i]);
		EXPECT_EQ(memcmp(h->entropy, data + 16 * i, size_t(sizes[i])), 0);
	}
	EXPECT_EQ(random_harvest_peek(0, 2)->entropy[8], 0) << "a short tail is not padded from the rest";
}

TEST_F(RandomDevTest, ReadsWaitForTheFirstReseedWhateverTheSeededFlagSays)
{
	std::vector<uint8_t> buf(5000);
	// IO_NDELAY turns what would be a sleep into EWOULDBLOCK, so the test cannot hang.
	EXPECT_EQ(dev_read(buf, IO_NDELAY), EWOULDBLOCK);
	EXPECT_EQ(poll_read(), 0);
	random_systat.seeded = 1;	// as a write of kern.random.sys.seeded would
	EXPECT_EQ(dev_read(buf, IO_NDELAY), EWOULDBLOCK) << "the unkeyed generator is not read";
	// The refused read left the buffer as it was.
	EXPECT_EQ(nonzero(buf), 0);
	uint8_t k[16] = {}, k2[16] = {};
	EXPECT_EQ(read_random(k, 16), 16) << "nothing harvested: the pre-seed generator still answers";
	EXPECT_EQ(read_random(k2, 16), 16);
	EXPECT_NE(memcmp(k, k2, 16), 0);

	// A privileged writer's close reseeds; then reads and polls succeed.
	random_systat.seeded = 0;
	EXPECT_EQ(random_cdevsw.d_close(nullptr, FWRITE, 0, &thread0), 0);
	EXPECT_EQ(random_systat.seeded, 1);
	EXPECT_EQ(dev_read(buf, IO_NDELAY), 0);
	// About one random byte in 256 is zero, roughly 20 in 5000, so the bound of 4900 leaves ample
	// room.
	EXPECT_GT(nonzero(buf), 4900);
	EXPECT_EQ(poll_read(), POLLIN);

	// Clearing the flag makes readers wait again, until the next reseed.
	random_systat.seeded = 0;
	EXPECT_EQ(dev_read(buf, IO_NDELAY), EWOULDBLOCK);
	EXPECT_EQ(poll_read(), 0);
	// Reseeding directly, without a close, sets the flag through the same hook.
	random_yarrow_reseed();
	EXPECT_EQ(random_systat.seeded, 1);
	EXPECT_EQ(poll_read(), POLLIN);
	// Without IO_NDELAY this read could sleep; it returns at once because the flag is set.
	EXPECT_EQ(dev_read(buf, 0), 0);
}

// The first row meets all three conditions, and each later row breaks one: no write access, an
// ordinary user, or a raised securelevel. The close itself returns 0 in all of them, so only the
// seeded flag shows the difference.
TEST_F(RandomDevTest, OnlyAPrivilegedWriterAtLevelZeroForcesAReseed)
{
	struct {
		int flags;
		bool user;
		int level;
		bool reseeds;
	} cases[] = {
		{FREAD | FWRITE, false, 0, true},
		{FREAD, false, 0, false},
		{FWRITE, true, 0, false},
		{FWRITE, false, 1, false},
	};
	for (auto &c : cases) {
		random_systat.seeded = 0;
		ucred *saved = thread0.td_ucred;
		ucred *user = crget();
		user->cr_uid = user->cr_ruid = 1001;
		if (c.user)
			thread0.td_ucred = user;
		int saved_level = securelevel;
		securelevel = c.level;
		EXPECT_EQ(random_cdevsw.d_close(nullptr, c.flags, 0, &thread0), 0);
		securelevel = saved_level;
		// The level and the credential are put back before any check, and before the temporary
		// credential is freed.
		thread0.td_ucred = saved;
		crfree(user);
		EXPECT_EQ(random_systat.seeded, c.reseeds ? 1 : 0)
		    << c.flags << " " << c.user << " " << c.level;
	}
}

TEST_F(RandomDevTest, KernelReadsUseTheGeneratorOnlyOnceItIsKeyed)
{
	// Installs two global pointers, one for harvesting and one for kernel reads. Removing them
	// leaves the phony reader in place, so kernel reads still have a function to call, while
	// harvesting becomes null and samples are ignored.
	random_yarrow_init_harvester(random_harvest_internal, random_systat.read);
	EXPECT_EQ(read_func, random_systat.read);
	random_yarrow_deinit_harvester();
	EXPECT_EQ(read_func, read_random_phony);
	EXPECT_EQ(reap_func, nullptr);
	const uint32_t sample = 1;
	random_harvest(&sample, sizeof(sample), 1, 0, 1);
	EXPECT_EQ(random_harvest_queued(1), 0) << "no harvester, nothing queued";
	// Harvesting can run while reads still use the phony generator, as is the case before the
	// first key.
	random_yarrow_init_harvester(random_harvest_internal, read_random_phony);
	random_harvest(&sample, sizeof(sample), 1, 0, 1);
	EXPECT_EQ(random_harvest_queued(1), 1);
}

int fake_reads;
// Claims to deliver the full count and fills it with 0x77, so the test can see that the last byte
// was reached.
int
fake_read(void *buf, int count)
{
	fake_reads++;
	memset(buf, 0x77, size_t(count));
	return count;
}

TEST_F(RandomDevTest, AGeneratorWithoutBlockOrPollIsAlwaysReady)
{
	// Clearing the structure first leaves the block and poll entries null; only the entries set
	// below exist.
	random_systat = {};
	random_systat.ident = "fake";
	random_systat.read = fake_read;
	random_systat.write = random_null_func;
	random_systat.reseed = random_null_func;
	random_systat.seeded = 0;	// even cleared
	fake_reads = 0;
	std::vector<uint8_t> buf(10000);
	EXPECT_EQ(dev_read(buf, IO_NDELAY), 0);
	// 10000 bytes are taken as 4096, 4096 and 1808, hence three calls.
	EXPECT_EQ(fake_reads, 3) << "4096 bytes at a time";
	EXPECT_EQ(buf[9999], 0x77);
	EXPECT_EQ(poll_read(), POLLIN);
	uint8_t data[8] = {};
	EXPECT_EQ(dev_write(data, 8), 0);
	EXPECT_EQ(random_harvest_queued(0), 0) << "its write takes nothing";
	int arg = 1;
	EXPECT_EQ(random_cdevsw.d_ioctl(nullptr, FIONBIO, reinterpret_cast<caddr_t>(&arg), 0,
	    &thread0), 0);
	EXPECT_EQ(random_cdevsw.d_ioctl(nullptr, FIOASYNC, reinterpret_cast<caddr_t>(&arg), 0,
	    &thread0), 0);
	EXPECT_EQ(random_cdevsw.d_ioctl(nullptr, 0x4004667f, reinterpret_cast<caddr_t>(&arg), 0,
	    &thread0), -3) << "not the driver's: the device layer answers";
}

} // namespace
} // namespace kernel
