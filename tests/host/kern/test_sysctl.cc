// The sysctl tree through kernel requests.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "sysctl_fixture.h"

using namespace kernel;

namespace {

// Drives the sysctl tree with requests made from inside the kernel, and calls some handlers and
// registration routines directly. Tests that need oids of their own hang them under debug with
// node(), recorded in the fixture's ctx, which TearDown frees and expects to be removable by then.
// mib() turns a name into numbers and query() sends a request by number; both reach the built-in
// oids below 0 that translate names, walk the tree and describe entries. The tree, hz and
// securelevel are shared by the whole process, so a test that changes such a variable sets it back
// itself.
class SysctlTest : public ::testing::Test {
protected:
	// Registration has to come before the first lookup under kern or debug. The console is brought
	// up as well because ReusedNamesAndRemoval reads back a message the kernel prints.
	static void SetUpTestSuite()
	{
		register_static_sysctls_once();
		cninit();
	}
	// Clearing the console here means that text found later was printed by the running test.
	void SetUp() override
	{
		ASSERT_EQ(sysctl_ctx_init(&ctx), 0);
		host_console_clear();
	}
	// A failing free shows up as a failure of the test that left the tree in that state. An oid
	// added with a null context is not covered by it, so the test has to remove that one itself.
	void TearDown() override { EXPECT_EQ(sysctl_ctx_free(&ctx), 0); }

	// A private node under debug for each test.
	sysctl_oid *
	node(const char *name)
	{
		return SYSCTL_ADD_NODE(&ctx, SYSCTL_STATIC_CHILDREN(_debug), OID_AUTO, name,
		    CTLFLAG_RW, nullptr, "test node");
	}

	// Resolves a dotted name by passing it as the new value of oid {0, 3} and taking the number
	// path from the old value. An error comes back as a single negated element, such as {-ENOENT},
	// so one comparison covers both outcomes.
	std::vector<int>
	mib(const char *name)
	{
		int oid[CTL_MAXNAME];
		int q[2] = {0, 3};
		size_t len = sizeof(oid), got = 0;
		int error = kernel_sysctl(nullptr, q, 2, oid, &len, name, std::strlen(name), &got, 0);
		if (error)
			return {-error};
		// got counts bytes, not elements: kern.hostname yields two ints, so 8 / 4 = 2 entries are
		// kept of the CTL_MAXNAME available.
		return std::vector<int>(oid, oid + got / sizeof(int));
	}

	// Takes the path by value so that braced lists can be passed and data() gives a non-const
	// pointer. An empty list becomes a request of length 0, which LookupErrors relies on.
	int
	query(std::vector<int> m, void *old, size_t *oldlen, const void *nw = nullptr,
	    size_t newlen = 0, size_t *ret = nullptr)
	{
		return kernel_sysctl(nullptr, m.data(), m.size(), old, oldlen, nw, newlen, ret, 0);
	}

	sysctl_ctx_list ctx;
};

} // namespace

// A trailing dot is ignored, while an unknown component, a component below a leaf and the empty
// name all give ENOENT.
TEST_F(SysctlTest, NameToOidAndBack)
{
	EXPECT_EQ(mib("kern.hostname"), (std::vector<int>{1, 10}));
	EXPECT_EQ(mib("kern.hostname."), (std::vector<int>{1, 10}));
	EXPECT_EQ(mib("kern.nosuch"), std::vector<int>{-ENOENT});
	EXPECT_EQ(mib("kern.hostname.below"), std::vector<int>{-ENOENT});
	EXPECT_EQ(mib(""), std::vector<int>{-ENOENT});
	// The length is judged before the lookup: this name does not exist either, yet the answer is
	// ENAMETOOLONG and not ENOENT.
	std::string longname(1024, 'a');
	EXPECT_EQ(mib(longname.c_str()), std::vector<int>{-ENAMETOOLONG});

	char buf[64];
	size_t len = sizeof(buf);
	// {0, 1} translates the numbers that follow it, here {1, 10}, back into a name.
	EXPECT_EQ(query({0, 1, 1, 10}, buf, &len), 0);
	EXPECT_STREQ(buf, "kern.hostname");
	len = sizeof(buf);
	// Numbers without an oid are no error in this direction; from 7777 on they are printed in
	// decimal.
	EXPECT_EQ(query({0, 1, 1, 7777, 3}, buf, &len), 0);
	EXPECT_STREQ(buf, "kern.7777.3");
}

