// The shutdown sequence, panics, the crash-dump header and the dump
// device registration.

#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../sched/sched_fixture.h"
#include "sys/eventhandler.h"
#include "sys/kerneldump.h"
#include "sys/kthread.h"
#include "sys/mount.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

// Takes the machine down many times inside one process and checks what was recorded on the way.
// Handlers registered for the three shutdown events append to a shared list, and console output is
// captured as text. A halt ends in a thrown host_machine_stop, which run_down catches before
// handing back the console text. The code under test keeps its progress in globals, so the fixture
// resets them before each test and tests put back what else they change. Later tests cover the
// dump header's bytes, dump device registration, process suspension and dump listeners.
std::vector<std::string> stages;

// Records name and flags as one string, such as pre:8, so a single vector comparison checks order
// and howto together.
void
stage(const char *name, int howto)
{
	stages.push_back(std::string(name) + ":" + std::to_string(howto));
}

void pre_sync(void *, int howto) { stage("pre", howto); }
void post_sync(void *, int howto) { stage("post", howto); }
void final_stage(void *, int howto) { stage("final", howto); }

class ShutdownTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		// Handlers stay registered for the life of the process. Registering them again for each
		// test would record every stage several times.
		static bool registered;
		if (!registered) {
			if (!eventhandler_lists_initted)
				eventhandler_init(nullptr);
			// The halt's sync walks the (empty) mount list.
			vfs_mountinit(nullptr);
			EVENTHANDLER_REGISTER(shutdown_pre_sync, pre_sync,
			    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
			EVENTHANDLER_REGISTER(shutdown_post_sync, post_sync,
			    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
			EVENTHANDLER_REGISTER(shutdown_final, final_stage,
			    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
			registered = true;
		}
		stages.clear();
		host_console_clear();
		// These globals remember that the pre-sync handlers and the sync have run. Without the
		// reset, a later test would see boot skip both.
		shutdown_pre_sync_done = 0;
		waittime = -1;
		shutdown_howto = 0;
	}
	void TearDown() override
	{
		// Panics go back to being thrown right after the message, and the stored panic message is
		// dropped, so the next test's panic counts as a first one.
		host_panic_sequence(false);
		host_reset_panic();
		sync_on_panic = 0;
		SchedTest::TearDown();
	}
	// Runs boot() (or a panic) to the end of the final handlers: with no
	// reset handler registered the machine halts.
	template <class F>
	static std::string run_down(F f)
	{
		// Only a machine stop is caught. A panic raised without host_panic_sequence(true) throws
		// host_panic instead, which passes through and fails the test.
		try {
			f();
			ADD_FAILURE() << "returned";
		} catch (const host_machine_stop &s) {
			EXPECT_STREQ(s.how, "halt");
		}
		return host_console_text();
	}
};

} // namespace

TEST_F(ShutdownTest, UptimeUsesTheLargestUnitsNeeded)
{
	// 90061 = 86400 + 3600 + 60 + 1. Once a unit is printed, the smaller ones follow even when
	// they are zero, as 3600 shows.
	struct { long s; const char *text; } cases[] = {
		{90061, "Uptime: 1d1h1m1s\n"},
		{59, "Uptime: 59s\n"},
		{3600, "Uptime: 1h0m0s\n"},
		{86400, "Uptime: 1d0h0m0s\n"},
		{61, "Uptime: 1m1s\n"},
	};
	for (auto &c : cases) {
		host_console_clear();
		print_uptime(c.s);
		EXPECT_STREQ(host_console_text(), c.text) << c.s;
	}
}

