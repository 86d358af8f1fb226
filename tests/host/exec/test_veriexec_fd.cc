// The router system call's check of an open file: the descriptor's vnode
// goes through verified execution with the file list searched too, so a
// file-list entry that exec refuses passes here.

#include <gtest/gtest.h>

#include <string>

#include "../vfs/fs_calls_fixture.h"
#include "sys/cons.h"
#include "sys/veriexec.h"
#include "veriexec_fixture.h"
#include "sys/vlrnsys.h"

namespace kernel {
namespace {

class VeriexecFd : public FsCalls {
protected:
	void SetUp() override
	{
		FsCalls::SetUp();
		session.start();
	}
	void TearDown() override
	{
		(void)veriexec_unmounted(uint32_t(rootmp->mnt_stat.f_fsid.val[0]), td);
		session.finish();
		FsCalls::TearDown();
	}
	int load(const char *path, const std::string &content, uint8_t flags)
	{
		veriexec_params p{};
		p.flags = flags;
		p.type = FINGERPRINT_TYPE_SHA1;
		strlcpy(p.file, path, sizeof(p.file));
		sha1_ctx ctx;
		sha1_init(&ctx);
		sha1_loop(&ctx, reinterpret_cast<const uint8_t *>(content.data()), content.size());
		sha1_result(&ctx, p.fingerprint);
		return verifiedexecioctl(nullptr, VERIEXEC_LOAD, reinterpret_cast<caddr_t>(&p), 0, td);
	}
	int enforce()
	{
		int value = 0;
		return verifiedexecioctl(nullptr, VERIEXEC_ENFORCE_CMD, reinterpret_cast<caddr_t>(&value),
		    0, td);
	}
	// Command 9 on /f, opened for reading.
	int check_f()
	{
		int fd = open_fd("/f", O_RDONLY);
		EXPECT_GE(fd, 0);
		vlrnsys_args a{VLRN_VERIEXEC_CHECK_FD, uintptr_t(fd)};
		int error = vlrnsys(td, &a);
		EXPECT_EQ(close_fd(fd), 0);
		return error;
	}
	veriexec_session session;
};

TEST_F(VeriexecFd, NothingIsCheckedWhileVerifiedExecutionIsOff)
{
	ASSERT_EQ(load("/f", "not the content", 0), 0);
	EXPECT_EQ(check_f(), 0);
}

TEST_F(VeriexecFd, UnderEnforcementTheFingerprintDecides)
{
	struct row {
		const char *what;
		std::string loaded;
		uint8_t flags;
		int expect;
	};
	const row rows[] = {
	    {"exec list, matching", "hello", 0, 0},
	    {"exec list, another fingerprint", "goodbye", 0, EAUTH},
	    {"file list only, matching", "hello", VERIEXEC_FILE, 0},
	    {"file list only, another fingerprint", "goodbye", VERIEXEC_FILE, EAUTH},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		(void)veriexec_unmounted(uint32_t(rootmp->mnt_stat.f_fsid.val[0]), td);
		verifiedexecattach();
		// A fresh node, so no verdict cached on an earlier vnode decides.
		write_file("/f", "hello");
		ASSERT_EQ(load("/f", r.loaded, r.flags), 0);
		ASSERT_EQ(enforce(), 0);
		EXPECT_EQ(check_f(), r.expect);
	}
}

} // namespace
} // namespace kernel