TEST_F(SysctlTest, ReadWriteThroughHandlers)
{
	sysctl_oid *n = node("rw");
	int ivar = 5;
	long lvar = -7;
	u_char cvar = 9;
	char svar[8] = "abc";
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "i", CTLFLAG_RW, &ivar, 0, "int");
	// With a null pointer the oid is a constant that reads as the 42 given here. Writing it fails
	// with EPERM below although the flags say CTLFLAG_RW, because there is no variable to store
	// into.
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "konst", CTLFLAG_RW, nullptr, 42, "const");
	SYSCTL_ADD_LONG(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "l", CTLFLAG_RW, &lvar, "long");
	// The variable is one byte wide but the oid is declared CTLTYPE_INT, so requests for it carry
	// a whole int.
	SYSCTL_ADD_PROC(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "c", CTLTYPE_INT | CTLFLAG_RW,
	    &cvar, 0, sysctl_handle_char, "I", "char");
	SYSCTL_ADD_STRING(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "s", CTLFLAG_RW, svar,
	    sizeof(svar), "string");
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "ro", CTLFLAG_RD, &ivar, 0, "ro");

	int v = 0;
	size_t len = sizeof(v);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.i", &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 5);
	int nv = 11;
	// A null old pointer and length make this a pure write.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.i", nullptr, nullptr, &nv, sizeof(nv),
	    nullptr, 0), 0);
	EXPECT_EQ(ivar, 11);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.konst", &v, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 42);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.konst", nullptr, nullptr, &nv, sizeof(nv),
	    nullptr, 0), EPERM);
	// The refusal has another cause than for konst: ivar could be stored into, but the oid was
	// registered with CTLFLAG_RD.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.ro", nullptr, nullptr, &nv, sizeof(nv),
	    nullptr, 0), EPERM);
	long lv = 0;
	// len was sized for an int so far and must grow with the type, or the read could be cut short.
	len = sizeof(lv);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.l", &lv, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(lv, -7);
	// 0x1ff does not fit a u_char. The write still succeeds and keeps the low byte, 0xff, with no
	// range error.
	nv = 0x1ff;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.c", nullptr, nullptr, &nv, sizeof(nv),
	    nullptr, 0), 0);
	EXPECT_EQ(cvar, 0xff);

	char sb[16];
	len = sizeof(sb);
	size_t got = 0;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.s", sb, &len, nullptr, 0, &got, 0), 0);
	EXPECT_STREQ(sb, "abc");
	EXPECT_EQ(got, 4u);	// terminator included
	// The length of 7 leaves out the terminator, so 7 characters plus the terminator fill the 8
	// bytes of svar exactly.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.s", nullptr, nullptr, "1234567", 7,
	    nullptr, 0), 0);
	EXPECT_STREQ(svar, "1234567");
	// As long as the buffer: no room left for the terminator.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.rw.s", nullptr, nullptr, "12345678", 8,
	    nullptr, 0), EINVAL);
	EXPECT_STREQ(svar, "1234567");
}

// A buffer that is too small is still filled, and ENOMEM comes together with the number of bytes
// that went in.
TEST_F(SysctlTest, ShortBufferReportsWhatWasCopied)
{
	sysctl_oid *n = node("opaque");
	uint64_t value = 0x1122334455667788ULL;
	SYSCTL_ADD_OPAQUE(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "v", CTLFLAG_RD, &value,
	    sizeof(value), "S,test", "eight bytes");
	std::vector<int> m = mib("debug.opaque.v");
	uint32_t small = 0;
	size_t len = sizeof(small), got = 0;
	EXPECT_EQ(query(m, &small, &len, nullptr, 0, &got), ENOMEM);
	EXPECT_EQ(got, 4u);
	// The first four bytes in memory are the low half of the value on a little-endian host.
	EXPECT_EQ(small, 0x55667788u);
	len = 0;
	// A null buffer asks for the size only: no error, and got is the full 8 bytes although len is
	// 0.
	EXPECT_EQ(query(m, nullptr, &len, nullptr, 0, &got), 0);
	EXPECT_EQ(got, 8u);
}

