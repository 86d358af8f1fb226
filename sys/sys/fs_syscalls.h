/*
 * Binds each file-system call's argument record, entry point and number together at compile time.
 * A table row names a record and a function; fs_call derives the argument word count from the
 * record's size and wraps the function in an adapter with the one signature that a sysent entry
 * accepts. At run time the adapter receives untyped argument words, views them as the record and
 * passes them to the entry point. The kern_ functions form a second layer, which takes plain
 * pointers and address-space flags so that kernel code can request the same operations with its
 * own strings and buffers.
 */
#pragma once
// The file-system system calls: their argument records, entry points and
// the one table that gives each its number. The numbers are fixed from
// here on (docs/fs-syscalls.md lists them); the system-call table takes
// every entry of fs_syscall_table.
//
// Several calls share a name with a record (stat, statfs) or with the C
// library: include this only where the calls are defined or entered in
// the table, and write "struct stat" and "struct statfs" there.

#include <cstddef>

#include "sys/mount.h"
#include "sys/stat.h"
#include "sys/sysent.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;
struct statfs;
struct timeval;
struct fhandle;
struct ostatfs;

// Opening.
struct open_args { user_ptr<const char> path; int flags; int mode; };
struct ocreat_args { user_ptr<const char> path; int mode; };
// Names.
struct mknod_args { user_ptr<const char> path; int mode; int dev; };
struct mkfifo_args { user_ptr<const char> path; int mode; };
struct link_args { user_ptr<const char> path; user_ptr<const char> link; };
struct symlink_args { user_ptr<const char> path; user_ptr<const char> link; };
// Shared by six calls, so a field added here would change the layout and the word count of all of
// them. A call that needs another argument needs a record of its own.
struct path_args { user_ptr<const char> path;
	};	// undelete, unlink, rmdir, chdir, chroot, revoke
struct rename_args { user_ptr<const char> from; user_ptr<const char> to; };
struct mkdir_args { user_ptr<const char> path; int mode; };
// Attributes.
struct access_args { user_ptr<const char> path; int flags; };
struct stat_args { user_ptr<const char> path; user_ptr<struct stat> ub; };
struct ostat_args { user_ptr<const char> path; user_ptr<struct ostat> ub; };
struct nstat_args { user_ptr<const char> path; user_ptr<struct nstat> ub; };
struct pathconf_args { user_ptr<const char> path; int name; };
struct readlink_args { user_ptr<const char> path; user_ptr<char> buf; int count; };
struct chflags_args { user_ptr<const char> path; int flags; };
struct fchflags_args { int fd; int flags; };
struct chmod_args { user_ptr<const char> path; int mode; };
struct fchmod_args { int fd; int mode; };
struct chown_args { user_ptr<const char> path; int uid; int gid; };
struct fchown_args { int fd; int uid; int gid; };
struct utimes_args { user_ptr<const char> path; user_ptr<const timeval> tptr; };
struct futimes_args { int fd; user_ptr<const timeval> tptr; };
// The pad word moves length from offset 4 to offset 8, where the caller's 64-bit argument starts.
// It carries no value, yet it counts as an argument word: 4 + 4 + 8 bytes give 16, or four words.
// Dropping it would make the call read the wrong half of the length.
struct truncate_args { user_ptr<const char> path; int pad; off_t length; };
// The o forms take a long, which is 32 bits wide in this layout, so they need no pad word and
// cannot express a length above 2^31 - 1.
struct otruncate_args { user_ptr<const char> path; long length; };
struct ftruncate_args { int fd; int pad; off_t length; };
struct oftruncate_args { int fd; long length; };
struct fd_args { int fd; };	// fsync, fchdir
// Directories, offsets, revoke, creation mask.
struct umask_args { int newmask; };
struct getdirentries_args { int fd; user_ptr<char> buf; u_int count; user_ptr<long> basep; };
struct getdents_args { int fd; user_ptr<char> buf; size_t count; };
struct lseek_args { int fd; int pad; off_t offset; int whence; };
struct olseek_args { int fd; long offset; int whence; };
// File-system statistics, sync and quotas.
struct statfs_args { user_ptr<const char> path; user_ptr<struct statfs> buf; };
struct fstatfs_args { int fd; user_ptr<struct statfs> buf; };
struct getfsstat_args { user_ptr<struct statfs> buf; long bufsize; int flags; };
struct ostatfs_args { user_ptr<const char> path; user_ptr<struct ostatfs> buf; };
struct ofstatfs_args { int fd; user_ptr<struct ostatfs> buf; };
struct ogetfsstat_args { user_ptr<struct ostatfs> buf; long bufsize; int flags; };
// The dummy member gives the record a whole word. An empty struct has size 1 in C++ and would fail
// the size check in fs_call; this one passes and yields a count of 1.
struct sync_args { int dummy; };
struct quotactl_args { user_ptr<const char> path; int cmd; int uid; user_ptr<void> arg; };
// File handles.
struct getfh_args { user_ptr<const char> fname; user_ptr<fhandle> fhp; };
struct fhopen_args { user_ptr<const fhandle> u_fhp; int flags; };
struct fhstat_args { user_ptr<const fhandle> u_fhp; user_ptr<struct stat> sb; };
struct fhstatfs_args { user_ptr<const fhandle> u_fhp; user_ptr<struct statfs> buf; };
struct ofhstatfs_args { user_ptr<const fhandle> u_fhp; user_ptr<struct ostatfs> buf; };
// Extended attributes.
struct extattrctl_args { user_ptr<const char> path; int cmd; user_ptr<const char> filename;
	int attrnamespace;
	user_ptr<const char> attrname; };