TEST_F(ShutdownTest, BootRunsTheStagesOnceAndSyncsOnce)
{
	std::string out = run_down([] { boot(RB_HALT); });
	// RB_HALT is 8, and each handler receives the flags given to boot.
	EXPECT_EQ(stages, (std::vector<std::string>{"pre:8", "post:8", "final:8"}));
	EXPECT_EQ(rebooting, 1);
	EXPECT_NE(out.find("\nsyncing disks... All buffers synced.\nUptime: "), std::string::npos)
	    << out;
	// Entered again: the pre-sync handlers and the sync do not repeat.
	stages.clear();
	host_console_clear();
	// No reset happens between the two calls, so this boot sees the state left by the first.
	out = run_down([] { boot(0); });
	EXPECT_EQ(stages, (std::vector<std::string>{"post:0", "final:0"}));
	EXPECT_EQ(out.find("syncing"), std::string::npos) << out;
}

TEST_F(ShutdownTest, UptimeLineReadsTheUptimeClockNotTheTickCount)
{
	int saved_ticks = ticks;
	int32_t saved_uptime = time_uptime;
	// Negative on purpose: an uptime worked out from ticks could not give the expected line.
	ticks = INT32_MIN + 5;	// wrapped after about 24.8 days at hz 1000
	time_uptime = 90061;
	std::string out = run_down([] { boot(RB_HALT | RB_NOSYNC); });
	// Reached because run_down swallows the stop; the clocks must be restored before later tests
	// use them.
	ticks = saved_ticks;
	time_uptime = saved_uptime;
	EXPECT_NE(out.find("Uptime: 1d1h1m1s\n"), std::string::npos) << out;
}

TEST_F(ShutdownTest, NoSyncFlagAndShutdownHowtoAreHonoured)
{
	shutdown_howto = RB_POWEROFF;
	std::string out = run_down([] { boot(RB_NOSYNC); });
	EXPECT_EQ(out.find("syncing"), std::string::npos) << out;
	// The flags passed to boot and those in shutdown_howto are combined.
	EXPECT_EQ(stages.back(), "final:" + std::to_string(RB_NOSYNC | RB_POWEROFF));
}

TEST_F(ShutdownTest, DumpFlagWithoutADumpDeviceSaysSo)
{
	std::string out = run_down([] { boot(RB_DUMP | RB_NOSYNC); });
	EXPECT_NE(out.find("Cannot dump. No dump device defined.\n"), std::string::npos) << out;
	// With the halt flag no dump is tried.
	host_console_clear();
	out = run_down([] { boot(RB_DUMP | RB_HALT | RB_NOSYNC); });
	EXPECT_EQ(out.find("Cannot dump"), std::string::npos) << out;
}

TEST_F(ShutdownTest, PanicPrintsTheMessageATraceAndBootsWithoutSync)
{
	host_panic_sequence(true);
	std::string out = run_down([] { panic("disk %d on fire", 3); });
	EXPECT_STREQ(panicstr, "disk 3 on fire");
	// rfind with position 0 can match only at the start, so this requires the output to begin with
	// the message, directly followed by the first trace line.
	EXPECT_EQ(out.rfind("panic: disk 3 on fire\n#0 0x", 0), 0u) << out;
	EXPECT_EQ(stages.back(), "final:" + std::to_string(RB_DUMP | RB_NOSYNC));
	EXPECT_NE(thread0.td_flags & TDF_INPANIC, 0);
	// The panic leaves this flag on thread0, which is shared by later tests, so it is cleared here
	// under sched_lock.
	mtx_lock_spin(&sched_lock);
	thread0.td_flags &= ~TDF_INPANIC;
	mtx_unlock_spin(&sched_lock);
}