// A copy-out that switches away (as a faulting user copy would) for its
// first `switches` calls; while it is away the record changes.
struct TornCopy {
	// The state is static because oldfunc is installed as a plain function pointer and cannot
	// carry a test object. The loop below sets these members anew for each case.
	static inline int switches;
	static inline int calls;
	static inline int fail_with;
	static inline uint32_t value;
	static inline uint8_t out[16];

	// Follows the contract of a request's copy-out: store at oldidx, advance oldidx by the length,
	// return 0 or an error.
	static int
	oldfunc(sysctl_req *req, const void *p, size_t l)
	{
		// Counted ahead of the failure check, so the EFAULT case can show that a failed copy is
		// not tried again.
		calls++;
		if (fail_with)
			return fail_with;
		std::memcpy(out + req->oldidx, p, l);
		req->oldidx += l;
		// The bytes are already in out when the switch happens, and value changes after it, so
		// this copy holds the old record. mi_switch is entered with sched_lock held and returns
		// with it held.
		if (calls <= switches) {
			mtx_lock_spin(&sched_lock);
			mi_switch(SW_VOL, nullptr);
			mtx_unlock_spin(&sched_lock);
			value++;
		}
		return 0;
	}
};

// With one switch, the first call copies 100 and value becomes 101; the handler notices the switch
// and copies again, giving 2 calls and 101. With five, the copies are 100, 101 and 102, and the
// third is accepted with error 0 even though a switch followed it too.
TEST_F(SysctlTest, OpaqueCopyTornByASwitchIsTakenAgainUpToThreeTimes)
{
	const struct {
		int switches, fail_with;
		int calls, error;
		uint32_t copied;
	} cases[] = {
		{0, 0, 1, 0, 100},
		{1, 0, 2, 0, 101},	// the second copy is whole
		{2, 0, 3, 0, 102},
		{5, 0, 3, 0, 102},	// the third attempt is the last
		{0, EFAULT, 1, EFAULT, 0},
	};
	for (auto &c : cases) {
		TornCopy::switches = c.switches;
		TornCopy::fail_with = c.fail_with;
		TornCopy::calls = 0;
		TornCopy::value = 100;
		std::memset(TornCopy::out, 0, sizeof(TornCopy::out));
		sysctl_req req{};
		req.td = curthread;
		req.oldptr = TornCopy::out;
		// out has room for more than one record on purpose. If a retry did not rewind oldidx, it
		// would land at byte 4 without an error, and the first four bytes would still hold 100.
		req.oldlen = sizeof(TornCopy::out);
		req.oldfunc = TornCopy::oldfunc;
		EXPECT_EQ(sysctl_handle_opaque(nullptr, &TornCopy::value, sizeof(uint32_t), &req),
		    c.error) << c.switches;
		EXPECT_EQ(TornCopy::calls, c.calls) << c.switches;
		if (c.error == 0) {
			// The request is back where the first attempt began.
			EXPECT_EQ(req.oldidx, sizeof(uint32_t)) << c.switches;
			uint32_t got;
			std::memcpy(&got, TornCopy::out, sizeof(got));
			EXPECT_EQ(got, c.copied) << c.switches;
		}
	}
}

// A node without a handler, here kern itself, gives EISDIR; going on below the leaf {1, 10} gives
// ENOTDIR; an unknown number and an empty path give ENOENT.
TEST_F(SysctlTest, LookupErrors)
{
	int v;
	size_t len = sizeof(v);
	EXPECT_EQ(query({1}, &v, &len), EISDIR);
	EXPECT_EQ(query({1, 10, 3}, &v, &len), ENOTDIR);
	EXPECT_EQ(query({1, 99999}, &v, &len), ENOENT);
	EXPECT_EQ(query({}, &v, &len), ENOENT);
}

