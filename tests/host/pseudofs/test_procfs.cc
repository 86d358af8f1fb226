// The process file system on the host's process 0: the link to the caller,
// the status line and its escapes, the limits file, the hiding of the map
// and the debugger's files for system processes, and the modes of a set-id
// process's files.

#include "../vfs/fs_calls_fixture.h"
#include "fs/procfs/procfs.h"
#include "sys/eventhandler.h"

namespace kernel {

extern vfsconf procfs_vfsconf;

namespace {

// Every test edits the one global proc0, so its command name and flags are saved after the mount
// and put back in TearDown before the base fixture shuts down.
class ProcfsTest : public FsCalls {
protected:
	char saved_comm[20];
	int saved_flag;

	void SetUp() override
	{
		FsCalls::SetUp();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);
		pfs_vncache_load();
		// The static flag outlives each fixture object, so the file system type is registered once
		// for the whole run, while the mount below is made anew for each test.
		static bool registered;
		if (!registered)
			ASSERT_EQ(vfs_register(&procfs_vfsconf), 0);
		registered = true;
		// The directory has to exist before the mount, since /proc is the path it covers.
		memfs_add(rootmp, root(), "proc", VDIR);
		ASSERT_EQ(kernel_vmount(0, "fstype", "procfs", "fspath", "/proc", nullptr), 0);
		memcpy(saved_comm, proc0.p_comm, sizeof(saved_comm));
		saved_flag = proc0.p_flag;
	}

	void TearDown() override
	{
		memcpy(proc0.p_comm, saved_comm, sizeof(saved_comm));
		proc0.p_flag = saved_flag;
		FsCalls::TearDown();
	}

	std::string path(const char *leaf)
	{
		return "/proc/" + std::to_string(proc0.p_pid) + "/" + leaf;
	}

	// Makes a single read, so at most 2048 bytes come back. The helpers return a negated errno; it
	// is turned positive for err, and the text is empty on failure. An empty string alone
	// therefore does not tell an error from an empty file.
	std::string read_all(const std::string &p, int *err = nullptr)
	{
		int fd = open_fd(p.c_str(), O_RDONLY);
		if (fd < 0) {
			if (err != nullptr)
				*err = -fd;
			return "";
		}
		char buf[2048];
		int n = rw(fd, buf, sizeof(buf), false);
		EXPECT_EQ(close_fd(fd), 0);
		if (err != nullptr)
			*err = n < 0 ? -n : 0;
		return n < 0 ? "" : std::string(buf, size_t(n));
	}

	// One int carries both outcomes: permission bits when the stat succeeds, a negated errno when
	// it fails. A hidden file gives -ENOENT, while a visible file without permissions gives 0.
	int mode_of(const std::string &p)
	{
		struct stat sb;
		int error = kern_stat(td, p.c_str(), UIO_SYSSPACE, &sb);
		return error != 0 ? -error : sb.st_mode & 07777;
	}
};

TEST_F(ProcfsTest, CurprocNamesTheCaller)
{
	char buf[32] = {};
	ASSERT_EQ(kern_readlink(td, "/proc/curproc", UIO_SYSSPACE, buf, UIO_SYSSPACE, sizeof(buf)),
	    0);
	// The link text is cut to the length the call returned, not read up to a terminator.
	EXPECT_EQ(std::string(buf, size_t(ret())), std::to_string(proc0.p_pid));
}

TEST_F(ProcfsTest, StatusEscapesTheCommandName)
{
	// Escapes are a backslash and three octal digits: a space (0x20) becomes \040 and a backslash
	// (0x5c) becomes \134. The blank that ends each expected text is the field separator, so a
	// name with extra characters after it would not match.
	struct {
		const char *comm;
		const char *shown;
	} cases[] = {
		{"init", "init "},
		{"a b", "a\\040b "},
		{"back\\slash", "back\\134slash "},
		{"\x7f\x80", "\\177\\200 "},
		{"", "\\000 "},
	};
	for (auto &c : cases) {
		// Clearing the whole array first keeps the tail of a longer name, such as back\slash, out
		// of the next, shorter case.
		memset(proc0.p_comm, 0, sizeof(proc0.p_comm));
		memcpy(proc0.p_comm, c.comm, strlen(c.comm));
		std::string s = read_all(path("status"));
		EXPECT_EQ(s.substr(0, strlen(c.shown)), c.shown) << s;
		EXPECT_EQ(s.back(), '\n');
	}
	// Name, pid, parent, group, session, terminal, flags, times, wait
	// message, credentials and jail.
	std::string s = read_all(path("status"));
	// Counts the places where a run of non-blank characters starts. The last case left the name
	// empty, but it still counts as one field because it is shown as \000.
	int fields = 0;
	for (size_t i = 0, n = s.size(); i < n; i++)
		if (s[i] != ' ' && s[i] != '\n' && (i == 0 || s[i - 1] == ' '))
			fields++;
	EXPECT_EQ(fields, 15) << s;
	EXPECT_NE(s.find(" - "), std::string::npos) << "no controlling terminal";
	EXPECT_EQ(s.substr(s.size() - 3), " -\n") << "not jailed";
}

TEST_F(ProcfsTest, RlimitHasElevenLinesWithUnlimitedAsMinusOne)
{
	proc0.p_limit->pl_rlimit[RLIMIT_NOFILE] = {64, 64};
	proc0.p_limit->pl_rlimit[0] = {RLIM_INFINITY, RLIM_INFINITY};
	std::string s = read_all(path("rlimit"));
	EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 11) << s;
	EXPECT_EQ(s.substr(0, 10), "cpu -1 -1\n");
	EXPECT_NE(s.find("\nnofile 64 64\n"), std::string::npos) << s;
	// If vmem were missing, rfind would give npos and substr would throw, so the test fails by
	// exception here.
	EXPECT_EQ(s.substr(s.rfind("vmem"), 4), "vmem");
}