TEST_F(ShutdownTest, NestedPanicKeepsTheFirstMessageAndNeverSyncs)
{
	host_panic_sequence(true);
	sync_on_panic = 1;
	// A first panic with kern.sync_on_panic set leaves the no-sync flag off.
	(void)run_down([] { panic("first"); });
	// No RB_NOSYNC here, unlike a first panic with sync_on_panic clear.
	EXPECT_EQ(stages.back(), "final:" + std::to_string(RB_DUMP));
	host_console_clear();
	// thread0 is still marked as panicking and panicstr is still set, which makes this one nested.
	// The setting is still 1, yet RB_NOSYNC is added.
	std::string out = run_down([] { panic("second %s", "one"); });
	EXPECT_STREQ(panicstr, "first");
	EXPECT_EQ(out.rfind("panic: second one\n", 0), 0u) << out;
	EXPECT_EQ(out.find("#0 "), std::string::npos) << "no trace for a nested panic";
	EXPECT_EQ(stages.back(), "final:" + std::to_string(RB_DUMP | RB_NOSYNC));
	mtx_lock_spin(&sched_lock);
	thread0.td_flags &= ~TDF_INPANIC;
	mtx_unlock_spin(&sched_lock);
}

TEST_F(ShutdownTest, PanicStopsAfterTheMessageForOtherTests)
{
	// Without host_panic_sequence(true), panic prints its message and throws, so no trace and no
	// shutdown stages follow.
	try {
		panic("plain %s", "stop");
		ADD_FAILURE() << "returned";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "plain stop");
	}
	EXPECT_STREQ(host_console_text(), "panic: plain stop\n");
}

TEST_F(ShutdownTest, RebootSystemCallGoesDown)
{
	thread *td = &thread0;
	reboot_args args{RB_HALT | RB_NOSYNC};
	(void)run_down([&] { (void)reboot(td, &args); });
	EXPECT_EQ(stages.back(), "final:" + std::to_string(RB_HALT | RB_NOSYNC));
	// reboot took Giant before going down.
	EXPECT_TRUE(mtx_owned(&Giant));
	// The stop is thrown out of reboot, so nothing else releases Giant.
	mtx_unlock(&Giant);
}

// Crash-dump header.

namespace {

// Header numbers are stored most significant byte first, so they are put together byte by byte,
// whatever the host's byte order.
uint32_t
be32_at(const uint8_t *b, size_t off)
{
	return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 |
	    uint32_t(b[off + 2]) << 8 | b[off + 3];
}

uint64_t
be64_at(const uint8_t *b, size_t off)
{
	return uint64_t(be32_at(b, off)) << 32 | be32_at(b, off + 4);
}

// XORs the 128 words of the 512-byte header. The parity word is chosen so that the total is 0, and
// a total of 0 does not depend on the byte order used to load the words.
uint32_t
xor_of_words(const uint8_t *b)
{
	uint32_t x = 0;
	for (int i = 0; i < 512; i += 4)
		x ^= uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
		    uint32_t(b[i + 3]) << 24;
	return x;
}

// The field holds text padded with NULs up to its width.
void
expect_field(const uint8_t *b, size_t off, size_t width, const std::string &text)
{
	// Cut first, then pad: long text fills the field with no NUL, and short text must be followed
	// by NULs to the end.
	std::string want = text.substr(0, width);
	want.resize(width, '\0');
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(b) + off, width), want)
	    << "field at " << off;
}

} // namespace