TEST_F(SysctlTest, NextLeafSkipsAndDescends)
{
	sysctl_oid *n = node("walk");
	int a = 1, b = 2, c = 3, d = 4;
	// Fixed numbers instead of OID_AUTO make the order of the walk known: 5, 7 (skipped), 8 with
	// its child 1, 9 without children, 10.
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), 5, "a", CTLFLAG_RD, &a, 0, "");
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), 7, "b", CTLFLAG_RD | CTLFLAG_SKIP, &b, 0, "");
	sysctl_oid *sub = SYSCTL_ADD_NODE(&ctx, SYSCTL_CHILDREN(n), 8, "sub", CTLFLAG_RD,
	    nullptr, "");
	SYSCTL_ADD_NODE(&ctx, SYSCTL_CHILDREN(n), 9, "empty", CTLFLAG_RD, nullptr, "");
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(sub), 1, "c", CTLFLAG_RD, &c, 0, "");
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), 10, "d", CTLFLAG_RD, &d, 0, "");
	int nn = n->oid_number;

	// Asks {0, 2} for the leaf that follows a path. Errors are returned the way mib() does it, as
	// one negated element.
	auto next = [&](std::vector<int> from) {
		std::vector<int> q = {0, 2};
		q.insert(q.end(), from.begin(), from.end());
		int out[CTL_MAXNAME];
		size_t len = sizeof(out), got = 0;
		int error = query(q, out, &len, nullptr, 0, &got);
		if (error)
			return std::vector<int>{-error};
		return std::vector<int>(out, out + got / sizeof(int));
	};
	// A node as starting point leads to its first leaf.
	EXPECT_EQ(next({CTL_DEBUG, nn}), (std::vector<int>{CTL_DEBUG, nn, 5}));
	// After 5 the walk passes over 7 for its skip flag and goes down into 8, since a node is not
	// itself an answer.
	EXPECT_EQ(next({CTL_DEBUG, nn, 5}), (std::vector<int>{CTL_DEBUG, nn, 8, 1}));
	// With sub used up the walk climbs back, finds nothing under 9 and stops at 10.
	EXPECT_EQ(next({CTL_DEBUG, nn, 8, 1}), (std::vector<int>{CTL_DEBUG, nn, 10}));
	// The starting number need not exist: from 6 the next higher ones count, again without 7.
	EXPECT_EQ(next({CTL_DEBUG, nn, 6}), (std::vector<int>{CTL_DEBUG, nn, 8, 1}));

	// A walk from the very start visits every leaf exactly once, and
	// never one with the skip flag.
	std::vector<int> at = {};
	int steps = 0;
	bool saw_a = false, saw_b = false;
	for (;;) {
		std::vector<int> r = next(at);
		// The end of the tree is reported as an error, so a single negative element ends the loop.
		if (r.size() == 1 && r[0] < 0)
			break;
		// Stops a walk that runs in a circle; the comparison with at below catches one that stands
		// still.
		ASSERT_LT(++steps, 10000);
		if (r == std::vector<int>{CTL_DEBUG, nn, 5})
			saw_a = true;
		if (r == std::vector<int>{CTL_DEBUG, nn, 7})
			saw_b = true;
		ASSERT_NE(r, at);
		at = r;
	}
	EXPECT_TRUE(saw_a);
	EXPECT_FALSE(saw_b);
}

// {0, 4} returns the kind as a u_int with the format string right behind it at byte 4, and {0, 5}
// returns the description.
TEST_F(SysctlTest, FormatAndDescription)
{
	std::vector<int> m = mib("kern.hostname");
	std::vector<int> q = {0, 4};
	q.insert(q.end(), m.begin(), m.end());
	char buf[64];
	size_t len = sizeof(buf);
	ASSERT_EQ(query(q, buf, &len), 0);
	u_int kind;
	std::memcpy(&kind, buf, 4);
	// kind also carries the access flags, so the type is masked out before comparing.
	EXPECT_EQ(kind & CTLTYPE, u_int(CTLTYPE_STRING));
	EXPECT_STREQ(buf + 4, "A");
	q[1] = 5;
	len = sizeof(buf);
	ASSERT_EQ(query(q, buf, &len), 0);
	EXPECT_STREQ(buf, "Hostname");
}

TEST_F(SysctlTest, AutomaticNumbersAreNeverReused)
{
	sysctl_oid *n = node("auto");
	int x = 0;
	// No context is given because the oid is removed by hand midway; a context entry would be left
	// pointing at a removed oid.
	sysctl_oid *a = SYSCTL_ADD_INT(nullptr, SYSCTL_CHILDREN(n), OID_AUTO, "a", CTLFLAG_RD, &x, 0, "");
	// Read before the removal, after which a must not be used.
	int first = a->oid_number;
	EXPECT_GE(first, OID_AUTO_START);
	EXPECT_EQ(sysctl_remove_oid(a, 1, 0), 0);
	sysctl_oid *b = SYSCTL_ADD_INT(nullptr, SYSCTL_CHILDREN(n), OID_AUTO, "b", CTLFLAG_RD, &x, 0, "");
	EXPECT_GT(b->oid_number, first);
	EXPECT_EQ(sysctl_remove_oid(b, 1, 0), 0);
}

