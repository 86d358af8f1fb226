/*
 * The file-system calls from user mode, on a writable volume at the root:
 * files and directories are created, written, read back, renamed, stat'ed,
 * listed and removed, and the calls' errors are checked. One line per
 * step; the last says how many steps failed. Then the volumes on the
 * further memory disks are checked (uvolcheck.c).
 */
#include "ulib.h"
#include "uvolcheck.h"

#define EXPECT_NAME "ufscalls"
#include "uexpect.h"

/* A call that must fail with err. */
static void
fails(const char *what, int r, int err)
{
	/* errno is tested only after a -1 return, as a successful call leaves an older value there.
	   The result is settled before printf, which may itself change errno. */
	int ok = r == -1 && errno == err;
	printf("ufscalls: %s -> %d errno %d %s\n", what, r, r == -1 ? errno : 0,
	    ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

int
main(void)
{
	struct stat sb;
	char buf[64];

	/* With this mask the 0777 asked for below becomes 0755, while 0644 passes unchanged. */
	umask(022);
	check("mkdir", mkdir("/scratch", 0777) == 0);
	check("stat directory", stat("/scratch", &sb) == 0 && (sb.st_mode & S_IFMT) == S_IFDIR);
	int fd = open("/scratch/first.txt", O_CREAT | O_EXCL | O_RDWR, 0644);
	check("create", fd >= 0);
	check("write", write(fd, "hello, file", 11) == 11);
	/* Of the 11 bytes written, offset 7 leaves the four of "file", so the next read comes back
	   short at end of file. */
	check("seek", lseek(fd, 7, SEEK_SET) == 7);
	/* read adds no terminator; the zeros let strcmp see a string. */
	memset(buf, 0, sizeof(buf));
	check("read at offset", read(fd, buf, sizeof(buf)) == 4 && strcmp(buf, "file") == 0);
	check("fstat size", fstat(fd, &sb) == 0 && sb.st_size == 11 &&
	    (sb.st_mode & S_IFMT) == S_IFREG);
	check("fsync", fsync(fd) == 0);
	/* Cuts "hello, file" to "hello", which the reopened file must show; the later append makes it
	   6 bytes. */
	check("ftruncate", ftruncate(fd, 5) == 0 && fstat(fd, &sb) == 0 && sb.st_size == 5);
	check("close", close(fd) == 0);

	fd = open("/scratch/first.txt", O_RDONLY);
	memset(buf, 0, sizeof(buf));
	check("read back", fd >= 0 && read(fd, buf, sizeof(buf)) == 5 && strcmp(buf, "hello") == 0);
	close(fd);
	fd = open("/scratch/first.txt", O_WRONLY | O_APPEND);
	check("append", fd >= 0 && write(fd, "!", 1) == 1 && close(fd) == 0 &&
	    stat("/scratch/first.txt", &sb) == 0 && sb.st_size == 6);

	check("rename", rename("/scratch/first.txt", "/scratch/second.txt") == 0);
	fails("stat old name", stat("/scratch/first.txt", &sb), 2);
	check("stat new name", stat("/scratch/second.txt", &sb) == 0 && sb.st_size == 6);
	check("list", ulib_dir_lists("/scratch", "second.txt") &&
	    !ulib_dir_lists("/scratch", "first.txt"));
	check("mkdir inner", mkdir("/scratch/inner", 0755) == 0);
	/* third.txt must stay in inner until the error checks below are done: it is the existing file,
	   the non-directory in a path and what keeps inner from being empty. */
	check("rename into directory", rename("/scratch/second.txt", "/scratch/inner/third.txt") == 0);
	check("chdir", chdir("/scratch/inner") == 0);
	check("relative access", access("third.txt", 0) == 0);
	check("chdir back", chdir("/") == 0);

	fails("open missing", open("/scratch/none.txt", O_RDONLY), 2);
	fails("mkdir existing", mkdir("/scratch", 0777), 17);
	fails("create exclusive existing",
	    open("/scratch/inner/third.txt", O_CREAT | O_EXCL | O_WRONLY, 0644), 17);
	fails("open through a file", open("/scratch/inner/third.txt/x", O_RDONLY), 20);
	fails("open directory for writing", open("/scratch", O_WRONLY), 21);
	fails("read bad descriptor", read(57, buf, 1), 9);
	/* Address 16 stands for a pointer outside the program's memory, so the kernel's copy must fail
	   with 14 (EFAULT). */
	fails("stat bad buffer", stat("/scratch", (struct stat *)16), 14);
	fails("open bad path", open((const char *)16, O_RDONLY), 14);
	fails("rmdir not empty", rmdir("/scratch/inner"), 66);
	fails("rmdir a file", rmdir("/scratch/inner/third.txt"), 20);
	fails("unlink a directory", unlink("/scratch/inner"), 1);
	/* Were the open to fail, lseek on -1 would set errno 9, not 22, and the step would still be
	   reported as failed. */
	fails("lseek negative", lseek(0 + open("/scratch/inner/third.txt", O_RDONLY), -1, SEEK_SET), 22);

	check("unlink", unlink("/scratch/inner/third.txt") == 0);
	fails("unlink again", unlink("/scratch/inner/third.txt"), 2);
	/* Innermost first, since rmdir takes only an empty directory. */
	check("rmdir inner", rmdir("/scratch/inner") == 0);
	check("rmdir", rmdir("/scratch") == 0);
	fails("stat removed", stat("/scratch", &sb), 2);
	/* With a null buffer getfsstat just returns the number of mounted file systems; the root alone
	   makes it 1. */
	check("getfsstat count", getfsstat(0, 0, 2) >= 1);
	printf("ufscalls: done, %d failed\n", failures);
	/* uvolcheck runs after the "done" line, so its result counts in the exit status but not in the
	   number printed there. */
	return failures + uvolcheck();
}
