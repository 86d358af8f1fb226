// The user-space sides of sysctl and the kernel environment: __sysctl,
// the old kernel-information call and kenv, through the user-memory
// routines (which fail on the first page).

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "env_fixture.h"
#include "sysctl_fixture.h"
#include "sys/kenv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vmmeter.h"
#include "machine/memsize.h"
#include "machine/host_reset.h"
#include "machine/host_uaccess.h"

using namespace kernel;

namespace kernel {
// Calls the system-call handlers directly on thread0, with host_user_ptr turning host addresses
// into the user pointers of the argument structures. SysctlUser first resolves two oids of its own
// to numbers, because __sysctl accepts a mib and not a name; the kenv tests go through call_kenv
// on an environment set up by DynamicEnv. Results come back in different places: __sysctl writes
// the length through a user pointer, kenv uses td_retval, and ogetkerninfo uses both. Kernel
// variables a test changes are put back by hand.
extern char ostype[];
extern char osrelease[];
}

namespace {

// BadArgumentsAndBadUserPointers compares against this initial value, so a test that writes the
// oid must restore it.
int test_leaf_value = 0x11223344;
// Eight different bytes, so that a partial copy can be told from a shifted one.
int64_t test_wide_value = 0x0102030405060708;
SYSCTL_INT(_debug, OID_AUTO, sysctl_user_int, CTLFLAG_RW, &test_leaf_value, 0, "");
SYSCTL_OPAQUE(_debug, OID_AUTO, sysctl_user_wide, CTLFLAG_RD, &test_wide_value,
    sizeof(test_wide_value), "Q", "");

void *const BAD = reinterpret_cast<void *>(0x10);	// in the first page

class SysctlUser : public ::testing::Test {
protected:
	// Looks both names up through oid {0, 3}. n comes back as a byte count and is divided to give
	// the element count that __sysctl expects.
	void SetUp() override
	{
		register_static_sysctls_once();
		td = &thread0;
		size_t n = sizeof(mib) / sizeof(int);
		int name2oid[2] = {0, 3};
		const char *name = "debug.sysctl_user_int";
		size_t len = sizeof(mib);
		ASSERT_EQ(kernel_sysctl(td, name2oid, 2, mib, &len, name, std::strlen(name), &n, 0), 0);
		miblen = u_int(n / sizeof(int));
		name = "debug.sysctl_user_wide";
		len = sizeof(wide);
		ASSERT_EQ(kernel_sysctl(td, name2oid, 2, wide, &len, name, std::strlen(name), &n, 0), 0);
		widelen = u_int(n / sizeof(int));
	}
	thread *td;
	int mib[CTL_MAXNAME], wide[CTL_MAXNAME];
	u_int miblen, widelen;
};

} // namespace

TEST_F(SysctlUser, ReadsAndWritesThroughUserBuffers)
{
	int out = 0;
	size_t len = sizeof(out);
	int in = 77;
	// One request reads and writes: the old value is delivered to out, and the variable ends up as
	// 77.
	sysctl_args a = {host_user_ptr(mib), miblen, host_user_ptr(&out), host_user_ptr(&len), host_user_ptr(&in), sizeof(in)};
	ASSERT_EQ(__sysctl(td, &a), 0);
	EXPECT_EQ(out, 0x11223344);	// the old value
	EXPECT_EQ(len, sizeof(int));
	EXPECT_EQ(test_leaf_value, 77);
	test_leaf_value = 0x11223344;
}

TEST_F(SysctlUser, ShortBufferGivesENOMEMWithWhatWasCopied)
{
	uint8_t buf[8];
	// The filler shows where the copy stopped: buf[4] must still be 0xee.
	std::memset(buf, 0xee, sizeof(buf));
	size_t len = 4;
	sysctl_args a = {host_user_ptr(wide), widelen, host_user_ptr(buf), host_user_ptr(&len), nullptr, 0};
	// The length is written back even though the call fails, which is how the caller learns that 4
	// bytes are valid.
	EXPECT_EQ(__sysctl(td, &a), ENOMEM);
	EXPECT_EQ(len, 4u);
	EXPECT_EQ(std::memcmp(buf, &test_wide_value, 4), 0);
	EXPECT_EQ(buf[4], 0xee);
	// Without a buffer the call only measures.
	len = 0;
	// a still points at len, so the new length of 0 is seen and then replaced by the full size, 8.
	a.old = nullptr;
	EXPECT_EQ(__sysctl(td, &a), 0);
	EXPECT_EQ(len, 8u);
}