TEST_F(SysctlTest, ReusedNamesAndRemoval)
{
	sysctl_oid *n = node("reuse");
	int x = 0;
	ASSERT_NE(SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "leaf", CTLFLAG_RD, &x, 0, ""), nullptr);
	// Only nodes can be shared by name. A second leaf is refused with a null result and a console
	// message.
	EXPECT_EQ(SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "leaf", CTLFLAG_RD, &x, 0, ""), nullptr);
	EXPECT_NE(std::string(host_console_text()).find("can't re-use a leaf (leaf)!"), std::string::npos);

	// A second creation of a node takes a reference on the first.
	sysctl_oid *again = node("reuse");
	EXPECT_EQ(again, n);
	EXPECT_EQ(n->oid_refcnt, 2);

	sysctl_ctx_list own;
	ASSERT_EQ(sysctl_ctx_init(&own), 0);
	sysctl_oid *tree = SYSCTL_ADD_NODE(&own, SYSCTL_CHILDREN(n), OID_AUTO, "tree", CTLFLAG_RW, nullptr, "");
	SYSCTL_ADD_INT(nullptr, SYSCTL_CHILDREN(tree), OID_AUTO, "x", CTLFLAG_RD, &x, 0, "");
	// x is still below tree, and the last argument, 0, forbids removing children along with it.
	EXPECT_EQ(sysctl_remove_oid(tree, 1, 0), ENOTEMPTY);
	// Drops the record in own but leaves the node in the tree. It has to precede the removal, or
	// own would keep a pointer to a removed oid.
	EXPECT_EQ(sysctl_ctx_entry_del(&own, tree), 0);
	EXPECT_EQ(sysctl_ctx_entry_del(&own, tree), ENOENT);
	// The recursive form also takes x away, which no context knows about.
	EXPECT_EQ(sysctl_remove_oid(tree, 1, 1), 0);
	EXPECT_EQ(sysctl_find_oidname("tree", SYSCTL_CHILDREN(n)), nullptr);

	// Static nodes stay.
	sysctl_oid *hostname_oid = sysctl_find_oidname("hostname", SYSCTL_STATIC_CHILDREN(_kern));
	ASSERT_NE(hostname_oid, nullptr);
	EXPECT_EQ(sysctl_remove_oid(hostname_oid, 1, 0), EINVAL);
	EXPECT_EQ(sysctl_remove_oid(nullptr, 1, 0), EINVAL);
}

TEST_F(SysctlTest, ContextFreeIsAllOrNothing)
{
	// A local context is used because its first free is meant to fail, while the fixture's must
	// succeed.
	sysctl_ctx_list c;
	ASSERT_EQ(sysctl_ctx_init(&c), 0);
	sysctl_oid *n = SYSCTL_ADD_NODE(&c, SYSCTL_STATIC_CHILDREN(_debug), OID_AUTO, "cf",
	    CTLFLAG_RW, nullptr, "");
	int x = 0;
	SYSCTL_ADD_INT(&c, SYSCTL_CHILDREN(n), OID_AUTO, "x", CTLFLAG_RD, &x, 0, "");
	// A static node in the context cannot be removed: nothing is freed.
	sysctl_oid *hostname_oid = sysctl_find_oidname("hostname", SYSCTL_STATIC_CHILDREN(_kern));
	sysctl_ctx_entry_add(&c, hostname_oid);
	// After EBUSY both cf and x can still be found, so a failed free leaves the context usable for
	// another try.
	EXPECT_EQ(sysctl_ctx_free(&c), EBUSY);
	EXPECT_NE(sysctl_find_oidname("cf", SYSCTL_STATIC_CHILDREN(_debug)), nullptr);
	EXPECT_NE(sysctl_find_oidname("x", SYSCTL_CHILDREN(n)), nullptr);
	// With the static oid taken out of the list, the same free goes through.
	EXPECT_EQ(sysctl_ctx_entry_del(&c, hostname_oid), 0);
	EXPECT_EQ(sysctl_ctx_free(&c), 0);
	EXPECT_EQ(sysctl_find_oidname("cf", SYSCTL_STATIC_CHILDREN(_debug)), nullptr);
}