// Serves the get calls as well as the set calls, on files and on links. That is why data points to
// non-const memory: a get writes through it, while a set has only to read it.
struct extattr_set_file_args { user_ptr<const char> path; int attrnamespace;
	user_ptr<const char> attrname;
	user_ptr<void> data; size_t nbytes; };
struct extattr_set_fd_args { int fd; int attrnamespace; user_ptr<const char> attrname;
	user_ptr<void> data;
	size_t nbytes; };
struct extattr_delete_file_args { user_ptr<const char> path; int attrnamespace;
	user_ptr<const char> attrname; };
struct extattr_delete_fd_args { int fd; int attrnamespace; user_ptr<const char> attrname; };
struct extattr_list_file_args { user_ptr<const char> path; int attrnamespace; user_ptr<void> data;
	size_t nbytes; };
struct extattr_list_fd_args { int fd; int attrnamespace; user_ptr<void> data; size_t nbytes; };

// These sizes are part of the calling convention, because a record is laid straight over the
// argument words. For lseek, fd and pad take 8 bytes, offset 8 and whence 4, which makes 20; an
// off_t aligned to 8 would round the record up to 24 and break the check.
static_assert(sizeof(lseek_args) == 20 && offsetof(lseek_args, offset) == 8);
static_assert(sizeof(truncate_args) == 16 && sizeof(ftruncate_args) == 16);
// Five members in 20 bytes hold user_ptr and size_t to 4 bytes each, the size of an argument word.
static_assert(sizeof(extattrctl_args) == 20 && sizeof(extattr_set_fd_args) == 20);