TEST_F(SysctlUser, BadArgumentsAndBadUserPointers)
{
	int out;
	size_t len = sizeof(out);
	auto *bad_bytes = static_cast<uint8_t *>(BAD);
	// The two length cases lie outside the accepted range on either side. The others replace one
	// pointer each by an address in the first page; bad_bytes + 8 is 0x18 and still falls there.
	struct Case {
		const char *what;
		sysctl_args a;
		int error;
	} cases[] = {
		{"mib length 1", {host_user_ptr(mib), 1, host_user_ptr(&out), host_user_ptr(&len), nullptr, 0}, EINVAL},
		{"mib length 25", {host_user_ptr(mib), 25, host_user_ptr(&out), host_user_ptr(&len), nullptr, 0}, EINVAL},
		{"mib pointer", {host_user_ptr(static_cast<int *>(BAD)), miblen, host_user_ptr(&out), host_user_ptr(&len), nullptr, 0}, EFAULT},
		{"old-length pointer", {host_user_ptr(mib), miblen, host_user_ptr(&out), host_user_ptr(static_cast<size_t *>(BAD)), nullptr, 0},
		 EFAULT},
		{"old buffer", {host_user_ptr(mib), miblen, host_user_ptr(bad_bytes + 8), host_user_ptr(&len), nullptr, 0}, EFAULT},
		{"new buffer", {host_user_ptr(mib), miblen, nullptr, nullptr, host_user_ptr(bad_bytes), sizeof(int)}, EFAULT},
	};
	for (auto &c : cases) {
		// Set again for each case because the call may write through this pointer.
		len = sizeof(out);
		EXPECT_EQ(__sysctl(td, &c.a), c.error) << c.what;
	}
	EXPECT_EQ(test_leaf_value, 0x11223344);	// nothing written
}

TEST_F(SysctlUser, HardwareMemorySizes)
{
	long saved = Maxmem, saved_real = realmem, saved_phys = physmem;
	u_int saved_wired = cnt.v_wire_count;
	// Four different values reveal which variable an oid reads: hw.physmem follows Maxmem, not
	// physmem, and hw.usermem is physmem less the wired pages, 0x7000 - 0x300 = 0x6d00. Three are
	// reported in bytes, hw.availpages in pages.
	Maxmem = 0x7ff0;
	realmem = 0x7fe0;
	physmem = 0x7000;
	cnt.v_wire_count = 0x300;
	struct { const char *name; u_long want; } cases[] = {
		{"hw.physmem", 0x7ff0ul * 4096},
		{"hw.realmem", 0x7fe0ul * 4096},
		{"hw.usermem", (0x7000ul - 0x300) * 4096},
		{"hw.availpages", 0x7000ul},
	};
	// EXPECT is used instead of ASSERT here so that the variables are restored even after a
	// mismatch.
	for (auto &c : cases) {
		u_long v = 0;
		size_t len = sizeof(v);
		EXPECT_EQ(kernel_sysctlbyname(td, c.name, &v, &len, nullptr, 0, nullptr, 0), 0)
		    << c.name;
		EXPECT_EQ(v, c.want) << c.name;
	}
	Maxmem = saved;
	realmem = saved_real;
	physmem = saved_phys;
	cnt.v_wire_count = saved_wired;
}

TEST_F(SysctlUser, OldKernelInfoSystemRecord)
{
	// Each string counts with its terminator; the 5 stands for "i386" and its own.
	size_t strs = std::strlen(ostype) + 1 + std::strlen(osrelease) + 1 + 5;
	size_t needed = 92 + strs;
	// The 16 extra bytes keep their filler unless the call writes past the record.
	std::vector<uint8_t> buf(needed + 16, 0xee);
	size_t size = buf.size();
	getkerninfo_args a = {0x6500, host_user_ptr(reinterpret_cast<char *>(buf.data())), host_user_ptr(&size), 0};
	ASSERT_EQ(ogetkerninfo(td, &a), 0);
	EXPECT_EQ(size_t(td->td_retval[0]), needed);
	EXPECT_EQ(size, needed);
	// The record refers to its strings by offsets from its own start. They lie behind the fixed 92
	// bytes, with ostype first.
	int32_t off_machine, off_ostype, off_release;
	std::memcpy(&off_machine, &buf[0], 4);
	std::memcpy(&off_ostype, &buf[32], 4);
	std::memcpy(&off_release, &buf[36], 4);
	EXPECT_EQ(off_ostype, 92);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[off_ostype]), ostype);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[off_release]), osrelease);
	EXPECT_STREQ(reinterpret_cast<char *>(&buf[off_machine]), "i386");
	EXPECT_EQ(buf[needed], 0xee);
	// A size short of the record: that much of the record only.
	std::fill(buf.begin(), buf.end(), 0xee);
	// Unlike __sysctl, a short size is no error here: the first 40 bytes are copied and size says
	// so.
	size = 40;
	ASSERT_EQ(ogetkerninfo(td, &a), 0);
	EXPECT_EQ(size, 40u);
	EXPECT_EQ(buf[40], 0xee);
	// Measuring only, and an unknown operation.
	getkerninfo_args m = {0x6500, nullptr, nullptr, 0};
	// Without a buffer or a size pointer the need is still returned in td_retval.
	ASSERT_EQ(ogetkerninfo(td, &m), 0);
	EXPECT_EQ(size_t(td->td_retval[0]), needed);
	getkerninfo_args bad = {0x7700, nullptr, nullptr, 0};
	EXPECT_EQ(ogetkerninfo(td, &bad), EOPNOTSUPP);
}

// kenv.

