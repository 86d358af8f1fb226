// The file-system calls against memfs, entered through the system-call
// table: one table of (call with its arguments, the state it meets) ->
// (error, the state after), every case checked for descriptors and
// vnode references left behind; then the main paths through vnode
// descriptors, the numbering of the calls, handles, statistics and the
// dead-vnode operations.

#include <array>
#include <set>
#include <vector>

#include "fs_calls_fixture.h"
#include "sys/dirent.h"
#include "sys/poll.h"
#include "sys/socket.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace {

constexpr int S_IFIFO_MODE = 0x1000;
constexpr int S_IFCHR_MODE = 0x2000;
char *const BAD = reinterpret_cast<char *>(16);	// faults

// The functions get the fixture as an argument because the table is built once and outlives any
// single state. A null after means that the error alone is checked.
struct call_case {
	const char *name;
	std::function<int(FsCalls &)> call;
	int error;
	std::function<bool(FsCalls &)> after;	// the state the call left
};

// Asks memfs for the node behind a path, so the check does not go through the system calls being
// tested.
bool exists(FsCalls &t, const char *p) { return t.node_of(p) != nullptr; }


// Shortens the parameter list of the many lambdas below and is undefined again right after the
// table.
#define T FsCalls &t
const std::vector<call_case> &
cases()
{
	static const std::vector<call_case> table = {
	    // open
	    {"open missing", [](T) { return t.sc("open", open_args{host_user_ptr("/nope"), O_RDONLY, 0}); }, ENOENT,
		[](T) { return t.open_files() == 0; }},
	    {"open access mode 3", [](T) { return t.sc("open", open_args{host_user_ptr("/f"), 3, 0}); }, EINVAL,
		[](T) { return t.open_files() == 0; }},
	    {"open directory for writing", [](T) { return t.sc("open", open_args{host_user_ptr("/d"), O_WRONLY, 0}); },
		EISDIR, [](T) { return t.open_files() == 0; }},
	    {"open exclusive existing",
		[](T) { return t.sc("open", open_args{host_user_ptr("/f"), O_CREAT | O_EXCL | O_RDWR, 0644}); }, EEXIST,
		[](T) { return t.open_files() == 0; }},
	    {"open through a file", [](T) { return t.sc("open", open_args{host_user_ptr("/f/x"), O_RDONLY, 0}); },
		ENOTDIR, nullptr},
	    {"open bad path pointer", [](T) { return t.sc("open", open_args{host_user_ptr(BAD), O_RDONLY, 0}); },
		EFAULT, [](T) { return t.open_files() == 0; }},
	    {"open link without following",
		[](T) { return t.sc("open", open_args{host_user_ptr("/l"), O_RDONLY | O_NOFOLLOW, 0}); }, EMLINK,
		nullptr},
	    {"open creates with the mask",
		[](T) { return t.sc("open", open_args{host_user_ptr("/new"), O_CREAT | O_WRONLY, 0666}); }, 0,
		[](T) {
			// The creation mask is 022, so the requested 0666 becomes 0644. The open succeeded, so
			// exactly one descriptor must exist.
			memfs_node *n = t.node_of("/new");
			return n != nullptr && n->mode == 0644 && t.open_files() == 1;
		}},
	    {"open for writing without permission",
		[](T) { return t.as_user(5, [&] { return t.sc("open", open_args{host_user_ptr("/f"), O_WRONLY, 0}); }); },
		EACCES, [](T) { return t.open_files() == 0; }},
	    // names
	    {"mknod of a FIFO type",
		[](T) { return t.sc("mknod", mknod_args{host_user_ptr("/p"), S_IFIFO_MODE | 0644, 0}); }, EINVAL,
		[](T) { return !exists(t, "/p"); }},
	    {"mknod unprivileged",
		[](T) {
			// Creating a device node takes the superuser. The call runs under another uid, and the
			// name must not appear.
			return t.as_user(5, [&] { return t.sc("mknod", mknod_args{host_user_ptr("/c"), S_IFCHR_MODE, 3}); });
		},
		EPERM, [](T) { return !exists(t, "/c"); }},
	    {"mknod existing", [](T) { return t.sc("mknod", mknod_args{host_user_ptr("/f"), S_IFCHR_MODE, 3}); },
		EEXIST, nullptr},
	    {"mknod device", [](T) { return t.sc("mknod", mknod_args{host_user_ptr("/c"), S_IFCHR_MODE | 0600, 9}); },
		0, [](T) { memfs_node *n = t.node_of("/c"); return n && n->type == VCHR && n->rdev == 9; }},
	    {"mkfifo", [](T) { return t.sc("mkfifo", mkfifo_args{host_user_ptr("/p"), 0666}); }, 0,
		[](T) { memfs_node *n = t.node_of("/p"); return n && n->type == VFIFO && n->mode == 0644; }},
	    {"mkfifo existing", [](T) { return t.sc("mkfifo", mkfifo_args{host_user_ptr("/d"), 0666}); }, EEXIST,
		nullptr},
	    {"mkdir existing", [](T) { return t.sc("mkdir", mkdir_args{host_user_ptr("/d"), 0777}); }, EEXIST, nullptr},
	    {"mkdir in a missing directory", [](T) { return t.sc("mkdir", mkdir_args{host_user_ptr("/x/y"), 0777}); },
		ENOENT, nullptr},
	    {"mkdir under a file", [](T) { return t.sc("mkdir", mkdir_args{host_user_ptr("/f/y"), 0777}); }, ENOTDIR,
		nullptr},
	    {"mkdir", [](T) { return t.sc("mkdir", mkdir_args{host_user_ptr("/nd"), 01777}); }, 0,
		[](T) { memfs_node *n = t.node_of("/nd"); return n && n->type == VDIR && n->mode == 0755; }},
	    {"rmdir dot", [](T) { return t.sc("rmdir", path_args{host_user_ptr("/d/.")}); }, EINVAL,
		[](T) { return exists(t, "/d"); }},
	    {"rmdir a file", [](T) { return t.sc("rmdir", path_args{host_user_ptr("/f")}); }, ENOTDIR,
		[](T) { return exists(t, "/f"); }},
	    {"rmdir not empty", [](T) { return t.sc("rmdir", path_args{host_user_ptr("/d")}); }, ENOTEMPTY,
		[](T) { return exists(t, "/d/f"); }},
	    {"rmdir", [](T) { return t.sc("rmdir", path_args{host_user_ptr("/e")}); }, 0,
		[](T) { return !exists(t, "/e"); }},
	    {"unlink a directory", [](T) { return t.sc("unlink", path_args{host_user_ptr("/d")}); }, EPERM,
		[](T) { return exists(t, "/d"); }},
	    {"unlink dot", [](T) { return t.sc("unlink", path_args{host_user_ptr("/d/.")}); }, EPERM,
		[](T) { return exists(t, "/d"); }},
	    {"unlink missing", [](T) { return t.sc("unlink", path_args{host_user_ptr("/nope")}); }, ENOENT, nullptr},
	    {"unlink", [](T) { return t.sc("unlink", path_args{host_user_ptr("/d/f")}); }, 0,
		[](T) { return !exists(t, "/d/f"); }},
	    {"link", [](T) { return t.sc("link", link_args{host_user_ptr("/f"), host_user_ptr("/f2")}); }, 0,
		[](T) { return t.node_of("/f2") == t.node_of("/f") && t.node_of("/f")->nlink == 2; }},
	    {"link a directory", [](T) { return t.sc("link", link_args{host_user_ptr("/d"), host_user_ptr("/d2")}); }, EPERM,
		[](T) { return !exists(t, "/d2"); }},
	    {"link onto a name", [](T) { return t.sc("link", link_args{host_user_ptr("/f"), host_user_ptr("/l")}); }, EEXIST,
		[](T) { return t.node_of("/f")->nlink == 1; }},
	    {"link missing", [](T) { return t.sc("link", link_args{host_user_ptr("/nope"), host_user_ptr("/x")}); }, ENOENT,
		[](T) { return !exists(t, "/x"); }},
	    {"link of another user's file with the check on",
		[](T) {
			// The switch is global, so it is set just around the call and put back before the
			// error is returned; otherwise it would reach the cases that follow.
			hardlink_check_uid = 1;
			int error = t.as_user(5, [&] { return t.sc("link", link_args{host_user_ptr("/f"), host_user_ptr("/f2")}); });
			hardlink_check_uid = 0;
			return error;
		},
		EPERM, [](T) { return !exists(t, "/f2"); }},
	    {"symlink", [](T) { return t.sc("symlink", symlink_args{host_user_ptr("/d/f"), host_user_ptr("/s")}); }, 0,
		[](T) { memfs_node *n = t.node_of("/s"); return n && n->target == "/d/f"; }},
	    {"symlink onto a name", [](T) { return t.sc("symlink", symlink_args{host_user_ptr("x"), host_user_ptr("/f")}); }, EEXIST,
		nullptr},
	    {"rename", [](T) { return t.sc("rename", rename_args{host_user_ptr("/f"), host_user_ptr("/g")}); }, 0,
		[](T) { return !exists(t, "/f") && exists(t, "/g"); }},
	    {"rename a directory onto a file", [](T) { return t.sc("rename", rename_args{host_user_ptr("/d"), host_user_ptr("/f")}); },
		ENOTDIR, [](T) { return exists(t, "/d") && exists(t, "/f"); }},
	    {"rename a file onto a directory", [](T) { return t.sc("rename", rename_args{host_user_ptr("/f"), host_user_ptr("/e")}); },
		EISDIR, [](T) { return exists(t, "/f") && exists(t, "/e"); }},
	    {"rename into itself", [](T) { return t.sc("rename", rename_args{host_user_ptr("/d"), host_user_ptr("/d/sub")}); }, EINVAL,
		[](T) { return exists(t, "/d") && !exists(t, "/d/sub"); }},
	    {"rename onto a dot", [](T) { return t.sc("rename", rename_args{host_user_ptr("/d"), host_user_ptr("/e/.")}); }, EINVAL,
		[](T) { return exists(t, "/d"); }},
	    {"rename onto another link",
		[](T) {
			(void)t.sc("link", link_args{host_user_ptr("/f"), host_user_ptr("/f2")});
			// Both names already lead to one file, so the rename succeeds and removes neither. A
			// failed link above would show in the state check, which wants the two names to give
			// the same node.
			return t.sc("rename", rename_args{host_user_ptr("/f"), host_user_ptr("/f2")});
		},
		0, [](T) { return exists(t, "/f") && t.node_of("/f") == t.node_of("/f2"); }},
	    {"rename missing", [](T) { return t.sc("rename", rename_args{host_user_ptr("/nope"), host_user_ptr("/x")}); }, ENOENT,
		nullptr},
	    // attributes
	    {"access existence", [](T) { return t.sc("access", access_args{host_user_ptr("/f"), 0}); }, 0, nullptr},
	    {"access missing", [](T) { return t.sc("access", access_args{host_user_ptr("/nope"), 0}); }, ENOENT,
		nullptr},
	    {"access for writing as a user",
		[](T) { return t.as_user(5, [&] { return t.sc("access", access_args{host_user_ptr("/f"), 2}); }); }, EACCES,
		nullptr},
	    {"stat bad buffer",
		[](T) { return t.sc("stat", stat_args{host_user_ptr("/f"), host_user_ptr(reinterpret_cast<struct stat *>(BAD))}); },
		EFAULT, nullptr},
	    {"readlink of a file",
		[](T) { char b[8]; return t.sc("readlink", readlink_args{host_user_ptr("/f"), host_user_ptr(b), 8}); }, EINVAL, nullptr},
	    {"readlink into a short buffer",
		[](T) { char b[8]; return t.sc("readlink", readlink_args{host_user_ptr("/l"), host_user_ptr(b), 0}); }, 0,
		[](T) { return t.ret() == 0; }},
	    {"chmod", [](T) { return t.sc("chmod", chmod_args{host_user_ptr("/f"), 070600}); }, 0,
		[](T) { return t.node_of("/f")->mode == 0600; }},
	    {"chmod missing", [](T) { return t.sc("chmod", chmod_args{host_user_ptr("/nope"), 0600}); }, ENOENT,
		nullptr},
	    {"lchmod changes the link", [](T) { return t.sc("lchmod", chmod_args{host_user_ptr("/l"), 0700}); }, 0,
		[](T) { return t.node_of("/l")->mode == 0700 && t.node_of("/f")->mode == 0644; }},
	    {"chown", [](T) { return t.sc("chown", chown_args{host_user_ptr("/f"), 7, -1}); }, 0,
		[](T) { return t.node_of("/f")->uid == 7 && t.node_of("/f")->gid == 0; }},
	    {"chflags of a device unprivileged",
		[](T) {
			(void)t.sc("mknod", mknod_args{host_user_ptr("/c"), S_IFCHR_MODE | 0666, 1});
			// The superuser makes the device first, and only the chflags runs as the user, so
			// EPERM belongs to the flag change and not to the mknod.
			return t.as_user(5, [&] { return t.sc("chflags", chflags_args{host_user_ptr("/c"), 1}); });
		},
		EPERM, [](T) { return t.node_of("/c")->flags == 0; }},
	    {"utimes microseconds out of range",
		[](T) {
			// Microseconds run to 999999, so the second time is one too large. The modification
			// time must still be 0 afterwards: one bad value keeps both times from being set.
			timeval tv[2] = {{1, 0}, {2, 1000000}};
			return t.sc("utimes", utimes_args{host_user_ptr("/f"), host_user_ptr(tv)});
		},
		EINVAL, [](T) { return t.node_of("/f")->mtime.tv_sec == 0; }},
	    {"utimes moves the birth time back",
		[](T) {
			// A birth time later than the new modification time is pulled back to it: 500 becomes
			// 200. The 2 microseconds are stored as 2000 nanoseconds.
			t.node_of("/f")->birthtime = {500, 0};
			timeval tv[2] = {{100, 1}, {200, 2}};
			return t.sc("utimes", utimes_args{host_user_ptr("/f"), host_user_ptr(tv)});
		},
		0, [](T) {
			memfs_node *n = t.node_of("/f");
			return n->atime.tv_sec == 100 && n->mtime.tv_nsec == 2000 && n->birthtime.tv_sec == 200;
		}},
	    {"truncate negative length of a missing file",
		[](T) { return t.sc("truncate", truncate_args{host_user_ptr("/nope"), 0, -1}); }, EINVAL, nullptr},
	    {"truncate a directory", [](T) { return t.sc("truncate", truncate_args{host_user_ptr("/d"), 0, 0}); },
		EISDIR, nullptr},
	    {"truncate", [](T) { return t.sc("truncate", truncate_args{host_user_ptr("/f"), 0, 2}); }, 0,
		[](T) { return t.node_of("/f")->size == 2; }},
	    {"ftruncate a read-only descriptor",
		[](T) {
			// The file exists and the descriptor is valid, but it was not opened for writing: that
			// gives EINVAL here, while a number without a descriptor gives EBADF. The size stays
			// 5.
			int fd = t.open_fd("/f", O_RDONLY);
			return t.sc("ftruncate", ftruncate_args{fd, 0, 0});
		},
		EINVAL, [](T) { return t.node_of("/f")->size == 5; }},
	    {"ftruncate a bad descriptor", [](T) { return t.sc("ftruncate", ftruncate_args{99, 0, 0}); },
		EBADF, nullptr},
	    {"fsync a bad descriptor", [](T) { return t.sc("fsync", fd_args{-1}); }, EBADF, nullptr},
	    {"pathconf name 53", [](T) { return t.sc("pathconf", pathconf_args{host_user_ptr("/f"), 53}); }, 0,
		[](T) { return t.ret() == 0; }},
	    // directories and offsets
	    {"chdir to a file", [](T) { return t.sc("chdir", path_args{host_user_ptr("/f")}); }, ENOTDIR, nullptr},
	    {"chdir then a relative open",
		[](T) {
			// An error from chdir is returned as it is, so a failure there is not hidden by the
			// open that follows.
			int error = t.sc("chdir", path_args{host_user_ptr("/d")});
			return error != 0 ? error : t.sc("open", open_args{host_user_ptr("f"), O_RDONLY, 0});
		},
		0, [](T) { return t.open_files() == 1; }},
	    {"fchdir to a file",
		[](T) { return t.sc("fchdir", fd_args{t.open_fd("/f", O_RDONLY)}); }, ENOTDIR, nullptr},
	    {"chroot unprivileged", [](T) { return t.as_user(5, [&] {
			return t.sc("chroot", path_args{host_user_ptr("/d")}); }); }, EPERM, nullptr},
	    {"getdirentries on a write-only descriptor",
		[](T) {
			// The open mode is what fails here: a descriptor without read access gives EBADF. The
			// next case can read but is no directory, and gives EINVAL.
			int fd = t.open_fd("/f", O_WRONLY);
			char b[512];
			return t.sc("getdirentries", getdirentries_args{fd, host_user_ptr(b), sizeof(b), nullptr});
		},
		EBADF, nullptr},
	    {"getdirentries on a file",
		[](T) {
			int fd = t.open_fd("/f", O_RDONLY);
			char b[512];
			return t.sc("getdirentries", getdirentries_args{fd, host_user_ptr(b), sizeof(b), nullptr});
		},
		EINVAL, nullptr},
	    {"ogetdirentries above 64 KiB",
		[](T) {
			// 65537 is one byte above 64 KiB. The buffer is null, so EINVAL rather than EFAULT
			// shows that the size is checked before anything is copied out.
			int fd = t.open_fd("/d", O_RDONLY);
			long base;
			return t.sc("ogetdirentries", getdirentries_args{fd, nullptr, 65537, host_user_ptr(&base)});
		},
		EINVAL, nullptr},
	    {"lseek before the start",
		[](T) { return t.sc("lseek", lseek_args{t.open_fd("/f", O_RDONLY), 0, -1, SEEK_CUR}); },
		EINVAL, nullptr},
	    {"lseek bad whence",
		[](T) { return t.sc("lseek", lseek_args{t.open_fd("/f", O_RDONLY), 0, 0, 7}); }, EINVAL,
		nullptr},
	    {"lseek past the largest offset",
		[](T) {
			// The offset is the largest signed 64-bit value, 2^63 - 1. Adding the file's 5 bytes
			// would overflow, and the call must report that instead of wrapping to a negative
			// position.
			int fd = t.open_fd("/f", O_RDONLY);
			return t.sc("lseek", lseek_args{fd, 0, int64_t(~uint64_t(0) >> 1), SEEK_END});
		},
		EOVERFLOW, nullptr},
	    {"lseek a bad descriptor", [](T) { return t.sc("lseek", lseek_args{42, 0, 0, 0}); }, EBADF,
		nullptr},
	    {"revoke a file", [](T) { return t.sc("revoke", path_args{host_user_ptr("/f")}); }, EINVAL, nullptr},
	    // statistics, quotas, handles, attributes
	    {"quotactl unsupported",
		[](T) { return t.sc("quotactl", quotactl_args{host_user_ptr("/f"), 0, 0, nullptr}); }, EOPNOTSUPP,
		nullptr},
	    {"statfs missing", [](T) {
			struct statfs sf;
			return t.sc("statfs", statfs_args{host_user_ptr("/nope"), host_user_ptr(&sf)}); }, ENOENT, nullptr},
	    {"getfh unprivileged",
		[](T) {
			// The handle may stay uninitialized, as the call is refused before there is anything
			// to store in it.
			fhandle fh;
			return t.as_user(5, [&] { return t.sc("getfh", getfh_args{host_user_ptr("/f"), host_user_ptr(&fh)}); });
		},
		EPERM, nullptr},
	    {"fhopen with create",
		[](T) {
			// A handle names a file that already exists, so there is no directory or name with
			// which to create one, and O_CREAT is refused.
			fhandle fh{};
			return t.sc("fhopen", fhopen_args{host_user_ptr(&fh), O_RDONLY | O_CREAT});
		},
		EINVAL, [](T) { return t.open_files() == 0; }},
	    {"fhopen of an unmounted id",
		[](T) {
			fhandle fh{};
			// No mounted file system has this id. The answer is ESTALE, the error for a handle
			// whose file system is gone, and no descriptor may be left over.
			fh.fh_fsid = fsid_t{{12345, 678}};
			return t.sc("fhopen", fhopen_args{host_user_ptr(&fh), O_RDONLY});
		},
		ESTALE, [](T) { return t.open_files() == 0; }},
	    {"extattr without storage",
		[](T) {
			// The get call takes the same record as the set call: path, namespace, name, buffer
			// and size. memfs keeps no extended attributes, so a well-formed request still fails.
			char b[8];
			return t.sc("extattr_get_file", extattr_set_file_args{host_user_ptr("/f"), 1, host_user_ptr("user.x"), host_user_ptr(b), 8});
		},
		EOPNOTSUPP, nullptr},
	    {"extattr name of 255 characters",
		[](T) {
			// 255 characters are already too many. The length is judged before the file system is
			// asked, or the answer would be EOPNOTSUPP as in the case above.
			static const std::string name(255, 'n');
			return t.sc("extattr_delete_file", extattr_delete_file_args{host_user_ptr("/f"), 1, host_user_ptr(name.c_str())});
		},
		ENAMETOOLONG, nullptr},
	    {"extattr bad descriptor",
		[](T) { return t.sc("extattr_list_fd", extattr_list_fd_args{77, 1, nullptr, 0}); }, EBADF,
		nullptr},
	    {"extattrctl without support",
		[](T) { return t.sc("extattrctl", extattrctl_args{host_user_ptr("/"), 1, host_user_ptr("/f"), 1, host_user_ptr("x")}); }, EOPNOTSUPP,
		nullptr},
	};
	return table;
}
#undef T

