// The host identity calls: domain name, host name through the sysctl
// node, host id, the old uname record, and the super-user rules.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../vfs/vfs_fixture.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/host_identity.h"
#include "sys/ucred.h"
#include "machine/host_uaccess.h"

namespace kernel {

extern char hostname[256];
extern char ostype[];
void sysctl_register_all(void *);

namespace {

class Identity : public VfsTest {
protected:
	void SetUp() override
	{
		VfsTest::SetUp();
		static bool sysctls;
		// SetUp runs before each test, but the sysctl tree is registered once per process.
		if (!sysctls)
			sysctl_register_all(nullptr);
		sysctls = true;
		saved_cred = td->td_ucred;
		strlcpy(saved_host, hostname, sizeof(saved_host));
		strlcpy(saved_domain, domainname, sizeof(saved_domain));
	}
	void TearDown() override
	{
		// Comes first so that the thread has its own credential again, and the test user's is
		// freed, before the base fixture tears down.
		as_root();
		strlcpy(hostname, saved_host, sizeof(hostname));
		strlcpy(domainname, saved_domain, sizeof(domainname));
		VfsTest::TearDown();
	}
	void as_user()
	{
		user = user_cred(1000, 1000);
		td->td_ucred = user;
	}
	// The thread is switched back before the user credential is freed, so it never points at a
	// released one. Without an earlier as_user this just stores the saved pointer again.
	void as_root()
	{
		td->td_ucred = saved_cred;
		if (user != nullptr)
			crfree(user);
		user = nullptr;
	}
	int setdomain(const char *name, int len)
	{
		setdomainname_args a{host_user_ptr(name), len};
		return setdomainname(td, &a);
	}
	ucred *saved_cred = nullptr, *user = nullptr;
	char saved_host[256], saved_domain[256];
};

TEST_F(Identity, DomainNameLengths)
{
	// 255 characters and a terminator take 256 bytes, so 256 is the first length refused. The
	// source string is 300 long, which leaves the length argument, not a terminator, to decide how
	// much is taken.
	struct {
		int len;
		int error;
	} cases[] = {{0, 0}, {5, 0}, {255, 0}, {256, EINVAL}, {-1, EINVAL}};
	std::string name(300, 'd');
	for (auto &c : cases) {
		SCOPED_TRACE(c.len);
		EXPECT_EQ(setdomain(name.c_str(), c.len), c.error);
		if (c.error == 0)
			EXPECT_EQ(strlen(domainname), size_t(c.len));
	}
	ASSERT_EQ(setdomain("example.net", 11), 0);
	char buf[32];
	// The fill shows which bytes each call wrote. "example.net" is 11 characters, so with its
	// terminator it ends at buf[11] and buf[12] must still be '#'.
	memset(buf, '#', sizeof(buf));
	getdomainname_args g{host_user_ptr(buf), 0};
	EXPECT_EQ(getdomainname(td, &g), 0);
	EXPECT_EQ(buf[0], '#');	// length 0 copies nothing
	g.len = 4;
	EXPECT_EQ(getdomainname(td, &g), 0);
	EXPECT_EQ(std::string(buf, 4), "exam");
	EXPECT_EQ(buf[4], '#');	// no terminator when it does not fit
	g.len = sizeof(buf);
	EXPECT_EQ(getdomainname(td, &g), 0);
	EXPECT_STREQ(buf, "example.net");
	EXPECT_EQ(buf[12], '#');	// the name and its terminator only
}

TEST_F(Identity, OrdinaryUserCannotSetIdentity)
{
	as_user();
	// The super-user check must refuse all three setters. The host name read back below is still
	// the saved one.
	EXPECT_EQ(setdomain("x", 1), EPERM);
	osethostid_args h{42};
	EXPECT_EQ(osethostid(td, &h), EPERM);
	osethostname_args n{host_user_ptr("intruder"), 8};
	EXPECT_EQ(osethostname(td, &n), EPERM);
	// Reading stays open to everyone.
	char buf[64];
	ogethostname_args g{host_user_ptr(buf), sizeof(buf)};
	EXPECT_EQ(ogethostname(td, &g), 0);
	EXPECT_STREQ(buf, saved_host);
}

TEST_F(Identity, HostNameAndId)
{
	osethostname_args n{host_user_ptr("router7"), 7};
	ASSERT_EQ(osethostname(td, &n), 0);
	EXPECT_STREQ(hostname, "router7");
	char buf[64];
	ogethostname_args g{host_user_ptr(buf), sizeof(buf)};
	ASSERT_EQ(ogethostname(td, &g), 0);
	EXPECT_STREQ(buf, "router7");
	ogethostname_args small{host_user_ptr(buf), 3};
	EXPECT_EQ(ogethostname(td, &small), ENOMEM);	// the part that fit is copied
	EXPECT_EQ(std::string(buf, 3), "rou");

	osethostid_args h{0x1234567};
	ASSERT_EQ(osethostid(td, &h), 0);
	nosys_args none{};
	ASSERT_EQ(ogethostid(td, &none), 0);
	// The id comes back in td_retval[0], because the function's own return value is the error
	// number.
	EXPECT_EQ(td->td_retval[0], 0x1234567);
	EXPECT_EQ(oquota(td, &none), ENOSYS);
}

TEST_F(Identity, UnameRecord)
{
	osethostname_args n{host_user_ptr("edge1"), 5};
	ASSERT_EQ(osethostname(td, &n), 0);
	utsname u;
	// No byte starts out as zero, so the string comparisons below hold only if uname terminates
	// the fields itself.
	memset(&u, 'z', sizeof(u));
	uname_args a{host_user_ptr(&u)};
	ASSERT_EQ(uname(td, &a), 0);
	EXPECT_STREQ(u.sysname, ostype);
	EXPECT_STREQ(u.nodename, "edge1");
	EXPECT_STREQ(u.machine, "i386");
	EXPECT_GT(strlen(u.release), 0u);
	// The version is the build number cut from the kernel's banner, without the colon that follows
	// it; the table in the next test shows the cutting.
	EXPECT_EQ(u.version[0], '#');
	EXPECT_EQ(strchr(u.version, ':'), nullptr);
}

TEST(UnameVersion, FieldIsTheBuildNumber)
{
	struct {
		const char *banner, *field;
	} cases[] = {
		{"Tarvo 1.0 #0: Mon Jan 1\n", "#0"},
		{"Tarvo 1.0 #123: x", "#123"},
		{"no number here", ""},
		{"Tarvo #0123456789012345678901234567890123456789: long", "#012345678901234567890123456789"},
	};
	for (auto &c : cases) {
		// The field is bounded by this size: in the last row '#' and 30 of the 40 digits make 31
		// characters, and the terminator fills the 32nd byte. A banner without '#' gives an empty
		// string.
		char out[32];
		uname_version_field(c.banner, out);
		EXPECT_STREQ(out, c.field) << c.banner;
	}
}

} // namespace
} // namespace kernel