TEST_F(ShutdownTest, DumpHeaderBytes)
{
	// hostname is a kernel global, so it is copied here and restored after the loop.
	char saved_host[sizeof(hostname)];
	std::memcpy(saved_host, hostname, sizeof(hostname));
	struct {
		const char *magic;
		int live;
		const char *host;
		const char *why;
	} cases[] = {
		{KDH_MAGIC_DUMP, 0, "rtr", "Tarvo Normal Shutdown"},
		{KDH_MAGIC_DUMP, 1, "rtr", "Tarvo Live Dump"},
		// Exactly the field's width: no terminating NUL.
		{KDH_MAGIC_SHUTDOWN, 0,
		 "0123456789012345678901234567890123456789012345678901234567890123",
		 "Tarvo Normal Shutdown"},
		// Longer than the field: cut.
		{"a magic text longer than twenty", 0,
		 "0123456789012345678901234567890123456789012345678901234567890123xyz",
		 "Tarvo Normal Shutdown"},
	};
	for (auto &c : cases) {
		std::memset(hostname, 0, sizeof(hostname));
		std::strncpy(hostname, c.host, sizeof(hostname) - 1);
		kerneldumpheader kdh;
		// Filled with junk so that the NUL padding checked below must come from mkdumpheader and
		// not from memory that was already zero.
		std::memset(&kdh, 0xa5, sizeof(kdh));
		mkdumpheader(&kdh, KERNELDUMP_I386_VERSION, 0x0102030405060708ull, 512,
		    c.magic, c.live);
		auto *b = reinterpret_cast<const uint8_t *>(&kdh);
		// The fields lie back to back: 20 bytes of magic, 12 of architecture, two 4-byte versions,
		// the 8-byte length at 40, the time at 48 and the block size at 56. The text fields
		// follow, and 316 + 192 = 508 leaves the last 4 bytes for the parity.
		expect_field(b, 0, 20, c.magic);
		expect_field(b, 20, 12, "i386");
		EXPECT_EQ(be32_at(b, 32), 1u);
		EXPECT_EQ(be32_at(b, 36), 2u);
		EXPECT_EQ(be64_at(b, 40), 0x0102030405060708ull);
		EXPECT_EQ(be32_at(b, 56), 512u);
		expect_field(b, 60, 64, c.host);
		expect_field(b, 124, 192, version);
		expect_field(b, 316, 192, c.why);
		// Checked with the local sum as well as kerneldump_parity, so a mistake shared by the
		// kernel's writer and checker would still show.
		EXPECT_EQ(xor_of_words(b), 0u);
		EXPECT_EQ(kerneldump_parity(&kdh), 0u);
	}
	std::memcpy(hostname, saved_host, sizeof(hostname));
}

TEST_F(ShutdownTest, DumpHeaderCarriesThePanicMessageAndSignExtendedTime)
{
	host_panic_sequence(true);
	(void)run_down([] { panic("header test"); });
	mtx_lock_spin(&sched_lock);
	thread0.td_flags &= ~TDF_INPANIC;
	mtx_unlock_spin(&sched_lock);
	kerneldumpheader kdh;
	// The live flag is set, but the stored panic message takes precedence over the live-dump text.
	mkdumpheader(&kdh, 2, 0, 512, KDH_MAGIC_DUMP, 1);
	auto *b = reinterpret_cast<const uint8_t *>(&kdh);
	expect_field(b, 316, 192, "header test");
	// Seconds fit in 32 bits and are not negative: the high word is 0.
	EXPECT_EQ(be32_at(b, 48), 0u);
	EXPECT_EQ(xor_of_words(b), 0u);
}

TEST_F(ShutdownTest, DumpDeviceRegistration)
{
	// Accepts every write and stores nothing, so the dumps below succeed without a device.
	auto write = [](void *, void *, vm_offset_t, int64_t, size_t) { return 0; };
	dumperinfo di = {write, nullptr, 512, 4096, 1 << 20};
	dumperinfo other = di;
	other.blocksize = 1024;
	EXPECT_EQ(pre_dump_checks(), 0);
	EXPECT_EQ(set_dumper(&di), 0);
	EXPECT_EQ(pre_dump_checks(), 1);
	// A second dumper is refused while one is set; passing null, as below, clears it.
	EXPECT_EQ(set_dumper(&other), EBUSY);
	EXPECT_EQ(dumper.blocksize, 512u);	// the first stays
	// The counter is global, so the test compares with its starting value and puts it back at the
	// end.
	int before = dumping;
	doadump(&dumper, 1);	// a live dump is not counted
	EXPECT_EQ(dumping, before);
	doadump(&dumper, 0);
	EXPECT_EQ(dumping, before + 1);
	EXPECT_EQ(dumptid, thread0.td_tid);
	EXPECT_EQ(set_dumper(nullptr), 0);
	EXPECT_EQ(pre_dump_checks(), 0);
	dumping = before;
}

