// The file-system calls against memfs, entered through the system-call
// table: one table of (call with its arguments, the state it meets) ->
// (error, the state after), every case checked for descriptors and
// vnode references left behind; then the main paths through vnode
// descriptors, the numbering of the calls, handles, statistics and the
// dead-vnode operations.

#include <vector>

#include "fs_calls_fixture.h"
#include "sys/dirent.h"
#include "sys/poll.h"

namespace kernel {
namespace {

constexpr int S_IFIFO_MODE = 0x1000;
constexpr int S_IFCHR_MODE = 0x2000;
char *const BAD = reinterpret_cast<char *>(16);	// faults

struct call_case {
	const char *name;
	std::function<int(FsCalls &)> call;
	int error;
	std::function<bool(FsCalls &)> after;	// the state the call left
};

bool exists(FsCalls &t, const char *p) { return t.node_of(p) != nullptr; }


#define T FsCalls &t
const std::vector<call_case> &
cases()
{
	static const std::vector<call_case> table = {
	    // open
	    {"open missing", [](T) { return t.sc("open", open_args{"/nope", O_RDONLY, 0}); }, ENOENT,
		[](T) { return t.open_files() == 0; }},
	    {"open access mode 3", [](T) { return t.sc("open", open_args{"/f", 3, 0}); }, EINVAL,
		[](T) { return t.open_files() == 0; }},
	    {"open directory for writing", [](T) { return t.sc("open", open_args{"/d", O_WRONLY, 0}); },
		EISDIR, [](T) { return t.open_files() == 0; }},
	    {"open exclusive existing",
		[](T) { return t.sc("open", open_args{"/f", O_CREAT | O_EXCL | O_RDWR, 0644}); }, EEXIST,
		[](T) { return t.open_files() == 0; }},
	    {"open through a file", [](T) { return t.sc("open", open_args{"/f/x", O_RDONLY, 0}); },
		ENOTDIR, nullptr},
	    {"open bad path pointer", [](T) { return t.sc("open", open_args{BAD, O_RDONLY, 0}); },
		EFAULT, [](T) { return t.open_files() == 0; }},
	    {"open link without following",
		[](T) { return t.sc("open", open_args{"/l", O_RDONLY | O_NOFOLLOW, 0}); }, EMLINK,
		nullptr},
	    {"open creates with the mask",
		[](T) { return t.sc("open", open_args{"/new", O_CREAT | O_WRONLY, 0666}); }, 0,
		[](T) {
			memfs_node *n = t.node_of("/new");
			return n != nullptr && n->mode == 0644 && t.open_files() == 1;
		}},
	    {"open for writing without permission",
		[](T) { return t.as_user(5, [&] { return t.sc("open", open_args{"/f", O_WRONLY, 0}); }); },
		EACCES, [](T) { return t.open_files() == 0; }},
	    // names
	    {"mknod of a FIFO type",
		[](T) { return t.sc("mknod", mknod_args{"/p", S_IFIFO_MODE | 0644, 0}); }, EINVAL,
		[](T) { return !exists(t, "/p"); }},
	    {"mknod unprivileged",
		[](T) {
			return t.as_user(5, [&] { return t.sc("mknod", mknod_args{"/c", S_IFCHR_MODE, 3}); });
		},
		EPERM, [](T) { return !exists(t, "/c"); }},
	    {"mknod existing", [](T) { return t.sc("mknod", mknod_args{"/f", S_IFCHR_MODE, 3}); },
		EEXIST, nullptr},
	    {"mknod device", [](T) { return t.sc("mknod", mknod_args{"/c", S_IFCHR_MODE | 0600, 9}); },
		0, [](T) { memfs_node *n = t.node_of("/c"); return n && n->type == VCHR && n->rdev == 9; }},
	    {"mkfifo", [](T) { return t.sc("mkfifo", mkfifo_args{"/p", 0666}); }, 0,
		[](T) { memfs_node *n = t.node_of("/p"); return n && n->type == VFIFO && n->mode == 0644; }},
	    {"mkfifo existing", [](T) { return t.sc("mkfifo", mkfifo_args{"/d", 0666}); }, EEXIST,
		nullptr},
	    {"mkdir existing", [](T) { return t.sc("mkdir", mkdir_args{"/d", 0777}); }, EEXIST, nullptr},
	    {"mkdir in a missing directory", [](T) { return t.sc("mkdir", mkdir_args{"/x/y", 0777}); },
		ENOENT, nullptr},
	    {"mkdir under a file", [](T) { return t.sc("mkdir", mkdir_args{"/f/y", 0777}); }, ENOTDIR,
		nullptr},
	    {"mkdir", [](T) { return t.sc("mkdir", mkdir_args{"/nd", 01777}); }, 0,
		[](T) { memfs_node *n = t.node_of("/nd"); return n && n->type == VDIR && n->mode == 0755; }},
	    {"rmdir dot", [](T) { return t.sc("rmdir", path_args{"/d/."}); }, EINVAL,
		[](T) { return exists(t, "/d"); }},
	    {"rmdir a file", [](T) { return t.sc("rmdir", path_args{"/f"}); }, ENOTDIR,
		[](T) { return exists(t, "/f"); }},
	    {"rmdir not empty", [](T) { return t.sc("rmdir", path_args{"/d"}); }, ENOTEMPTY,
		[](T) { return exists(t, "/d/f"); }},
	    {"rmdir", [](T) { return t.sc("rmdir", path_args{"/e"}); }, 0,
		[](T) { return !exists(t, "/e"); }},
	    {"unlink a directory", [](T) { return t.sc("unlink", path_args{"/d"}); }, EPERM,
		[](T) { return exists(t, "/d"); }},
	    {"unlink dot", [](T) { return t.sc("unlink", path_args{"/d/."}); }, EPERM,
		[](T) { return exists(t, "/d"); }},
	    {"unlink missing", [](T) { return t.sc("unlink", path_args{"/nope"}); }, ENOENT, nullptr},
	    {"unlink", [](T) { return t.sc("unlink", path_args{"/d/f"}); }, 0,
		[](T) { return !exists(t, "/d/f"); }},
	    {"link", [](T) { return t.sc("link", link_args{"/f", "/f2"}); }, 0,
		[](T) { return t.node_of("/f2") == t.node_of("/f") && t.node_of("/f")->nlink == 2; }},
	    {"link a directory", [](T) { return t.sc("link", link_args{"/d", "/d2"}); }, EPERM,
		[](T) { return !exists(t, "/d2"); }},
	    {"link onto a name", [](T) { return t.sc("link", link_args{"/f", "/l"}); }, EEXIST,
		[](T) { return t.node_of("/f")->nlink == 1; }},
	    {"link missing", [](T) { return t.sc("link", link_args{"/nope", "/x"}); }, ENOENT,
		[](T) { return !exists(t, "/x"); }},
	    {"link of another user's file with the check on",
		[](T) {
			hardlink_check_uid = 1;
			int error = t.as_user(5, [&] { return t.sc("link", link_args{"/f", "/f2"}); });
			hardlink_check_uid = 0;
			return error;
		},
		EPERM, [](T) { return !exists(t, "/f2"); }},
	    {"symlink", [](T) { return t.sc("symlink", symlink_args{"/d/f", "/s"}); }, 0,
		[](T) { memfs_node *n = t.node_of("/s"); return n && n->target == "/d/f"; }},
	    {"symlink onto a name", [](T) { return t.sc("symlink", symlink_args{"x", "/f"}); }, EEXIST,
		nullptr},
	    {"rename", [](T) { return t.sc("rename", rename_args{"/f", "/g"}); }, 0,
		[](T) { return !exists(t, "/f") && exists(t, "/g"); }},
	    {"rename a directory onto a file", [](T) { return t.sc("rename", rename_args{"/d", "/f"}); },
		ENOTDIR, [](T) { return exists(t, "/d") && exists(t, "/f"); }},
	    {"rename a file onto a directory", [](T) { return t.sc("rename", rename_args{"/f", "/e"}); },
		EISDIR, [](T) { return exists(t, "/f") && exists(t, "/e"); }},
	    {"rename into itself", [](T) { return t.sc("rename", rename_args{"/d", "/d/sub"}); }, EINVAL,
		[](T) { return exists(t, "/d") && !exists(t, "/d/sub"); }},
	    {"rename onto a dot", [](T) { return t.sc("rename", rename_args{"/d", "/e/."}); }, EINVAL,
		[](T) { return exists(t, "/d"); }},
	    {"rename onto another link",
		[](T) {
			(void)t.sc("link", link_args{"/f", "/f2"});
			return t.sc("rename", rename_args{"/f", "/f2"});
		},
		0, [](T) { return exists(t, "/f") && t.node_of("/f") == t.node_of("/f2"); }},
	    {"rename missing", [](T) { return t.sc("rename", rename_args{"/nope", "/x"}); }, ENOENT,
		nullptr},
	    // attributes
	    {"access existence", [](T) { return t.sc("access", access_args{"/f", 0}); }, 0, nullptr},
	    {"access missing", [](T) { return t.sc("access", access_args{"/nope", 0}); }, ENOENT,
		nullptr},
	    {"access for writing as a user",
		[](T) { return t.as_user(5, [&] { return t.sc("access", access_args{"/f", 2}); }); }, EACCES,
		nullptr},
	    {"stat bad buffer",
		[](T) { return t.sc("stat", stat_args{"/f", reinterpret_cast<struct stat *>(BAD)}); },
		EFAULT, nullptr},
	    {"readlink of a file",
		[](T) { char b[8]; return t.sc("readlink", readlink_args{"/f", b, 8}); }, EINVAL, nullptr},
	    {"readlink into a short buffer",
		[](T) { char b[8]; return t.sc("readlink", readlink_args{"/l", b, 0}); }, 0,
		[](T) { return t.ret() == 0; }},
	    {"chmod", [](T) { return t.sc("chmod", chmod_args{"/f", 070600}); }, 0,
		[](T) { return t.node_of("/f")->mode == 0600; }},
	    {"chmod missing", [](T) { return t.sc("chmod", chmod_args{"/nope", 0600}); }, ENOENT,
		nullptr},
	    {"lchmod changes the link", [](T) { return t.sc("lchmod", chmod_args{"/l", 0700}); }, 0,
		[](T) { return t.node_of("/l")->mode == 0700 && t.node_of("/f")->mode == 0644; }},
	    {"chown", [](T) { return t.sc("chown", chown_args{"/f", 7, -1}); }, 0,
		[](T) { return t.node_of("/f")->uid == 7 && t.node_of("/f")->gid == 0; }},
	    {"chflags of a device unprivileged",
		[](T) {
			(void)t.sc("mknod", mknod_args{"/c", S_IFCHR_MODE | 0666, 1});
			return t.as_user(5, [&] { return t.sc("chflags", chflags_args{"/c", 1}); });
		},
		EPERM, [](T) { return t.node_of("/c")->flags == 0; }},
	    {"utimes microseconds out of range",
		[](T) {
			timeval tv[2] = {{1, 0}, {2, 1000000}};
			return t.sc("utimes", utimes_args{"/f", tv});
		},
		EINVAL, [](T) { return t.node_of("/f")->mtime.tv_sec == 0; }},
	    {"utimes moves the birth time back",
		[](T) {
			t.node_of("/f")->birthtime = {500, 0};
			timeval tv[2] = {{100, 1}, {200, 2}};
			return t.sc("utimes", utimes_args{"/f", tv});
		},
		0, [](T) {
			memfs_node *n = t.node_of("/f");
			return n->atime.tv_sec == 100 && n->mtime.tv_nsec == 2000 && n->birthtime.tv_sec == 200;
		}},
	    {"truncate negative length of a missing file",
		[](T) { return t.sc("truncate", truncate_args{"/nope", 0, -1}); }, EINVAL, nullptr},
	    {"truncate a directory", [](T) { return t.sc("truncate", truncate_args{"/d", 0, 0}); },
		EISDIR, nullptr},
	    {"truncate", [](T) { return t.sc("truncate", truncate_args{"/f", 0, 2}); }, 0,
		[](T) { return t.node_of("/f")->size == 2; }},
	    {"ftruncate a read-only descriptor",
		[](T) {
			int fd = t.open_fd("/f", O_RDONLY);
			return t.sc("ftruncate", ftruncate_args{fd, 0, 0});
		},
		EINVAL, [](T) { return t.node_of("/f")->size == 5; }},
	    {"ftruncate a bad descriptor", [](T) { return t.sc("ftruncate", ftruncate_args{99, 0, 0}); },
		EBADF, nullptr},
	    {"fsync a bad descriptor", [](T) { return t.sc("fsync", fd_args{-1}); }, EBADF, nullptr},
	    {"pathconf name 53", [](T) { return t.sc("pathconf", pathconf_args{"/f", 53}); }, 0,
		[](T) { return t.ret() == 0; }},
	    // directories and offsets
	    {"chdir to a file", [](T) { return t.sc("chdir", path_args{"/f"}); }, ENOTDIR, nullptr},
	    {"chdir then a relative open",
		[](T) {
			int error = t.sc("chdir", path_args{"/d"});
			return error != 0 ? error : t.sc("open", open_args{"f", O_RDONLY, 0});
		},
		0, [](T) { return t.open_files() == 1; }},
	    {"fchdir to a file",
		[](T) { return t.sc("fchdir", fd_args{t.open_fd("/f", O_RDONLY)}); }, ENOTDIR, nullptr},
	    {"chroot unprivileged", [](T) { return t.as_user(5, [&] {
			return t.sc("chroot", path_args{"/d"}); }); }, EPERM, nullptr},
	    {"getdirentries on a write-only descriptor",
		[](T) {
			int fd = t.open_fd("/f", O_WRONLY);
			char b[512];
			return t.sc("getdirentries", getdirentries_args{fd, b, sizeof(b), nullptr});
		},
		EBADF, nullptr},
	    {"getdirentries on a file",
		[](T) {
			int fd = t.open_fd("/f", O_RDONLY);
			char b[512];
			return t.sc("getdirentries", getdirentries_args{fd, b, sizeof(b), nullptr});
		},
		EINVAL, nullptr},
	    {"ogetdirentries above 64 KiB",
		[](T) {
			int fd = t.open_fd("/d", O_RDONLY);
			long base;
			return t.sc("ogetdirentries", getdirentries_args{fd, nullptr, 65537, &base});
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
			int fd = t.open_fd("/f", O_RDONLY);
			return t.sc("lseek", lseek_args{fd, 0, int64_t(~uint64_t(0) >> 1), SEEK_END});
		},
		EOVERFLOW, nullptr},
	    {"lseek a bad descriptor", [](T) { return t.sc("lseek", lseek_args{42, 0, 0, 0}); }, EBADF,
		nullptr},
	    {"revoke a file", [](T) { return t.sc("revoke", path_args{"/f"}); }, EINVAL, nullptr},
	    // statistics, quotas, handles, attributes
	    {"quotactl unsupported",
		[](T) { return t.sc("quotactl", quotactl_args{"/f", 0, 0, nullptr}); }, EOPNOTSUPP,
		nullptr},
	    {"statfs missing", [](T) {
			struct statfs sf;
			return t.sc("statfs", statfs_args{"/nope", &sf}); }, ENOENT, nullptr},
	    {"getfh unprivileged",
		[](T) {
			fhandle fh;
			return t.as_user(5, [&] { return t.sc("getfh", getfh_args{"/f", &fh}); });
		},
		EPERM, nullptr},
	    {"fhopen with create",
		[](T) {
			fhandle fh{};
			return t.sc("fhopen", fhopen_args{&fh, O_RDONLY | O_CREAT});
		},
		EINVAL, [](T) { return t.open_files() == 0; }},
	    {"fhopen of an unmounted id",
		[](T) {
			fhandle fh{};
			fh.fh_fsid = fsid_t{{12345, 678}};
			return t.sc("fhopen", fhopen_args{&fh, O_RDONLY});
		},
		ESTALE, [](T) { return t.open_files() == 0; }},
	    {"extattr without storage",
		[](T) {
			char b[8];
			return t.sc("extattr_get_file", extattr_set_file_args{"/f", 1, "user.x", b, 8});
		},
		EOPNOTSUPP, nullptr},
	    {"extattr name of 255 characters",
		[](T) {
			static const std::string name(255, 'n');
			return t.sc("extattr_delete_file", extattr_delete_file_args{"/f", 1, name.c_str()});
		},
		ENAMETOOLONG, nullptr},
	    {"extattr bad descriptor",
		[](T) { return t.sc("extattr_list_fd", extattr_list_fd_args{77, 1, nullptr, 0}); }, EBADF,
		nullptr},
	    {"extattrctl without support",
		[](T) { return t.sc("extattrctl", extattrctl_args{"/", 1, "/f", 1, "x"}); }, EOPNOTSUPP,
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
		if (!first) {
			TearDown();
			SetUp();
		}
		first = false;
		EXPECT_EQ(c.call(*this), c.error);
		if (c.after)
			EXPECT_TRUE(c.after(*this)) << "state after";
		EXPECT_TRUE(vnodes_released()) << "vnode references or locks left behind";
	}
}

} // namespace
} // namespace kernel