TEST_F(SysctlTest, MoveOid)
{
	sysctl_oid *a = node("from");
	sysctl_oid *b = node("to");
	int x = 0;
	sysctl_oid *leaf = SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(a), OID_AUTO, "m", CTLFLAG_RD, &x, 0, "");
	SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(b), OID_AUTO, "clash", CTLFLAG_RD, &x, 0, "");
	// Moving a leaf to the parent it already has counts as success, not as a clash with itself.
	EXPECT_EQ(sysctl_move_oid(leaf, SYSCTL_CHILDREN(a)), 0);
	EXPECT_EQ(sysctl_move_oid(leaf, SYSCTL_CHILDREN(b)), 0);
	EXPECT_EQ(sysctl_find_oidname("m", SYSCTL_CHILDREN(b)), leaf);
	EXPECT_EQ(sysctl_find_oidname("m", SYSCTL_CHILDREN(a)), nullptr);
	sysctl_oid *clash = SYSCTL_ADD_INT(&ctx, SYSCTL_CHILDREN(a), OID_AUTO, "clash", CTLFLAG_RD, &x, 0, "");
	// Equal names are fine under different parents, but the move would put two of them under b.
	EXPECT_EQ(sysctl_move_oid(clash, SYSCTL_CHILDREN(b)), EEXIST);
}

TEST_F(SysctlTest, MillisecondsToTicks)
{
	sysctl_oid *n = node("ms");
	int saved_hz = hz;
	// At 100 ticks a second one tick is 10 ms: 50 ticks read as 500, and 1230 ms is stored as 123.
	hz = 100;
	int ticks = 50;
	SYSCTL_ADD_PROC(&ctx, SYSCTL_CHILDREN(n), OID_AUTO, "t", CTLTYPE_INT | CTLFLAG_RW,
	    &ticks, 0, sysctl_msec_to_ticks, "I", "");
	int ms = 0;
	size_t len = sizeof(ms);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.ms.t", &ms, &len, nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(ms, 500);
	ms = 1230;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.ms.t", nullptr, nullptr, &ms, sizeof(ms),
	    nullptr, 0), 0);
	EXPECT_EQ(ticks, 123);
	ms = 5;	// under one tick
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.ms.t", nullptr, nullptr, &ms, sizeof(ms),
	    nullptr, 0), EINVAL);
	EXPECT_EQ(ticks, 123);
	hz = saved_hz;
}

// Writing 0 needs a starting level no higher than 0, which the resets at the end of this test and
// the next one preserve.
TEST_F(SysctlTest, SecureLevelOnlyRises)
{
	int lvl = 0;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "kern.securelevel", nullptr, nullptr, &lvl,
	    sizeof(lvl), nullptr, 0), 0);
	lvl = -1;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "kern.securelevel", nullptr, nullptr, &lvl,
	    sizeof(lvl), nullptr, 0), EPERM);
	EXPECT_EQ(securelevel, 0);
	// Assigned directly, since the sysctl has just refused this very change.
	securelevel = -1;
}

TEST_F(SysctlTest, SecureLevelLowersOnlyForRegressionRuns)
{
	// The level is set directly so that the write of 1 is a real lowering.
	securelevel = 2;
	regression_securelevel_nonmonotonic = 1;
	int lvl = 1;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "kern.securelevel", nullptr, nullptr, &lvl,
	    sizeof(lvl), nullptr, 0), 0);
	EXPECT_EQ(securelevel, 1);
	// Left on, the flag would let later writes lower the level and break SecureLevelOnlyRises.
	regression_securelevel_nonmonotonic = 0;
	securelevel = -1;
}

// Reads the initial value; no test in this suite writes the oid.
TEST_F(SysctlTest, JailHostnameRuleDefaultsOn)
{
	int v = 0;
	size_t len = sizeof(v);
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "security.jail.set_hostname_allowed", &v, &len,
	    nullptr, 0, nullptr, 0), 0);
	EXPECT_EQ(v, 1);
}