int open(thread *td, open_args *uap);
int ocreat(thread *td, ocreat_args *uap);
int mknod(thread *td, mknod_args *uap);
int mkfifo(thread *td, mkfifo_args *uap);
int link(thread *td, link_args *uap);
int symlink(thread *td, symlink_args *uap);
int undelete(thread *td, path_args *uap);
int unlink(thread *td, path_args *uap);
int rename(thread *td, rename_args *uap);
int mkdir(thread *td, mkdir_args *uap);
int rmdir(thread *td, path_args *uap);
int access(thread *td, access_args *uap);
int eaccess(thread *td, access_args *uap);
// A function may share its name with a struct in the same scope, and the plain name then means the
// function. From here on the type has to be written with the struct keyword, as kern_stat below
// does, while a bare stat in the table picks this entry point.
int stat(thread *td, stat_args *uap);
int lstat(thread *td, stat_args *uap);
int ostat(thread *td, ostat_args *uap);
int olstat(thread *td, ostat_args *uap);
int nstat(thread *td, nstat_args *uap);
int nlstat(thread *td, nstat_args *uap);
int pathconf(thread *td, pathconf_args *uap);
int readlink(thread *td, readlink_args *uap);
int chflags(thread *td, chflags_args *uap);
int lchflags(thread *td, chflags_args *uap);
int fchflags(thread *td, fchflags_args *uap);
int chmod(thread *td, chmod_args *uap);
int lchmod(thread *td, chmod_args *uap);
int fchmod(thread *td, fchmod_args *uap);
int chown(thread *td, chown_args *uap);
int lchown(thread *td, chown_args *uap);
int fchown(thread *td, fchown_args *uap);
int utimes(thread *td, utimes_args *uap);
int lutimes(thread *td, utimes_args *uap);
int futimes(thread *td, futimes_args *uap);
int truncate(thread *td, truncate_args *uap);
int otruncate(thread *td, otruncate_args *uap);
int ftruncate(thread *td, ftruncate_args *uap);
int oftruncate(thread *td, oftruncate_args *uap);
int fsync(thread *td, fd_args *uap);
int chdir(thread *td, path_args *uap);
int fchdir(thread *td, fd_args *uap);
int chroot(thread *td, path_args *uap);
int umask(thread *td, umask_args *uap);
int getdirentries(thread *td, getdirentries_args *uap);
int getdents(thread *td, getdents_args *uap);
int ogetdirentries(thread *td, getdirentries_args *uap);
int lseek(thread *td, lseek_args *uap);
int olseek(thread *td, olseek_args *uap);
int revoke(thread *td, path_args *uap);
int statfs(thread *td, statfs_args *uap);
int fstatfs(thread *td, fstatfs_args *uap);
int getfsstat(thread *td, getfsstat_args *uap);
// The quilmar4_ calls deal in ostatfs, whereas statfs, fstatfs, getfsstat and fhstatfs deal in
// struct statfs. Both families keep numbers of their own in the table, for example 157 and 396 for
// the lookup by path, so a program gets the layout that belongs to the number it uses.
int quilmar4_statfs(thread *td, ostatfs_args *uap);
int quilmar4_fstatfs(thread *td, ofstatfs_args *uap);
int quilmar4_getfsstat(thread *td, ogetfsstat_args *uap);
int sync(thread *td, sync_args *uap);
int quotactl(thread *td, quotactl_args *uap);
int getfh(thread *td, getfh_args *uap);
int lgetfh(thread *td, getfh_args *uap);
int fhopen(thread *td, fhopen_args *uap);
int fhstat(thread *td, fhstat_args *uap);
int fhstatfs(thread *td, fhstatfs_args *uap);
int quilmar4_fhstatfs(thread *td, ofhstatfs_args *uap);
int extattrctl(thread *td, extattrctl_args *uap);
int extattr_set_file(thread *td, extattr_set_file_args *uap);
int extattr_set_link(thread *td, extattr_set_file_args *uap);
int extattr_set_fd(thread *td, extattr_set_fd_args *uap);
int extattr_get_file(thread *td, extattr_set_file_args *uap);
int extattr_get_link(thread *td, extattr_set_file_args *uap);
int extattr_get_fd(thread *td, extattr_set_fd_args *uap);
int extattr_delete_file(thread *td, extattr_delete_file_args *uap);
int extattr_delete_link(thread *td, extattr_delete_file_args *uap);
int extattr_delete_fd(thread *td, extattr_delete_fd_args *uap);
int extattr_list_file(thread *td, extattr_list_file_args *uap);
int extattr_list_link(thread *td, extattr_list_file_args *uap);
int extattr_list_fd(thread *td, extattr_list_fd_args *uap);

