// The upcall device and the identity map over it: the test's thread is the
// daemon, a kernel thread the caller; the device's rules about opening,
// fetching, replying, closing and waiting, and the map's cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../mbuf/mbuf_fixture.h"
#include "machine/host_sched.h"
#include "nfs4client/nfs4_idmap.h"
#include "nfs4client/nfs4dev.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/synch.h"

using namespace kernel;

namespace {

// What the caller thread asks and gets.
struct caller {
	// RAW skips the identity map and calls the device directly with a four-byte payload, so a test
	// can choose its own reply length.
	enum kind { UID_TO_NAME, NAME_TO_GID, RAW } what = UID_TO_NAME;
	uint32_t id = 0;
	std::string name;
	// For RAW, rawlen is the reply room offered to the device, and got_id then holds the length
	// that came back, not an id. The error starts at -1 so that a thread that never ran is not
	// taken for a success.
	size_t rawlen = 0;
	int error = -1;
	std::string got_name;
	uint32_t got_id = 0;
	bool done = false;
};

// Runs on the kernel thread and makes the one call that the test's thread has to answer. The
// struct lives on the test's stack, so a test has to get through finish() before it goes out of
// scope.
void
caller_body(void *arg)
{
	auto *c = static_cast<caller *>(arg);
	switch (c->what) {
	case caller::UID_TO_NAME: {
		idmap_name n;
		c->error = idmap_uid_to_name(c->id, &n);
		if (c->error == 0)
			c->got_name.assign(n.bytes, size_t(n.len));
		break;
	}
	case caller::NAME_TO_GID:
		c->error = idmap_name_to_gid(c->name.data(), int(c->name.size()), &c->got_id);
		break;
	case caller::RAW: {
		uint8_t data[4] = { 1, 2, 3, 4 };
		uint8_t rep[NFS4DEV_MAXREPLY];
		// The length works both ways: the buffer's room going in, the reply's length coming out.
		size_t len = c->rawlen;
		c->error = nfs4dev_call(NFS4DEV_TYPE_IDMAP, data, sizeof data, rep, &len);
		c->got_id = uint32_t(len);
		break;
	}
	}
	// Has to come before kthread_exit(), which does not return; finish() polls this flag.
	c->done = true;
	kthread_exit(0);
}

struct Nfs4DevTest : MbufTest {
	thread *td = &thread0;