TEST_F(ShutdownTest, ShutdownNiceWithoutInitRebootsAtOnceWithoutSync)
{
	std::string out = run_down([] { shutdown_nice(RB_HALT); });
	// The howto is stored as well as passed on, and the direct reboot adds RB_NOSYNC.
	EXPECT_EQ(shutdown_howto, int(RB_HALT));
	EXPECT_EQ(stages.back(), "final:" + std::to_string(RB_NOSYNC | RB_HALT));
	EXPECT_EQ(out.find("syncing"), std::string::npos) << out;
}

TEST_F(ShutdownTest, KernelProcessShutdownWaitsForTheSuspension)
{
	proc *sleeper, *checker;
	// This process sleeps without a timeout on an address nobody wakes and does not check for
	// suspension, so the request to stop must time out.
	ASSERT_EQ(kthread_create([](void *) {
		static int never;
		(void)tsleep(&never, PWAIT, "idle", 0);
	}, nullptr, &sleeper, 0, 0, "a_very_long_process_name"), 0);
	// This one wakes every tick and calls kthread_suspend_check, so it notices the request within
	// the limit.
	ASSERT_EQ(kthread_create([](void *) {
		for (;;) {
			kthread_suspend_check(curthread->td_proc);
			(void)tsleep(curthread->td_proc, PWAIT, "work", 1);
		}
	}, nullptr, &checker, 0, 0, "checker"), 0);
	int saved = kproc_shutdown_wait;
	// One second keeps the timeout case short.
	kproc_shutdown_wait = 1;
	host_console_clear();
	kproc_shutdown(sleeper, 0);
	kproc_shutdown(checker, 0);
	// The printed name is cut to 19 characters, which drops the _name ending.
	EXPECT_STREQ(host_console_text(),
	    "Waiting (max 1 seconds) for system process `a_very_long_process' to stop..."
	    "timed out\n"
	    "Waiting (max 1 seconds) for system process `checker' to stop...done\n");
	kproc_shutdown_wait = saved;
	// Resuming succeeds for both, including the process that never confirmed its suspension.
	EXPECT_EQ(kthread_resume(sleeper), 0);
	EXPECT_EQ(kthread_resume(checker), 0);
}

namespace dumplisten {

std::vector<std::pair<int, int>> heard;
void first(int starting, int reason) { heard.push_back({starting, reason}); }
// Adds 10 to its first value so that entries from the two listeners can be told apart in heard.
void second(int starting, int) { heard.push_back({starting + 10, 0}); }
// Each N gives a separate function, which provides distinct listeners that record nothing.
template <int N> void filler(int, int) {}

TEST(DumpListeners, SixteenSlotsToldInOrder)
{
	EXPECT_EQ(kernel::dump_listener_register(nullptr), EINVAL);
	EXPECT_EQ(kernel::dump_listener_register(first), 0);
	EXPECT_EQ(kernel::dump_listener_register(second), 0);
	kernel::dump_report(1, kernel::DUMP_FLAG_IFSTATE);
	// Listeners are called in registration order: first records {1, 1}, then second records {1 +
	// 10, 0}.
	EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{1, 1}, {11, 0}}));
	// Fourteen more fill the table; the seventeenth is refused.
	kernel::dump_listener_t more[] = {filler<0>, filler<1>, filler<2>, filler<3>, filler<4>,
	    filler<5>, filler<6>, filler<7>, filler<8>, filler<9>, filler<10>, filler<11>,
	    filler<12>, filler<13>};
	for (auto l : more)
		EXPECT_EQ(kernel::dump_listener_register(l), 0);
	// 2 + 14 = 16 slots are in use; the null registration above was refused and took none.
	EXPECT_EQ(kernel::dump_listener_register(filler<14>), ENOMEM);
	heard.clear();
	kernel::dump_report(0, 1);
	// The fillers were called too but left no entries. The refused registration did not disturb
	// the earlier ones.
	EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{0, 1}, {10, 0}}));
}

} // namespace dumplisten