// Kernel halves; pathseg/segflg is the path's address space (0 user,
// 1 kernel). Results go to td_retval as the calls' do.
struct file;
struct filedesc;
struct vnode;
struct ucred;
struct timespec;
// The path is a plain pointer here, not a user_ptr, so the type no longer tells which address
// space it belongs to. Only pathseg does, and a wrong value compiles without complaint.
[[nodiscard]] int kern_open(thread *td, const char *path, int pathseg, int flags, int mode);
[[nodiscard]] int kern_mknod(thread *td, const char *path, int pathseg, int mode, int dev);
[[nodiscard]] int kern_mkfifo(thread *td, const char *path, int pathseg, int mode);
// One flag covers both names, so they must lie in the same address space; the two names of
// kern_rename follow the same rule.
[[nodiscard]] int kern_link(thread *td, const char *path, const char *link, int segflg);
[[nodiscard]] int kern_symlink(thread *td, const char *path, const char *link, int segflg);
[[nodiscard]] int kern_unlink(thread *td, const char *path, int pathseg);
[[nodiscard]] int kern_rename(thread *td, const char *from, const char *to, int pathseg);
[[nodiscard]] int kern_mkdir(thread *td, const char *path, int segflg, int mode);
[[nodiscard]] int kern_rmdir(thread *td, const char *path, int pathseg);
[[nodiscard]] int kern_access(thread *td, const char *path, int pathseg, int flags);
// sbp comes without an address-space flag: it is a kernel buffer, and getting the result to a user
// address is left to the caller.
[[nodiscard]] int kern_stat(thread *td, const char *path, int pathseg, struct stat *sbp);
[[nodiscard]] int kern_lstat(thread *td, const char *path, int pathseg, struct stat *sbp);
[[nodiscard]] int kern_pathconf(thread *td, const char *path, int pathseg, int name);
// The path and the buffer have separate flags, so a kernel path can be combined with a user buffer
// or the other way round. The utimes group does the same for its times through tptrseg.
[[nodiscard]] int kern_readlink(thread *td, const char *path, int pathseg, char *buf,
    int bufseg, int count);
[[nodiscard]] int kern_chmod(thread *td, const char *path, int pathseg, int mode);
[[nodiscard]] int kern_chown(thread *td, const char *path, int pathseg, int uid, int gid);
[[nodiscard]] int kern_lchown(thread *td, const char *path, int pathseg, int uid, int gid);
[[nodiscard]] int kern_utimes(thread *td, const char *path, int pathseg, const timeval *tptr,
    int tptrseg);
[[nodiscard]] int kern_lutimes(thread *td, const char *path, int pathseg, const timeval *tptr,
    int tptrseg);
[[nodiscard]] int kern_futimes(thread *td, int fd, const timeval *tptr, int tptrseg);
[[nodiscard]] int kern_truncate(thread *td, const char *path, int pathseg, off_t length);
[[nodiscard]] int kern_chdir(thread *td, const char *path, int pathseg);
[[nodiscard]] int kern_statfs(thread *td, const char *path, int pathseg, struct statfs *buf);
[[nodiscard]] int kern_fstatfs(thread *td, int fd, struct statfs *buf);
// Takes the address of the caller's pointer, which lets the function change the pointer itself and
// not just fill the memory behind it.
[[nodiscard]] int kern_getfsstat(thread *td, struct statfs **buf, size_t bufsize, int bufseg,
    int flags);
// The handle is passed by value, so it must already have been copied into kernel memory, and a
// caller needs the full definition of fhandle.
[[nodiscard]] int kern_fhstatfs(thread *td, fhandle fh, struct statfs *buf);
// A referenced open file on a vnode: 0, EBADF or EINVAL (no vnode).
[[nodiscard]] int getvnode(filedesc *fdp, int fd, file **fpp);
[[nodiscard]] int change_dir(vnode *vp, thread *td);
[[nodiscard]] int change_root(vnode *vp, thread *td);
[[nodiscard]] int vn_access(vnode *vp, int user_flags, ucred *cred, thread *td);
[[nodiscard]] int can_hardlink(vnode *vp, thread *td, ucred *cred);
// Converts in one direction only: nsp is read and osp is filled in.
void cvtstatfs(const struct statfs *nsp, ostatfs *osp);
extern int chroot_allow_open_directories;
extern int hardlink_check_uid;
extern int hardlink_check_gid;

// One numbered call.
struct fs_syscall {
	// The call's index in the system-call table. It is stored explicitly because a row's position
	// in fs_syscall_table says nothing about it.
	int number;
	const char *name;
	struct sysent entry;
};