TEST_F(ProcfsTest, SystemProcessesHideMapAndDebuggerFiles)
{
	proc0.p_flag |= P_SYSTEM;
	for (const char *leaf : {"map", "file", "regs", "fpregs", "dbregs", "mem", "note"})
		EXPECT_EQ(mode_of(path(leaf)), -ENOENT) << leaf;
	EXPECT_GE(mode_of(path("status")), 0);
	// With only this flag cleared, the same paths become visible again with their ordinary modes.
	proc0.p_flag &= ~P_SYSTEM;
	EXPECT_EQ(mode_of(path("mem")), 0600);
	EXPECT_EQ(mode_of(path("regs")), 0600);
	EXPECT_EQ(mode_of(path("ctl")), 0200);
	EXPECT_EQ(mode_of(path("status")), 0444);
	EXPECT_EQ(mode_of("/proc/" + std::to_string(proc0.p_pid)), 0555);
}

TEST_F(ProcfsTest, EverythingOfASetIdProcessHasModeZero)
{
	// P_SYSTEM is cleared first so that P_SUGID alone decides the result: the files stay visible,
	// with mode 0.
	proc0.p_flag &= ~P_SYSTEM;
	proc0.p_flag |= P_SUGID;
	EXPECT_EQ(mode_of(path("ctl")), 0);
	EXPECT_EQ(mode_of("/proc/" + std::to_string(proc0.p_pid)), 0);
}

TEST_F(ProcfsTest, ControlWritesAndStopEventRequests)
{
	proc0.p_flag &= ~P_SYSTEM;
	int fd = open_fd(path("ctl").c_str(), O_WRONLY);
	ASSERT_GE(fd, 0);
	char bad[] = "attach now";
	EXPECT_EQ(rw(fd, bad, int(strlen(bad)), true), -EOPNOTSUPP);
	// The trailing newline is accepted: the word is recognised and the refusal is EINVAL, not the
	// EOPNOTSUPP of an unknown command.
	char self[] = "attach\n";
	EXPECT_EQ(rw(fd, self, int(strlen(self)), true), -EINVAL) << "not one's own process";
	char run[] = "run";
	EXPECT_EQ(rw(fd, run, int(strlen(run)), true), -EBUSY) << "not stopped under a trace";
	EXPECT_EQ(close_fd(fd), 0);
	EXPECT_EQ(findname(signames, "kill", 4)->nm_val, 9);
	// The given length must match the whole name, so neither a prefix nor a longer word finds an
	// entry.
	EXPECT_EQ(findname(signames, "kil", 3), nullptr);
	EXPECT_EQ(findname(ctlnames, "attachx", 7), nullptr);

	fd = open_fd(path("mem").c_str(), O_RDWR);
	ASSERT_GE(fd, 0);
	file *fp = proc0.p_fd->fd_ofiles[fd];
	int mask = S_SCE;
	// Called on the file directly, the ioctls return a positive errno, unlike the negated ones
	// from rw.
	ASSERT_EQ(fo_ioctl(fp, PROCFS_STOP_SET, &mask, td->td_ucred, td), 0);
	procfs_stop_status ps{};
	ASSERT_EQ(fo_ioctl(fp, PROCFS_STATUS, &ps, td->td_ucred, td), 0);
	EXPECT_EQ(ps.state, 1);
	EXPECT_EQ(ps.events, uint32_t(S_SCE));
	// Signal 129 is refused only once p_step is set; before that the request returns 0 without
	// judging the signal. A signal of 0 is then accepted and clears p_step.
	int sig = 129;
	EXPECT_EQ(fo_ioctl(fp, PROCFS_CONTINUE, &sig, td->td_ucred, td), 0) << "not stopped: nothing";
	proc0.p_step = 1;
	EXPECT_EQ(fo_ioctl(fp, PROCFS_CONTINUE, &sig, td->td_ucred, td), EINVAL);
	sig = 0;
	EXPECT_EQ(fo_ioctl(fp, PROCFS_CONTINUE, &sig, td->td_ucred, td), 0);
	EXPECT_EQ(proc0.p_step, 0u);
	int flags = PF_LINGER;
	ASSERT_EQ(fo_ioctl(fp, PROCFS_SET_FLAGS, &flags, td->td_ucred, td), 0);
	int got = 0;
	ASSERT_EQ(fo_ioctl(fp, PROCFS_GET_FLAGS, &got, td->td_ucred, td), 0);
	EXPECT_EQ(got, PF_LINGER);
	EXPECT_EQ(fo_ioctl(fp, 0x40047099, &got, td->td_ucred, td), ENOTTY);
	EXPECT_EQ(close_fd(fd), 0);
	EXPECT_EQ(proc0.p_stops, u_int(S_SCE)) << "linger keeps the events";
	fd = open_fd(path("mem").c_str(), O_RDWR);
	fp = proc0.p_fd->fd_ofiles[fd];
	flags = 0;
	ASSERT_EQ(fo_ioctl(fp, PROCFS_SET_FLAGS, &flags, td->td_ucred, td), 0);
	EXPECT_EQ(close_fd(fd), 0);
	EXPECT_EQ(proc0.p_stops, 0u) << "the last close clears them";
}

} // namespace

} // namespace kernel