	void SetUp() override
	{
		host_kernel_init();
		MbufTest::SetUp();
		// The random generator is seeded once per process, while the device and the map are set up
		// afresh for each test, so no cached answer passes from one test to the next.
		static bool once;
		if (!once) {
			arc4_init(nullptr);
			once = true;
		}
		nfs4dev_init();
		idmap_init();
	}
	// A test may have closed the device itself or never opened it, so the result of the close is
	// dropped.
	void TearDown() override
	{
		(void)nfs4dev_close(nfs4device, 0, 0, td);
		nfs4dev_uninit();
		idmap_uninit();
		MbufTest::TearDown();
	}
	// Returns once the new thread has gone to sleep in its call, so the upcall can be fetched
	// straight away. With two callers, the order of the start() calls is the order in which their
	// upcalls are fetched.
	void start(caller *c)
	{
		proc *p;
		ASSERT_EQ(kthread_create(caller_body, c, &p, 0, 0, "nfs4caller"), 0);
		host_run_threads();	// it queues its upcall and sleeps
	}
	// Takes the oldest queued upcall into m and leaves it waiting for its reply; EAGAIN when none
	// is queued.
	int fetch(nfs4dev_msg *m)
	{
		return nfs4dev_ioctl(nfs4device, NFS4DEVIOCGET, reinterpret_cast<caddr_t>(m), 0, td);
	}
	// The reply has to carry the version, type and transaction number of a fetched upcall, which
	// is why the tests edit the fetched message and send that back.
	int put(nfs4dev_msg *m)
	{
		return nfs4dev_ioctl(nfs4device, NFS4DEVIOCPUT, reinterpret_cast<caddr_t>(m), 0, td);
	}
	// POLLIN means an upcall is there to fetch, POLLOUT that a fetched one still lacks its reply,
	// and 0 neither.
	int poll() { return nfs4dev_poll(nfs4device, POLLIN | POLLOUT, td); }
	void finish(caller *c)
	{
		// The clock moves while the test's thread sleeps.
		static int chan;
		// Each round sleeps one tick, and the limit is a hundred times the device's own timeout,
		// so a caller that is never woken fails the test instead of hanging it.
		for (int i = 0; i < 100 * NFS4DEV_TIMEOUT * hz && !c->done; i++) {
			host_run_threads();
			if (!c->done)
				(void)tsleep(&chan, PWAIT, "nfs4wait", 1);
		}
		ASSERT_TRUE(c->done);
	}
	// The daemon's answer to an identity upcall: a whole entry.
	static void answer_idmap(nfs4dev_msg *m, uint32_t id, const std::string &name)
	{
		// The entry is edited in a local copy, so msg_data need not be aligned for idmap_msg. The
		// type stays as asked, and the name has to fit id_name.
		idmap_msg e;
		memcpy(&e, m->msg_data, sizeof e);
		e.id_id = id;
		e.id_namelen = uint32_t(name.size());
		// A lookup by name arrives with that name in the entry; clearing first leaves none of it
		// behind a shorter answer.
		memset(e.id_name, 0, sizeof e.id_name);
		memcpy(e.id_name, name.data(), name.size());
		memcpy(m->msg_data, &e, sizeof e);
		m->msg_len = sizeof e;
	}
};

TEST_F(Nfs4DevTest, OneDaemonAtATime)
{
	cdev other = {};
	EXPECT_EQ(nfs4dev_open(&other, 0, 0, td), ENXIO);
	EXPECT_EQ(nfs4dev_close(nfs4device, 0, 0, td), ENOENT) << "not open";
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	EXPECT_EQ(nfs4dev_open(nfs4device, 0, 0, td), EBUSY);
	// The same unknown command gives EFAULT without a message and EOPNOTSUPP with one: the null
	// pointer is found before the command is looked at.
	EXPECT_EQ(nfs4dev_ioctl(nfs4device, 0x20004302, nullptr, 0, td), EFAULT);
	nfs4dev_msg m = {};
	EXPECT_EQ(nfs4dev_ioctl(nfs4device, 0x20004302, reinterpret_cast<caddr_t>(&m), 0, td),
	    EOPNOTSUPP);
	EXPECT_EQ(fetch(&m), EAGAIN);
	EXPECT_EQ(poll(), 0);
	EXPECT_EQ(nfs4dev_close(nfs4device, 0, 0, td), 0);
}

TEST_F(Nfs4DevTest, WithoutADaemonTheMapFallsBackAtOnce)
{
	uint8_t buf[4];
	size_t len = sizeof buf;
	// With no daemon the call fails instead of sleeping, so the test's own thread can make it.
	EXPECT_EQ(nfs4dev_call(0, buf, 4, buf, &len), EINVAL);
	idmap_name n;
	EXPECT_EQ(idmap_uid_to_name(0, &n), EINVAL);
	uid_t u;
	EXPECT_EQ(idmap_name_to_uid("root@example", 12, &u), EINVAL);
}

TEST_F(Nfs4DevTest, IdUpcallIsAnsweredAndCachedPerTable)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	caller c;
	c.id = 1001;
	start(&c);
	EXPECT_EQ(poll(), POLLIN);
	nfs4dev_msg m;
	ASSERT_EQ(fetch(&m), 0);
	EXPECT_EQ(m.msg_vers, NFS4DEV_VERSION);
	EXPECT_EQ(m.msg_type, NFS4DEV_TYPE_IDMAP);
	EXPECT_EQ(m.msg_len, sizeof(idmap_msg));
	idmap_msg asked;
	memcpy(&asked, m.msg_data, sizeof asked);
	EXPECT_EQ(asked.id_type, IDMAP_TYPE_UID);
	EXPECT_EQ(asked.id_id, 1001u);
	EXPECT_EQ(poll(), POLLOUT) << "fetched and waiting for its reply";
	answer_idmap(&m, 1001, "alice@example.net");
	ASSERT_EQ(put(&m), 0);
	finish(&c);
	EXPECT_EQ(c.error, 0);
	EXPECT_EQ(c.got_name, "alice@example.net");
	EXPECT_EQ(poll(), 0);

	// Known now: no upcall, in either direction.
	idmap_name n;
	// Called on the test's own thread, which is also the daemon: a miss would sleep with no one
	// left to answer, so success means the cache had it.
	ASSERT_EQ(idmap_uid_to_name(1001, &n), 0);
	EXPECT_EQ(std::string(n.bytes, size_t(n.len)), "alice@example.net");
	uid_t u;
	// One answer serves both directions: the entry learned from id 1001 is found by its 17-byte
	// name too.
	ASSERT_EQ(idmap_name_to_uid("alice@example.net", 17, &u), 0);
	EXPECT_EQ(u, 1001u);
	EXPECT_EQ(poll(), 0);