// Call's type is spelled in terms of Args, so pairing a function with the wrong record fails to
// compile. Each pair gets a small function of its own with the common signature, which avoids
// calling an entry point through a function pointer of another type.
template <typename Args, int (*Call)(thread *, Args *)>
int
fs_sysent_call(thread *td, void *args)
{
	// The cast checks nothing. It relies on args pointing at as many words as the entry's count
	// states, in the order of the record's members.
	return Call(td, static_cast<Args *>(args));
}

// Every call runs without Giant and takes it itself where a file system
// needs it.
template <typename Args, int (*Call)(thread *, Args *)>
constexpr fs_syscall
fs_call(int number, const char *name)
{
	// Arguments are counted in int-sized words, so a record must be a whole number of them, and at
	// most eight. A larger or oddly sized record stops the build here instead of yielding a wrong
	// count.
	static_assert(sizeof(Args) % sizeof(int) == 0 && sizeof(Args) / sizeof(int) <= 8);
	// The word count and the flag share one int. For open, a 4-byte pointer and two ints make 12
	// bytes, so the count is 3, combined with SYF_MPSAFE. Words are counted, not members: truncate
	// has three members but a count of 4.
	return {number, name, {int(sizeof(Args) / sizeof(int)) | SYF_MPSAFE,
	    fs_sysent_call<Args, Call>, 0}};
}

