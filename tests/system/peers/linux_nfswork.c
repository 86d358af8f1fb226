/* The file workload the Linux guest runs on our export, mounted at the
 * directory given: create, write, read, rename, link, symlink, mkdir, a
 * directory of 5000 entries read back, remove, truncate, chmod and an
 * exclusive create. One line a step ("nfswork: STEP ok" or "FAILED"),
 * then "nfswork: done, N failed". What it leaves is checked on our side:
 * w/b and w/c (one file, two links, 1000 bytes, mode 0600), w/e (empty),
 * w/many with 2500 files, w/whole with the 100000 bytes written. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failures;

static void
check(const char *what, int ok)
{
	if (!ok)
		failures++;
	printf("nfswork: %s %s%s%s\n", what, ok ? "ok" : "FAILED", ok ? "" : " errno ",
	    ok ? "" : strerror(errno));
	fflush(stdout);
}

int
main(int argc, char **argv)
{
	char p[512], q[512];
	const char *top = argc > 1 ? argv[1] : "/mnt";
	static unsigned char buf[100000], back[100000];
	snprintf(p, sizeof p, "%s/w", top);
	check("mkdir", mkdir(p, 0755) == 0);
	snprintf(p, sizeof p, "%s/w/a", top);
	for (int i = 0; i < (int)sizeof buf; i++)
		buf[i] = (unsigned char)(i * 31 + 7);
	int fd = open(p, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	check("create", fd >= 0);
	check("write", write(fd, buf, sizeof buf) == (ssize_t)sizeof buf);
	check("fsync", fsync(fd) == 0);
	check("close", close(fd) == 0);
	fd = open(p, O_RDONLY);
	ssize_t n = read(fd, back, sizeof back);
	close(fd);
	check("read back", n == (ssize_t)sizeof buf && memcmp(buf, back, sizeof buf) == 0);
	/* A second copy stays whole, for the server side to read. */
	snprintf(q, sizeof q, "%s/w/whole", top);
	fd = open(q, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	check("write whole", fd >= 0 && write(fd, buf, sizeof buf) == (ssize_t)sizeof buf &&
	    close(fd) == 0);
	snprintf(q, sizeof q, "%s/w/b", top);
	check("rename", rename(p, q) == 0);
	snprintf(p, sizeof p, "%s/w/c", top);
	check("link", link(q, p) == 0);
	snprintf(p, sizeof p, "%s/w/d", top);
	check("symlink", symlink("b", p) == 0);
	char lnk[64] = {0};
	check("readlink", readlink(p, lnk, sizeof lnk - 1) == 1 && lnk[0] == 'b');
	check("truncate", truncate(q, 1000) == 0);
	check("chmod", chmod(q, 0600) == 0);
	struct stat sb;
	check("stat", stat(q, &sb) == 0 && sb.st_size == 1000 && (sb.st_mode & 0777) == 0600 &&
	    sb.st_nlink == 2);
	snprintf(p, sizeof p, "%s/w/e", top);
	fd = open(p, O_WRONLY | O_CREAT | O_EXCL, 0644);
	check("exclusive create", fd >= 0);
	close(fd);
	check("exclusive create again is EEXIST",
	    open(p, O_WRONLY | O_CREAT | O_EXCL, 0644) < 0 && errno == EEXIST);
	snprintf(p, sizeof p, "%s/w/many", top);
	check("mkdir many", mkdir(p, 0755) == 0);
	int made = 0;
	for (int i = 0; i < 5000; i++) {
		snprintf(q, sizeof q, "%s/w/many/f%04d", top, i);
		fd = open(q, O_WRONLY | O_CREAT, 0644);
		if (fd >= 0) {
			made++;
			close(fd);
		}
	}
	check("5000 creates", made == 5000);
	DIR *d = opendir(p);
	int seen = 0;
	struct dirent *e;
	while (d != NULL && (e = readdir(d)) != NULL)
		if (e->d_name[0] == 'f')
			seen++;
	if (d != NULL)
		closedir(d);
	printf("nfswork: readdir saw %d\n", seen);
	check("readdir of 5000", seen == 5000);
	int removed = 0;
	for (int i = 0; i < 5000; i += 2) {
		snprintf(q, sizeof q, "%s/w/many/f%04d", top, i);
		removed += unlink(q) == 0;
	}
	check("2500 removes", removed == 2500);
	snprintf(q, sizeof q, "%s/w/d", top);
	check("remove symlink", unlink(q) == 0);
	printf("nfswork: done, %d failed\n", failures);
	return 0;
}