	// The group table is another: the same name there is asked for.
	caller g;
	g.what = caller::NAME_TO_GID;
	g.name = "alice@example.net";
	start(&g);
	ASSERT_EQ(fetch(&m), 0);
	memcpy(&asked, m.msg_data, sizeof asked);
	EXPECT_EQ(asked.id_type, IDMAP_TYPE_GID);
	EXPECT_EQ(std::string(asked.id_name, asked.id_namelen), "alice@example.net");
	// The same name gets 77 here and 1001 in the user table, so a mix-up of the tables would show.
	answer_idmap(&m, 77, "alice@example.net");
	ASSERT_EQ(put(&m), 0);
	finish(&g);
	EXPECT_EQ(g.error, 0);
	EXPECT_EQ(g.got_id, 77u);
}

// A server may name any number of owners: each table keeps at most
// IDMAP_CACHE_MAX answers and gives up its oldest for a new one, which is
// then asked of the daemon again; the newest are still known.
TEST_F(Nfs4DevTest, EachTableKeepsABoundedNumberOfAnswersOldestGivenUpFirst)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	auto name = [](int i) { return "owner" + std::to_string(i) + "@example.net"; };
	// Learns group i's name through the daemon.
	auto learn = [&](int i) {
		// The caller is local to each round, so finish() has to see it done before the lambda
		// returns.
		caller c;
		c.what = caller::NAME_TO_GID;
		c.name = name(i);
		start(&c);
		nfs4dev_msg m;
		ASSERT_EQ(fetch(&m), 0) << i;
		answer_idmap(&m, uint32_t(1000 + i), c.name);
		ASSERT_EQ(put(&m), 0);
		finish(&c);
		ASSERT_EQ(c.error, 0);
		EXPECT_EQ(c.got_id, uint32_t(1000 + i));
	};
	// Five more than fit: owners 0 to 4 are pushed out, and 5 to total - 1 stay.
	const int total = IDMAP_CACHE_MAX + 5;
	for (int i = 0; i < total; i++) {
		learn(i);
		EXPECT_LE(idmap_cached(IDMAP_TYPE_GID), IDMAP_CACHE_MAX) << i;
	}
	EXPECT_EQ(idmap_cached(IDMAP_TYPE_GID), IDMAP_CACHE_MAX);
	EXPECT_EQ(idmap_cached(IDMAP_TYPE_UID), 0) << "the other table holds its own";
	// The newest are answered without the daemon, by name and by id.
	for (int i = total - IDMAP_CACHE_MAX; i < total; i++) {
		gid_t g;
		ASSERT_EQ(idmap_name_to_gid(name(i).data(), int(name(i).size()), &g), 0) << i;
		EXPECT_EQ(g, gid_t(1000 + i));
		idmap_name n;
		ASSERT_EQ(idmap_gid_to_name(gid_t(1000 + i), &n), 0) << i;
		EXPECT_EQ(std::string(n.bytes, size_t(n.len)), name(i));
	}
	EXPECT_EQ(poll(), 0) << "no upcall for what is kept";
	// The oldest were given up: asked again.
	learn(0);
	// Fetching owner 0's upcall again proved it was gone; taking it back in pushed out another, so
	// the count stays at the limit.
	EXPECT_EQ(idmap_cached(IDMAP_TYPE_GID), IDMAP_CACHE_MAX);
}

TEST_F(Nfs4DevTest, RepliesThatFitNoWaitingUpcallAreRefused)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	caller c;
	c.what = caller::RAW;
	c.rawlen = NFS4DEV_MAXREPLY;
	start(&c);
	nfs4dev_msg m;
	ASSERT_EQ(fetch(&m), 0);
	// One field at a time is made wrong and then put right, so each refusal has a single cause. A
	// refused reply leaves the upcall waiting.
	nfs4dev_msg r = m;
	r.msg_len = 10;
	r.msg_xid = m.msg_xid + 1;
	EXPECT_EQ(put(&r), EIO) << "no such transaction";
	r.msg_xid = m.msg_xid;
	r.msg_type = 1;
	EXPECT_EQ(put(&r), EIO) << "another type";
	r.msg_type = 0;
	r.msg_vers = 1;
	EXPECT_EQ(put(&r), EINVAL) << "another version";
	r.msg_vers = NFS4DEV_VERSION;
	// These lengths lie just outside the accepted range of 1 to 350 bytes.
	for (uint32_t len : { 0u, 351u }) {
		r.msg_len = len;
		EXPECT_EQ(put(&r), EINVAL) << len;
	}
	EXPECT_FALSE(c.done) << "the caller still waits";
	r.msg_len = 350;
	EXPECT_EQ(put(&r), 0);
	finish(&c);
	EXPECT_EQ(c.error, 0);
	EXPECT_EQ(c.got_id, 350u);
	EXPECT_EQ(put(&r), EIO) << "answered already";
}