// Rows are in ascending number order with gaps, so the array cannot be indexed by call number; go
// by each row's number field. Nothing here rejects a number used twice, so check the neighbouring
// rows when adding one. Being inline constexpr, the table can sit in a header included from
// several sources and still be one object, and it can be read at compile time.
inline constexpr fs_syscall fs_syscall_table[] = {
	fs_call<open_args, open>(5, "open"),
	fs_call<ocreat_args, ocreat>(8, "ocreat"),
	fs_call<link_args, link>(9, "link"),
	fs_call<path_args, unlink>(10, "unlink"),
	fs_call<path_args, chdir>(12, "chdir"),
	fs_call<fd_args, fchdir>(13, "fchdir"),
	fs_call<mknod_args, mknod>(14, "mknod"),
	fs_call<chmod_args, chmod>(15, "chmod"),
	fs_call<chown_args, chown>(16, "chown"),
	fs_call<ogetfsstat_args, quilmar4_getfsstat>(18, "quilmar4_getfsstat"),
	fs_call<olseek_args, olseek>(19, "olseek"),
	fs_call<access_args, access>(33, "access"),
	fs_call<chflags_args, chflags>(34, "chflags"),
	fs_call<fchflags_args, fchflags>(35, "fchflags"),
	fs_call<sync_args, sync>(36, "sync"),
	fs_call<ostat_args, ostat>(38, "ostat"),
	fs_call<ostat_args, olstat>(40, "olstat"),
	fs_call<path_args, revoke>(56, "revoke"),
	fs_call<symlink_args, symlink>(57, "symlink"),
	fs_call<readlink_args, readlink>(58, "readlink"),
	fs_call<umask_args, umask>(60, "umask"),
	fs_call<path_args, chroot>(61, "chroot"),
	fs_call<fd_args, fsync>(95, "fsync"),
	fs_call<fchown_args, fchown>(123, "fchown"),
	fs_call<fchmod_args, fchmod>(124, "fchmod"),
	fs_call<rename_args, rename>(128, "rename"),
	fs_call<otruncate_args, otruncate>(129, "otruncate"),
	fs_call<oftruncate_args, oftruncate>(130, "oftruncate"),
	fs_call<mkfifo_args, mkfifo>(132, "mkfifo"),
	fs_call<mkdir_args, mkdir>(136, "mkdir"),
	fs_call<path_args, rmdir>(137, "rmdir"),
	fs_call<utimes_args, utimes>(138, "utimes"),
	fs_call<quotactl_args, quotactl>(148, "quotactl"),
	fs_call<getdirentries_args, ogetdirentries>(156, "ogetdirentries"),
	fs_call<ostatfs_args, quilmar4_statfs>(157, "quilmar4_statfs"),
	fs_call<ofstatfs_args, quilmar4_fstatfs>(158, "quilmar4_fstatfs"),
	fs_call<getfh_args, lgetfh>(160, "lgetfh"),
	fs_call<getfh_args, getfh>(161, "getfh"),
	fs_call<stat_args, stat>(188, "stat"),
	fs_call<stat_args, lstat>(190, "lstat"),
	fs_call<pathconf_args, pathconf>(191, "pathconf"),
	fs_call<getdirentries_args, getdirentries>(196, "getdirentries"),
	fs_call<lseek_args, lseek>(199, "lseek"),
	fs_call<truncate_args, truncate>(200, "truncate"),
	fs_call<ftruncate_args, ftruncate>(201, "ftruncate"),
	fs_call<path_args, undelete>(205, "undelete"),
	fs_call<futimes_args, futimes>(206, "futimes"),
	fs_call<chown_args, lchown>(254, "lchown"),
	fs_call<getdents_args, getdents>(272, "getdents"),
	fs_call<chmod_args, lchmod>(274, "lchmod"),
	fs_call<utimes_args, lutimes>(276, "lutimes"),
	fs_call<nstat_args, nstat>(278, "nstat"),
	fs_call<nstat_args, nlstat>(280, "nlstat"),
	fs_call<ofhstatfs_args, quilmar4_fhstatfs>(297, "quilmar4_fhstatfs"),
	fs_call<fhopen_args, fhopen>(298, "fhopen"),
	fs_call<fhstat_args, fhstat>(299, "fhstat"),
	fs_call<extattrctl_args, extattrctl>(355, "extattrctl"),
	fs_call<extattr_set_file_args, extattr_set_file>(356, "extattr_set_file"),
	fs_call<extattr_set_file_args, extattr_get_file>(357, "extattr_get_file"),
	fs_call<extattr_delete_file_args, extattr_delete_file>(358, "extattr_delete_file"),
	fs_call<extattr_set_fd_args, extattr_set_fd>(371, "extattr_set_fd"),
	fs_call<extattr_set_fd_args, extattr_get_fd>(372, "extattr_get_fd"),
	fs_call<extattr_delete_fd_args, extattr_delete_fd>(373, "extattr_delete_fd"),
	fs_call<access_args, eaccess>(376, "eaccess"),
	fs_call<chflags_args, lchflags>(391, "lchflags"),
	fs_call<getfsstat_args, getfsstat>(395, "getfsstat"),
	fs_call<statfs_args, statfs>(396, "statfs"),
	fs_call<fstatfs_args, fstatfs>(397, "fstatfs"),
	fs_call<fhstatfs_args, fhstatfs>(398, "fhstatfs"),
	fs_call<extattr_set_file_args, extattr_set_link>(412, "extattr_set_link"),
	fs_call<extattr_set_file_args, extattr_get_link>(413, "extattr_get_link"),
	fs_call<extattr_delete_file_args, extattr_delete_link>(414, "extattr_delete_link"),
	fs_call<extattr_list_fd_args, extattr_list_fd>(437, "extattr_list_fd"),
	fs_call<extattr_list_file_args, extattr_list_file>(438, "extattr_list_file"),
	fs_call<extattr_list_file_args, extattr_list_link>(439, "extattr_list_link"),
};

// The number of a call by its name, or -1.
constexpr int
fs_call_number(const char *name)
{
	// A linear search with a hand-written comparison, which keeps the function usable in constant
	// expressions.
	for (const fs_syscall &c : fs_syscall_table) {
		int i = 0;
		// Stops at the first difference or at the end of the row's name. Going on requires equal
		// characters that are not zero, so the index passes the terminator of neither string.
		while (c.name[i] != 0 && c.name[i] == name[i])
			i++;
		// Equal characters at the stopping point can only be the two terminators, so prefixes do
		// not match. Looking up "stat" against the row "statfs" stops at index 4 with 'f' against
		// zero and moves on; against the row "stat" both are zero, and 188 is returned.
		if (c.name[i] == name[i])
			return c.number;
	}
	// An unknown name is an ordinary result and no compile error, even in a constant expression,
	// so test for -1 before using the value as an index.
	return -1;
}

} // namespace kernel