TEST_F(FsCalls, EachCallMeetsItsErrorAndLeavesItsState)
{
	bool first = true;
	for (const call_case &c : cases()) {
		SCOPED_TRACE(c.name);
		// The framework has set up the fixture for the first case and will take down the last one.
		// In between the loop rebuilds it by hand, so each case starts from the same files and may
		// destroy them freely.
		if (!first) {
			TearDown();
			SetUp();
		}
		first = false;
		EXPECT_EQ(c.call(*this), c.error);
		if (c.after)
			EXPECT_TRUE(c.after(*this)) << "state after";
		// Asked after the state check, so that references taken by the lookups in that check are
		// covered as well.
		EXPECT_TRUE(vnodes_released()) << "vnode references or locks left behind";
	}
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

TEST(FsSyscallTable, EveryCallHasItsOwnNumberAndIsInTheTable)
{
	std::set<int> numbers;
	std::set<std::string> names;
	for (const fs_syscall &c : fs_syscall_table) {
		SCOPED_TRACE(c.name);
		// insert reports false in second when the value was in the set already, which makes the
		// set a test for duplicates.
		EXPECT_TRUE(numbers.insert(c.number).second) << "number " << c.number << " shared";
		EXPECT_TRUE(names.insert(c.name).second) << "name listed twice";
		// These two stop the test on failure instead of going on, because the number is used as an
		// index into sysent right below.
		ASSERT_GT(c.number, 0);
		ASSERT_LT(c.number, SYS_MAXSYSCALL);
		// Nothing entered later took the number over.
		EXPECT_EQ(reinterpret_cast<void *>(sysent[c.number].sy_call),
		    reinterpret_cast<void *>(c.entry.sy_call));
		EXPECT_EQ(sysent[c.number].sy_narg, c.entry.sy_narg);
	}
	// None of the numbers the other subsystems hold.
	const int others[] = {SYS_read, SYS_write, SYS_close, SYS_fstat, SYS_mount, SYS_unmount,
		SYS___getcwd, SYS_nmount, SYS_kqueue, SYS_sendfile, SYS___sysctl, SYS_execve};
	// These numbers belong to calls that are entered elsewhere. One of them showing up in the
	// file-system table would mean that two subsystems fill the same slot.
	for (int n : others)
		EXPECT_EQ(numbers.count(n), 0u) << n;
	EXPECT_EQ(fs_call_number("open"), 5);
	EXPECT_EQ(fs_call_number("lseek"), 199);
}

// A file written, read back, sought and stat'ed through its descriptor.
TEST_F(FsCalls, DescriptorReadsWritesSeeksAndStats)
{
	int fd = open_fd("/n", O_CREAT | O_RDWR, 0640);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(rw(fd, const_cast<char *>("0123456789"), 10, true), 10);
	// The write left the offset at 10. Going back to 2 and reading 4 bytes gives 2345, and the
	// seek from the end lands on 10 - 3 = 7.
	EXPECT_EQ(sc("lseek", lseek_args{fd, 0, 2, SEEK_SET}), 0);
	EXPECT_EQ(ret(), 2);
	char buf[16] = {};
	EXPECT_EQ(rw(fd, buf, 4, false), 4);
	EXPECT_STREQ(buf, "2345");
	EXPECT_EQ(sc("lseek", lseek_args{fd, 0, -3, SEEK_END}), 0);
	EXPECT_EQ(ret(), 7);
	// Seeking past the end is allowed and does not change the size, as the fstat below confirms
	// with 10.
	EXPECT_EQ(sc("lseek", lseek_args{fd, 0, 20, SEEK_SET}), 0);
	int avail = 1;
	// The count is size minus offset, 10 - 20 = -10: it is not cut off at zero. avail starts at 1
	// so that an untouched result would show.
	ioctl_args ia{fd, 0x4004667f, host_user_ptr(reinterpret_cast<char *>(&avail))};	// bytes readable
	EXPECT_EQ(sysent[SYS_ioctl].sy_call(td, &ia), 0);
	EXPECT_EQ(avail, -10);
	struct stat sb;
	// fstat, like ioctl, is called through sysent by its number, whereas sc looks a call up by
	// name.
	fstat_args fa{fd, host_user_ptr(&sb)};
	EXPECT_EQ(sysent[SYS_fstat].sy_call(td, &fa), 0);
	EXPECT_EQ(sb.st_mode, S_IFREG | 0640);
	EXPECT_EQ(sb.st_size, 10);
	EXPECT_EQ(sb.st_blksize, 4096u);
	EXPECT_EQ(sb.st_blocks, 0);	// 10 bytes >> 9
	EXPECT_EQ(sb.st_gen, 7u);	// the super-user sees the generation
	EXPECT_EQ(close_fd(fd), 0);
	// The lambda returns the error if there is one and the generation otherwise, so the 0 proves
	// both that stat worked and that the generation is hidden from ordinary users. Mode 0640 is no
	// obstacle, since stat needs no read permission on the file.
	EXPECT_EQ(as_user(5, [&] { struct stat s; int e = kern_stat(td, "/n", UIO_SYSSPACE, &s);
		return e != 0 ? e : int(s.st_gen); }), 0);
	struct stat ls;
	EXPECT_EQ(sc("lstat", stat_args{host_user_ptr("/l"), host_user_ptr(&ls)}), 0);
	// 0xa1ff is the link type 0xa000 with mode 0777. lstat describes the link itself, while the
	// stat after it follows to /f and finds a regular file of 5 bytes.
	EXPECT_EQ(ls.st_mode, 0xa1ff);
	EXPECT_EQ(sc("stat", stat_args{host_user_ptr("/l"), host_user_ptr(&ls)}), 0);
	EXPECT_EQ(ls.st_mode, S_IFREG | 0644);
	EXPECT_EQ(ls.st_size, 5);
	// readlink reports 1 byte and adds no NUL. The zero-filled array supplies the end that the
	// string comparison needs.
	char target[8] = {};
	EXPECT_EQ(sc("readlink", readlink_args{host_user_ptr("/l"), host_user_ptr(target), 8}), 0);
	EXPECT_EQ(ret(), 1);
	EXPECT_STREQ(target, "f");
}

TEST_F(FsCalls, SequentialCountGrowsAlongARunAndDropsOnAJump)
{
	char big[40000] = {};
	int fd = open_fd("/f", O_RDWR);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(rw(fd, big, 40000, true), 40000);
	file *fp = proc0.p_fd->fd_ofiles[fd];
	// The count starts at 1 and grows with the size of each request: 40000 bytes add 3 and 20000
	// add 2, which fits 16 KiB blocks rounded up.
	EXPECT_EQ(fp->f_seqcount, 1 + 3);
	ASSERT_EQ(sc("lseek", lseek_args{fd, 0, 0, SEEK_SET}), 0);
	EXPECT_EQ(rw(fd, big, 20000, false), 20000);
	// Going back to offset 0 does not count as a jump, so the run goes on from 4.
	EXPECT_EQ(fp->f_seqcount, 4 + 2);
	EXPECT_EQ(rw(fd, big, 20000, false), 20000);
	EXPECT_EQ(fp->f_seqcount, 8);
	// Offset 5 is neither the start of the file nor where the last read ended, so the count drops
	// to 1.
	ASSERT_EQ(sc("lseek", lseek_args{fd, 0, 5, SEEK_SET}), 0);
	EXPECT_EQ(rw(fd, big, 10, false), 10);
	EXPECT_EQ(fp->f_seqcount, 1);
	// Each write goes on where the last transfer ended and adds 3. A hundred of them would pass
	// 300, but the count stops at 127.
	for (int i = 0; i < 100; i++)
		(void)rw(fd, big, 40000, true);
	EXPECT_EQ(fp->f_seqcount, 127);
	EXPECT_EQ(close_fd(fd), 0);
}

TEST_F(FsCalls, DirectoryListsItsEntriesAndTheOldFormKeepsNameLengths)
{
	int fd = open_fd("/d", O_RDONLY);
	ASSERT_GE(fd, 0);
	char buf[512];
	long base = -1;
	ASSERT_EQ(sc("getdirentries", getdirentries_args{fd, host_user_ptr(buf), sizeof(buf), host_user_ptr(&base)}), 0);
	int len = ret();
	EXPECT_EQ(base, 0);
	std::vector<std::string> names;
	// Records vary in length, so the walk steps by d_reclen, and each name is taken by d_namlen
	// rather than by its NUL.
	for (int at = 0; at < len;) {
		auto *de = reinterpret_cast<dirent *>(buf + at);
		names.emplace_back(de->d_name, de->d_namlen);
		at += de->d_reclen;
	}
	EXPECT_EQ(names, (std::vector<std::string>{".", "..", "f"}));
	// At the end: nothing more, the base is where the read began.
	ASSERT_EQ(sc("getdirentries", getdirentries_args{fd, host_user_ptr(buf), sizeof(buf), host_user_ptr(&base)}), 0);
	EXPECT_EQ(ret(), 0);
	// The offset of a memfs directory counts entries, not bytes: after three entries the base is
	// 3.
	EXPECT_EQ(base, 3);
	// The old call reads through the same descriptor, which stands at the end, so the offset must
	// go back first.
	ASSERT_EQ(sc("lseek", lseek_args{fd, 0, 0, SEEK_SET}), 0);
	ASSERT_EQ(sc("ogetdirentries", getdirentries_args{fd, host_user_ptr(buf), sizeof(buf), host_user_ptr(&base)}), 0);
	uint16_t namlen;
	// The old record has a 16-bit name length at byte 6, so both bytes are read together. A record
	// left in the new form would not give 1 here.
	memcpy(&namlen, buf + 6, 2);
	EXPECT_EQ(namlen, 1);	// "."
	EXPECT_EQ(close_fd(fd), 0);
}

TEST_F(FsCalls, CreationMaskAndChrootRules)
{
	// Only the permission bits are kept: 070077 becomes 077. The call returns the mask it
	// replaced, 022, and the new one turns 0777 into 0700 for the directory made next.
	EXPECT_EQ(sc("umask", umask_args{070077}), 0);
	EXPECT_EQ(ret(), 022);
	EXPECT_EQ(proc0.p_fd->fd_cmask, 077);
	EXPECT_EQ(sc("mkdir", mkdir_args{host_user_ptr("/m"), 0777}), 0);
	EXPECT_EQ(node_of("/m")->mode, 0700);
	// An open directory stops a second chroot (the default rule).
	int dfd = open_fd("/d", O_RDONLY);
	ASSERT_GE(dfd, 0);
	// The first chroot passes even with the directory open, because the root has not been moved
	// yet. It also records the new root as the jail directory.
	EXPECT_EQ(sc("chroot", path_args{host_user_ptr("/d")}), 0);
	EXPECT_EQ(proc0.p_fd->fd_jdir, proc0.p_fd->fd_rdir);
	vnode *jail = proc0.p_fd->fd_jdir;
	// The process is now confined and still has a directory open, which could lead outside the new
	// root, so the second chroot is refused until that descriptor is closed.
	EXPECT_EQ(sc("chroot", path_args{host_user_ptr("/")}), EPERM);	// "/" is /d now
	EXPECT_EQ(close_fd(dfd), 0);
	EXPECT_EQ(sc("chroot", path_args{host_user_ptr("/")}), 0);
	EXPECT_EQ(proc0.p_fd->fd_jdir, jail);	// set only the first time
	// Paths now resolve below /d.
	EXPECT_EQ(sc("access", access_args{host_user_ptr("/f"), 0}), 0);
	EXPECT_EQ(sc("access", access_args{host_user_ptr("/e"), 0}), ENOENT);
}

TEST_F(FsCalls, StatisticsHandlesAndSync)
{
	// Without a buffer the call just counts the mounted file systems, so that a caller can size
	// its array.
	ASSERT_EQ(sc("getfsstat", getfsstat_args{nullptr, 0, MNT_NOWAIT}), 0);
	EXPECT_EQ(ret(), 1);
	struct statfs sf[2];
	// There is room for two records and one mount, so 1 is returned and sf[1] stays free for the
	// calls below.
	ASSERT_EQ(sc("getfsstat", getfsstat_args{host_user_ptr(sf), sizeof(sf), MNT_WAIT}), 0);
	EXPECT_EQ(ret(), 1);
	EXPECT_EQ(sf[0].f_version, STATFS_VERSION);
	EXPECT_EQ(sf[0].f_namemax, 255u);
	EXPECT_EQ(sf[0].f_bsize, uint64_t(MEMFS_BSIZE));
	EXPECT_NE(sf[0].f_fsid.val[0], 0);
	EXPECT_STREQ(sf[0].f_mntfromname, "memfs");
	// Unprivileged callers see no file-system id.
	EXPECT_EQ(as_user(5, [&] { return sc("statfs", statfs_args{host_user_ptr("/d/f"), host_user_ptr(&sf[1])}); }), 0);
	EXPECT_EQ(sf[1].f_fsid.val[0], 0);
	ostatfs osf;
	ASSERT_EQ(sc("quilmar4_statfs", ostatfs_args{host_user_ptr("/"), host_user_ptr(&osf)}), 0);
	EXPECT_EQ(osf.f_bsize, MEMFS_BSIZE);
	EXPECT_STREQ(osf.f_mntfromname, "memfs");
	// The counter is read first and compared afterwards, since memfs may have been synced before
	// this point.
	int calls = memfs_of(rootmp)->sync_calls;
	EXPECT_EQ(sc("sync", sync_args{0}), 0);
	EXPECT_EQ(memfs_of(rootmp)->sync_calls, calls + 1);

	fhandle fh, lfh;
	// getfh follows the link to /f and lgetfh stops at the link, so the two handles must differ.
	ASSERT_EQ(sc("getfh", getfh_args{host_user_ptr("/l"), host_user_ptr(&fh)}), 0);
	ASSERT_EQ(sc("lgetfh", getfh_args{host_user_ptr("/l"), host_user_ptr(&lfh)}), 0);
	EXPECT_NE(memcmp(&fh, &lfh, sizeof(fh)), 0);	// the link itself
	struct stat sb;
	ASSERT_EQ(sc("fhstat", fhstat_args{host_user_ptr(&fh), host_user_ptr(&sb)}), 0);
	EXPECT_EQ(sb.st_ino, f->ino);
	ASSERT_EQ(sc("fhopen", fhopen_args{host_user_ptr(&fh), O_RDONLY}), 0);
	int fd = ret();
	char buf[8] = {};
	// 8 bytes are asked for and the file has 5. The array is zeroed, so the text is still
	// terminated.
	EXPECT_EQ(rw(fd, buf, 8, false), 5);
	EXPECT_STREQ(buf, "hello");
	// A link cannot be opened through its handle either: the error is the EMLINK that O_NOFOLLOW
	// gives for a path.
	EXPECT_EQ(sc("fhopen", fhopen_args{host_user_ptr(&lfh), O_RDONLY}), EMLINK);
	EXPECT_EQ(close_fd(fd), 0);
	EXPECT_EQ(sc("fhstatfs", fhstatfs_args{host_user_ptr(&fh), host_user_ptr(&sf[1])}), 0);
	EXPECT_EQ(sf[1].f_fsid.val[0], sf[0].f_fsid.val[0]);
}

TEST_F(FsCalls, DeadVnodeFailsEveryUseButATerminalRead)
{
	int fd = open_fd("/f", O_RDONLY);
	ASSERT_GE(fd, 0);
	vnode *vp = proc0.p_fd->fd_ofiles[fd]->f_vnode;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// Reclaims the vnode under an open descriptor, as a forced unmount would. The descriptor's
	// reference keeps the structure valid, so vp can be used to the end of the test.
	vgone(vp);
	(void)VOP_UNLOCK(vp, 0, td);
	ASSERT_EQ(vp->v_op, &dead_vnodeops);
	char buf[4];
	// rw returns a byte count or the negated error, hence -EIO.
	EXPECT_EQ(rw(fd, buf, 4, false), -EIO);
	EXPECT_EQ(VOP_POLL(vp, POLLIN, nullptr, td), POLLHUP);
	EXPECT_EQ(VOP_OPEN(vp, FREAD, nullptr, td, -1), ENXIO);
	struct stat sb;
	fstat_args fa{fd, host_user_ptr(&sb)};
	EXPECT_EQ(sysent[SYS_fstat].sy_call(td, &fa), EBADF);
	struct statfs sf;
	EXPECT_EQ(sc("fstatfs", fstatfs_args{fd, host_user_ptr(&sf)}), EBADF);
	// With the terminal mark the same read reports 0 bytes, the end of file, so that a program
	// reading from a terminal that has gone stops instead of failing.
	vp->v_vflag |= VV_ISTTY;
	EXPECT_EQ(rw(fd, buf, 4, false), 0);
	EXPECT_EQ(close_fd(fd), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Describes one vfs_export request on the root mount and what must be seen afterwards. An addrlen
// of 0 asks for the default entry, which answers clients that no address rule names.
struct export_case {
	const char *name;
	int flags;
	u_int cred_version;
	u_char addrlen;
	const char *index;
	int error;		// of vfs_export
	int checkexp;		// what the export check answers afterwards
	int mnt_flags;		// export bits of the mount afterwards
};

TEST_F(FsCalls, ExportsKeepTheDefaultEntry)
{
	constexpr int EXP = MNT_EXPORTED, DEF = MNT_DEFEXPORTED, PUB = MNT_EXPUBLIC;
	// A refused request must leave no export behind: the check still gives EACCES and no flag is
	// set. The first case gives a length of 16 but no address, which faults. A public export
	// without an address is also the default one, hence three flags.
	const export_case cases[] = {
		{"an address rule without its address", EXP, 0, 16, nullptr, EFAULT, EACCES, 0},
		{"default", EXP, 0, 0, nullptr, 0, 0, EXP | DEF},
		{"bad credential version", EXP, 1, 0, nullptr, EINVAL, EACCES, 0},
		{"address too long", EXP, 0, 233, nullptr, EINVAL, EACCES, 0},
		{"delete without an export", MNT_DELEXPORT, 0, 0, nullptr, ENOENT, EACCES, 0},
		{"public", EXP | PUB, 0, 0, "index.html", 0, 0, EXP | DEF | PUB},
		{"public index with a slash", EXP | PUB, 0, 0, "a/b", EINVAL, EACCES, 0},
	};
	for (const export_case &c : cases) {
		SCOPED_TRACE(c.name);
		export_args ea{};
		ea.ex_flags = c.flags;
		ea.ex_anon.cr_version = c.cred_version;
		ea.ex_anon.cr_uid = 65534;
		ea.ex_anon.cr_ngroups = 1;
		ea.ex_anon.cr_groups[0] = 65533;
		ea.ex_addrlen = c.addrlen;
		ea.ex_indexfile = const_cast<char *>(c.index);
		EXPECT_EQ(vfs_export(rootmp, &ea), c.error);
		int exflags = 0;
		ucred *anon = nullptr;
		// The null address matches no address rule, so a success can come only from the default
		// entry.
		EXPECT_EQ(rootmp->mnt_op->vfs_checkexp(rootmp, nullptr, &exflags, &anon), c.checkexp);
		if (c.checkexp == 0) {
			// The check returns the flags as they were requested. The mount's own flags also carry
			// MNT_DEFEXPORTED, which the request did not contain.
			EXPECT_EQ(exflags, c.flags);
			EXPECT_EQ(anon->cr_uid, 65534u);
			EXPECT_EQ(anon->cr_groups[0], 65533u);
		}
		EXPECT_EQ(rootmp->mnt_flag & (EXP | DEF | PUB), c.mnt_flags);
		// Back to no export for the next case.
		if (rootmp->mnt_export != nullptr) {
			// Deleting is tried only when there is an export, because deleting nothing fails with
			// ENOENT, as one of the cases shows.
			export_args del{};
			del.ex_flags = MNT_DELEXPORT;
			EXPECT_EQ(vfs_export(rootmp, &del), 0);
		}
		EXPECT_EQ(rootmp->mnt_flag & (EXP | DEF | PUB), 0);
	}
	// The same mount may be made public again; deleting clears it.
	export_args pub{};
	pub.ex_flags = EXP | PUB;
	EXPECT_EQ(vfs_export(rootmp, &pub), 0);
	EXPECT_EQ(vfs_export(rootmp, &pub), 0);
	export_args del{};
	del.ex_flags = MNT_DELEXPORT;
	EXPECT_EQ(vfs_export(rootmp, &del), 0);
	EXPECT_EQ(rootmp->mnt_flag & PUB, 0);
}

TEST_F(FsCalls, ExportRulesNameClientsByAddressAndMask)
{
	// Builds an internet socket address byte by byte: length, family, a zero port in bytes 2 and
	// 3, then the four address bytes in network order.
	auto sin = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
		std::array<uint8_t, 16> v{};
		v[0] = 16;
		v[1] = AF_INET;
		v[4] = a;
		v[5] = b;
		v[6] = c;
		v[7] = d;
		return v;
	};
	auto host = sin(10, 1, 0, 2), net = sin(10, 2, 0, 0), mask = sin(255, 255, 0, 0);
	export_args one{};
	one.ex_flags = MNT_EXPORTED | MNT_EXRDONLY;
	one.ex_anon.cr_uid = 1;
	one.ex_addr = host.data();
	one.ex_addrlen = 16;
	ASSERT_EQ(vfs_export(rootmp, &one), 0);
	export_args two{};
	two.ex_flags = MNT_EXPORTED;
	two.ex_anon.cr_uid = 2;
	two.ex_addr = net.data();
	two.ex_addrlen = 16;
	two.ex_mask = mask.data();
	two.ex_masklen = 16;
	ASSERT_EQ(vfs_export(rootmp, &two), 0);
	struct {
		std::array<uint8_t, 16> addr;
		int error, flags;
		uid_t anon;
	} cases[] = {
		{sin(10, 1, 0, 2), 0, MNT_EXPORTED | MNT_EXRDONLY, 1},
		{sin(10, 1, 0, 3), EACCES, 0, 0},
		{sin(10, 2, 9, 9), 0, MNT_EXPORTED, 2},
		{sin(10, 3, 0, 1), EACCES, 0, 0},
	};
	for (auto &c : cases) {
		int exflags = 0;
		ucred *anon = nullptr;
		EXPECT_EQ(rootmp->mnt_op->vfs_checkexp(rootmp, c.addr.data(), &exflags, &anon), c.error);
		if (c.error == 0) {
			EXPECT_EQ(exflags, c.flags);
			EXPECT_EQ(anon->cr_uid, c.anon);
		}
	}
	// No rule names a missing address; the default export then answers.
	int exflags = 0;
	ucred *anon = nullptr;
	EXPECT_EQ(rootmp->mnt_op->vfs_checkexp(rootmp, nullptr, &exflags, &anon), EACCES);
	export_args def{};
	def.ex_flags = MNT_EXPORTED;
	def.ex_anon.cr_uid = 3;
	ASSERT_EQ(vfs_export(rootmp, &def), 0);
	// This address fits neither rule, so uid 3 shows that the default entry stepped in.
	auto other = sin(192, 168, 0, 1);
	EXPECT_EQ(rootmp->mnt_op->vfs_checkexp(rootmp, other.data(), &exflags, &anon), 0);
	EXPECT_EQ(anon->cr_uid, 3u);
	export_args del{};
	del.ex_flags = MNT_DELEXPORT;
	EXPECT_EQ(vfs_export(rootmp, &del), 0);
	// Deleting removes the address rules along with the default: even the host that had a rule of
	// its own is refused now.
	EXPECT_EQ(rootmp->mnt_op->vfs_checkexp(rootmp, host.data(), &exflags, &anon), EACCES);
}

} // namespace
} // namespace kernel