namespace {


int
call_kenv(int what, const char *name, char *value, int len, register_t *result = nullptr)
{
	kenv_args a = {what, host_user_ptr(name), host_user_ptr(value), len};
	// An unlikely value is planted first, so a call that sets no result cannot pass for one that
	// returned 0.
	thread0.td_retval[0] = -12345;
	int error = kenv(&thread0, &a);
	if (result)
		*result = thread0.td_retval[0];
	return error;
}

} // namespace

TEST(KenvSyscall, DumpCopiesWhatFitsAndReportsTheNeed)
{
	DynamicEnv d({"a=1", "bb=22"});
	// "a=1" and "bb=22" take 4 + 6 = 10 bytes with their terminators. The result is 0 when that
	// fits and the full need otherwise. The strings are built with explicit lengths because they
	// contain null bytes.
	struct { int len; std::string copied; register_t result; } cases[] = {
		{10, std::string("a=1\0bb=22\0", 10), 0},
		{8, std::string("a=1\0bb=2", 8), 10},
		{0, "", 10},
	};
	for (auto &c : cases) {
		char buf[16];
		std::memset(buf, 'x', sizeof(buf));
		register_t r;
		EXPECT_EQ(call_kenv(KENV_DUMP, nullptr, buf, c.len, &r), 0);
		EXPECT_EQ(r, c.result) << c.len;
		EXPECT_EQ(std::string(buf, c.copied.size()), c.copied) << c.len;
		// The byte right after the copied part must be untouched.
		EXPECT_EQ(buf[c.copied.size()], 'x') << c.len;
	}
	register_t r;
	EXPECT_EQ(call_kenv(KENV_DUMP, nullptr, nullptr, 0, &r), 0);
	EXPECT_EQ(r, 10);
	EXPECT_EQ(call_kenv(KENV_DUMP, nullptr, static_cast<char *>(BAD), 10), EFAULT);
}

TEST(KenvSyscall, GetCopiesUpToTheLength)
{
	DynamicEnv d({"name=value"});
	char buf[16];
	std::memset(buf, 'x', sizeof(buf));
	register_t r;
	EXPECT_EQ(call_kenv(KENV_GET, "name", buf, sizeof(buf), &r), 0);
	// Five characters and the terminator.
	EXPECT_EQ(r, 6);
	EXPECT_STREQ(buf, "value");
	std::memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(call_kenv(KENV_GET, "name", buf, 3, &r), 0);
	// The result is the number of bytes copied, not the 6 needed, so a cut value does not reveal
	// its full length as a dump does.
	EXPECT_EQ(r, 3);
	EXPECT_EQ(std::string(buf, 4), "valx");	// no terminator
	EXPECT_EQ(call_kenv(KENV_GET, "absent", buf, sizeof(buf)), ENOENT);
	EXPECT_EQ(call_kenv(KENV_GET, static_cast<const char *>(BAD), buf, 4), EFAULT);
	EXPECT_EQ(call_kenv(KENV_GET, "name", static_cast<char *>(BAD), 4), EFAULT);
	std::string longname(200, 'n');
	EXPECT_EQ(call_kenv(KENV_GET, longname.c_str(), buf, 4), ENAMETOOLONG);
	EXPECT_EQ(call_kenv(9, "name", buf, 4), EINVAL);
}

TEST(KenvSyscall, SetAndUnset)
{
	DynamicEnv d({"a=1"});
	char value[] = "two";
	// sizeof(value) is 4 and includes the terminator; a length of 0 is refused below.
	EXPECT_EQ(call_kenv(KENV_SET, "a", value, sizeof(value)), 0);
	// Qualified to reach the kernel's function instead of the C library's. The returned string has
	// to be handed back with freeenv.
	char *v = kernel::getenv("a");
	EXPECT_STREQ(v, "two");
	freeenv(v);
	EXPECT_EQ(call_kenv(KENV_SET, "a", value, 0), EINVAL);
	EXPECT_EQ(call_kenv(KENV_SET, "a", static_cast<char *>(BAD), 4), EFAULT);
	// A length above 128 is cut to 128: a longer value does not fit.
	std::string big(200, 'v');
	EXPECT_EQ(call_kenv(KENV_SET, "big", big.data(), 200), ENAMETOOLONG);
	EXPECT_EQ(call_kenv(KENV_UNSET, "a", nullptr, 0), 0);
	EXPECT_EQ(call_kenv(KENV_UNSET, "a", nullptr, 0), ENOENT);
}

TEST(KenvSyscall, SetOnAFullTableReportsTheError)
{
	// Starting from an empty environment, KENV_SIZE variables fill the table exactly, so the next
	// new name has no slot and gets ENOMEM.
	DynamicEnv d({});
	for (int i = 0; i < KENV_SIZE; i++)
		ASSERT_EQ(kernel::setenv(("v" + std::to_string(i)).c_str(), "x"), 0);
	char value[] = "y";
	EXPECT_EQ(call_kenv(KENV_SET, "one_more", value, sizeof(value)), ENOMEM);
	EXPECT_EQ(testenv("one_more"), 0);
	// Replacing an existing name still works.
	EXPECT_EQ(call_kenv(KENV_SET, "v7", value, sizeof(value)), 0);
}