TEST_F(Nfs4DevTest, AReplyLongerThanTheCallersBufferFailsBoth)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	caller c;
	c.what = caller::RAW;
	c.rawlen = 8;
	start(&c);
	nfs4dev_msg m;
	ASSERT_EQ(fetch(&m), 0);
	// Nine bytes for a buffer of eight. The caller's EFAULT, rather than ETIMEDOUT, shows that the
	// reply ended its wait.
	m.msg_len = 9;
	EXPECT_EQ(put(&m), EFAULT);
	finish(&c);
	EXPECT_EQ(c.error, EFAULT);
}

TEST_F(Nfs4DevTest, AShortOrEmptyAnswerIsNotCached)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	// Round 0 cuts the entry short and round 1 sends a whole entry with an empty name. The device
	// takes both, and it is the map that turns them into EFAULT.
	for (int round = 0; round < 2; round++) {
		caller c;
		c.id = 5;
		start(&c);
		nfs4dev_msg m;
		ASSERT_EQ(fetch(&m), 0) << "asked again: nothing was kept";
		answer_idmap(&m, 5, round == 0 ? "bob" : "");
		if (round == 0)
			m.msg_len = 263;
		ASSERT_EQ(put(&m), 0);
		finish(&c);
		EXPECT_EQ(c.error, EFAULT) << round;
	}
}

TEST_F(Nfs4DevTest, ClosingFailsFetchedUpcallsAndKeepsTheRest)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	caller a, b;
	a.what = b.what = caller::RAW;
	a.rawlen = b.rawlen = 16;
	start(&a);
	start(&b);
	nfs4dev_msg m;
	ASSERT_EQ(fetch(&m), 0);	// a's
	ASSERT_EQ(nfs4dev_close(nfs4device, 0, 0, td), 0);
	finish(&a);
	EXPECT_EQ(a.error, EINTR);
	EXPECT_FALSE(b.done);
	EXPECT_EQ(poll(), 0) << "a closed device reports nothing";
	// The next daemon finds b's upcall.
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	ASSERT_EQ(fetch(&m), 0);
	m.msg_len = 4;
	ASSERT_EQ(put(&m), 0);
	finish(&b);
	EXPECT_EQ(b.error, 0);
}

TEST_F(Nfs4DevTest, ADaemonThatNeverAnswersTimesOut)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	// The upcall times out once while still queued and once after being fetched, since it has to
	// be removed from a different queue each time.
	for (bool fetched : { false, true }) {
		caller c;
		c.id = 42;
		// Read before the caller starts, so the measured wait cannot come out shorter than the
		// real one.
		int start_ticks = ticks;
		start(&c);
		nfs4dev_msg m;
		if (fetched)
			ASSERT_EQ(fetch(&m), 0);
		finish(&c);
		EXPECT_EQ(c.error, ETIMEDOUT) << fetched;
		EXPECT_GE(ticks - start_ticks, NFS4DEV_TIMEOUT * hz);
		EXPECT_EQ(poll(), 0) << "the upcall is gone from both queues";
		if (fetched) {
			m.msg_len = 4;
			EXPECT_EQ(put(&m), EIO) << "a late answer finds no one";
		}
	}
}

TEST_F(Nfs4DevTest, NameLengthsAndTheNameHash)
{
	ASSERT_EQ(nfs4dev_open(nfs4device, 0, 0, td), 0);
	gid_t g;
	std::string n250(250, 'x');
	// Bad lengths and a null name are refused before any upcall is made, or this thread would
	// sleep here; 249 bytes is the longest name that goes up.
	EXPECT_EQ(idmap_name_to_gid(n250.data(), 250, &g), EINVAL);
	EXPECT_EQ(idmap_name_to_gid(nullptr, 3, &g), EFAULT);
	EXPECT_EQ(idmap_name_to_gid("abc", 0, &g), EINVAL);
	caller c;
	c.what = caller::NAME_TO_GID;
	c.name = std::string(249, 'x');
	start(&c);
	nfs4dev_msg m;
	ASSERT_EQ(fetch(&m), 0) << "249 bytes go up";
	answer_idmap(&m, 9, c.name);
	ASSERT_EQ(put(&m), 0);
	finish(&c);
	EXPECT_EQ(c.got_id, 9u);
	// h = (h * 16777619) ^ byte from 33554467, modulo 37.
	uint32_t h = 33554467u;
	// Multiplying comes before the XOR, and the product wraps at 32 bits. The cast keeps a byte
	// above 0x7f from being sign-extended.
	for (char ch : std::string("nobody"))
		h = (h * 16777619u) ^ uint8_t(ch);
	EXPECT_EQ(idmap_hashf("nobody", 6), h % 37);
}

} // namespace
