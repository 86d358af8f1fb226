/*
 * Writes a UFS volume mounted read-write at the root: files are created,
 * appended, truncated down and up, renamed (also over existing names and
 * into other directories), linked, removed; directories are made, moved
 * and removed. What is left is a known tree that an independent reader
 * checks. On a volume that keeps extended attributes and ACLs (UFS2 with
 * ACLs enabled) a file and a directory carry some, read back after the
 * volume is mounted again. Last the volume is filled: empty files until
 * no inode is left, then one file until no block is left, both ENOSPC; the
 * full volume must still mount and read back. One line per step; the last
 * says how many steps failed.
 */
#include "ulib.h"
#include "uthr.h"

static int failures;

static void
step(const char *what, int ok)
{
	printf("ufsrw: %s %s\n", what, ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

static void
fails(const char *what, int r, int err)
{
	int ok = r == -1 && errno == err;
	printf("ufsrw: %s -> %d errno %d %s\n", what, r, r == -1 ? errno : 0, ok ? "ok" : "FAILED");
	if (!ok)
		failures++;
}

static int link_(const char *from, const char *to) { return syscall_raw(9, from, to); }
static int symlink_(const char *target, const char *path) { return syscall_raw(57, target, path); }
static int sync_(void) { return syscall_raw(36); }
static int truncate_(const char *path, long long len) { return syscall_raw(200, path, 0, len); }

/* The byte at offset o of a file written with seed s. */
static unsigned char
pat(int s, unsigned int o)
{
	return (unsigned char)(o * 31 + (unsigned int)s * 17 + (o >> 11));
}

static char chunk[8192];

/* Writes len bytes of pattern s at the file's offset off. */
static int
put(int fd, int s, unsigned int off, unsigned int len)
{
	while (len > 0) {
		unsigned int n = len < sizeof(chunk) ? len : sizeof(chunk);
		for (unsigned int i = 0; i < n; i++)
			chunk[i] = (char)pat(s, off + i);
		if (write(fd, chunk, n) != (int)n)
			return 0;
		off += n;
		len -= n;
	}
	return 1;
}

static int
make(const char *path, int s, unsigned int len)
{
	int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY, 0644);
	if (fd < 0)
		return 0;
	int ok = put(fd, s, 0, len);
	return close(fd) == 0 && ok;
}

static long long
size_of(const char *path)
{
	struct stat sb;
	return stat(path, &sb) == 0 ? sb.st_size : -1;
}

static int
nlink_of(const char *path)
{
	struct stat sb;
	return stat(path, &sb) == 0 ? sb.st_nlink : -1;
}

static int readlink_(const char *path, char *buf, int len) { return syscall_raw(58, path, buf, len); }

/* The file holds len bytes of pattern s from offset 0, zeros past zeros_from. */
static int
holds(const char *path, int s, unsigned int len, unsigned int zeros_from)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return 0;
	unsigned int off = 0;
	int ok = 1, n;
	while (ok && (n = read(fd, chunk, sizeof(chunk))) > 0) {
		for (int i = 0; i < n && ok; i++, off++)
			ok = (unsigned char)chunk[i] == (off < zeros_from ? pat(s, off) : 0);
	}
	close(fd);
	return ok && off == len;
}

static int
mode_of(const char *path)
{
	struct stat sb;
	return stat(path, &sb) == 0 ? sb.st_mode & 07777 : -1;
}

static int
link_is(const char *path, const char *target)
{
	char buf[256];
	int n = readlink_(path, buf, sizeof(buf));
	return n == (int)strlen(target) && memcmp(buf, target, (size_t)n) == 0;
}

#define NS_USER 1
#define EOPNOTSUPP_ 45
#define ENOATTR_ 87
static int xset(const char *p, const char *n, const void *d, int len) { return syscall_raw(356, p, NS_USER, n, d, len); }
static int xget(const char *p, const char *n, void *d, int len) { return syscall_raw(357, p, NS_USER, n, d, len); }
static int xdel(const char *p, const char *n) { return syscall_raw(358, p, NS_USER, n); }
static int xlist(const char *p, void *d, int len) { return syscall_raw(438, p, NS_USER, d, len); }
static int aclget(const char *p, int type, struct acl *a) { return syscall_raw(347, p, type, a); }
static int aclset(const char *p, int type, const struct acl *a) { return syscall_raw(348, p, type, a); }
static int acldel(const char *p, int type) { return syscall_raw(351, p, type); }

/* An attribute's value is exactly the text given. */
static int
xis(const char *path, const char *name, const char *want)
{
	char buf[400];
	int n = xget(path, name, buf, sizeof(buf));
	return n == (int)strlen(want) && memcmp(buf, want, (size_t)n) == 0 &&
	    xget(path, name, 0, 0) == n;
}

/* The access ACL the writing pass sets: a named user 1001 may read. */
static void
named_acl(struct acl *a)
{
	memset(a, 0, sizeof(*a));
	a->acl_cnt = 5;
	a->acl_entry[0] = (struct acl_entry){ACL_USER_OBJ, 0xffffffffu, ACL_READ | ACL_WRITE, 0};
	a->acl_entry[1] = (struct acl_entry){ACL_USER, 1001, ACL_READ, 0};
	a->acl_entry[2] = (struct acl_entry){ACL_GROUP_OBJ, 0xffffffffu, ACL_READ, 0};
	a->acl_entry[3] = (struct acl_entry){ACL_MASK, 0xffffffffu, ACL_READ, 0};
	a->acl_entry[4] = (struct acl_entry){ACL_OTHER, 0xffffffffu, 0, 0};
}

/* The file's access ACL holds the entries of named_acl. */
static int
has_named_acl(const char *path)
{
	struct acl a;
	if (aclget(path, ACL_TYPE_ACCESS, &a) != 0 || a.acl_cnt != 5)
		return 0;
	int named = 0;
	for (int i = 0; i < a.acl_cnt; i++)
		named |= a.acl_entry[i].ae_tag == ACL_USER && a.acl_entry[i].ae_id == 1001 &&
		    a.acl_entry[i].ae_perm == ACL_READ;
	return named;
}

static char bigvalue[300];

/* Extended attributes and ACLs, where the volume keeps them. */
static void
attributes(void)
{
	struct acl a;
	int r = aclget("/w/keep.txt", ACL_TYPE_ACCESS, &a);
	if (r == -1 && errno == EOPNOTSUPP_) {
		fails("no attributes on this volume", xset("/w/keep.txt", "a", "b", 1), EOPNOTSUPP_);
		return;
	}
	step("acl of a plain file is its mode", r == 0 && a.acl_cnt == 3);
	memset(bigvalue, 'v', sizeof(bigvalue));
	step("xattr create", make("/w/attr.txt", 11, 100));
	step("xattr set", xset("/w/attr.txt", "color", "blue", 4) == 4 &&
	    xset("/w/attr.txt", "big", bigvalue, sizeof(bigvalue)) == (int)sizeof(bigvalue) &&
	    xset("/w/attr.txt", "gone", "x", 1) == 1);
	step("xattr set again", xset("/w/attr.txt", "color", "green", 5) == 5);
	step("xattr get", xis("/w/attr.txt", "color", "green") &&
	    xget("/w/attr.txt", "big", 0, 0) == (int)sizeof(bigvalue));
	step("xattr delete", xdel("/w/attr.txt", "gone") == 0);
	fails("xattr get deleted", xget("/w/attr.txt", "gone", 0, 0), ENOATTR_);
	fails("xattr delete missing", xdel("/w/attr.txt", "gone"), ENOATTR_);
	char list[64];
	int n = xlist("/w/attr.txt", list, sizeof(list));
	step("xattr list", n == 10 && memcmp(list, "\005color\003big", 10) == 0);
	named_acl(&a);
	step("acl set", aclset("/w/attr.txt", ACL_TYPE_ACCESS, &a) == 0 &&
	    mode_of("/w/attr.txt") == 0640 && has_named_acl("/w/attr.txt"));
	fails("acl delete access", acldel("/w/attr.txt", ACL_TYPE_ACCESS), 22);
	step("acl default", mkdir("/w/acldir", 0755) == 0 &&
	    aclset("/w/acldir", ACL_TYPE_DEFAULT, &a) == 0 && make("/w/acldir/child", 12, 10) &&
	    has_named_acl("/w/acldir/child") && mode_of("/w/acldir/child") == 0640);
	fails("acl default on a file", aclset("/w/attr.txt", ACL_TYPE_DEFAULT, &a), 22);
}

/* What attributes() left, on the volume mounted again. */
static void
check_attributes(void)
{
	struct acl a;
	if (aclget("/w/keep.txt", ACL_TYPE_ACCESS, &a) == -1 && errno == EOPNOTSUPP_) {
		fails("check no attributes", open("/w/attr.txt", O_RDONLY), 2);
		return;
	}
	char list[64];
	step("check xattr", xis("/w/attr.txt", "color", "green") &&
	    xget("/w/attr.txt", "big", 0, 0) == (int)sizeof(bigvalue) &&
	    xlist("/w/attr.txt", list, sizeof(list)) == 10 && holds("/w/attr.txt", 11, 100, 100));
	step("check acl", has_named_acl("/w/attr.txt") && mode_of("/w/attr.txt") == 0640 &&
	    has_named_acl("/w/acldir/child"));
	fails("check xattr read-only", xset("/w/attr.txt", "color", "red", 3), 30);
}

#define ENOSPC_ 28

static void
full_name(char *name, int i)
{
	memcpy(name, "/full/i0000", 12);
	name[7] = (char)('0' + i / 1000 % 10);
	name[8] = (char)('0' + i / 100 % 10);
	name[9] = (char)('0' + i / 10 % 10);
	name[10] = (char)('0' + i % 10);
}

/* Runs the volume out of inodes, then out of blocks. */
static void
fill(void)
{
	char name[16];
	step("mkdir full", mkdir("/full", 0755) == 0);
	int big = open("/full/big", O_CREAT | O_EXCL | O_WRONLY, 0644);
	step("create full/big", big >= 0);
	int files = 0, fd = 0;
	while (files < 10000) {
		full_name(name, files);
		if ((fd = open(name, O_CREAT | O_EXCL | O_WRONLY, 0644)) < 0)
			break;
		close(fd);
		files++;
	}
	fails("create past the last inode", fd, ENOSPC_);
	fails("mkdir past the last inode", mkdir("/full/d", 0755), ENOSPC_);
	unsigned int bytes = 0;
	int n;
	do {
		for (unsigned int i = 0; i < sizeof(chunk); i++)
			chunk[i] = (char)pat(20, bytes + i);
		if ((n = write(big, chunk, sizeof(chunk))) > 0)
			bytes += (unsigned int)n;
	} while (n > 0 && bytes < (64u << 20));
	fails("write past the last block", n, ENOSPC_);
	fails("write again past the last block", write(big, chunk, sizeof(chunk)), ENOSPC_);
	step("close full/big", close(big) == 0 && size_of("/full/big") == (long long)bytes);
	full_name(name, 0);
	step("inode freed and taken again", unlink(name) == 0 &&
	    (fd = open(name, O_CREAT | O_EXCL | O_WRONLY, 0644)) >= 0 && close(fd) == 0);
	printf("ufsrw: filled inodes %d bytes %u\n", files, bytes);
}

/* What fill() left: the counts, for the test to compare. */
static void
check_fill(void)
{
	char name[16];
	int files = 0;
	for (;; files++) {
		full_name(name, files);
		if (size_of(name) != 0)
			break;
	}
	long long bytes = size_of("/full/big");
	step("check full/big", bytes > 0 && holds("/full/big", 20, (unsigned int)bytes,
	    (unsigned int)bytes));
	printf("ufsrw: check filled inodes %d bytes %u\n", files, (unsigned int)bytes);
}

/* On a fresh mount, read-only: the tree the writing pass left. */
static int
check(void)
{
	char name[64];
	static char longtarget[201];
	memset(longtarget, 'L', 200);
	step("check append", holds("/w/append.bin", 1, 8000, 8000));
	step("check trunc", holds("/w/trunc.bin", 2, 20000, 10000));
	step("check zero", holds("/w/zero.bin", 3, 0, 0));
	step("check moved", holds("/w/sub/moved.bin", 4, 300000, 300000));
	step("check renamed over", holds("/w/old.txt", 6, 200, 200));
	step("check keep", holds("/w/keep.txt", 7, 1234, 1234) && nlink_of("/w/keep.txt") == 2 &&
	    mode_of("/w/keep.txt") == 0600 && holds("/w/sub/hard.txt", 7, 1234, 1234));
	step("check links", link_is("/w/short.lnk", "keep.txt") && link_is("/w/long.lnk", longtarget));
	step("check leaf", holds("/w/sub/a/b/leaf.txt", 8, 4097, 4097));
	/* /w/acldir is there where the volume keeps ACLs. */
	struct acl a;
	int acls = aclget("/w/keep.txt", ACL_TYPE_ACCESS, &a) == 0;
	step("check directories", nlink_of("/w") == 4 + acls && nlink_of("/w/sub") == 3 &&
	    nlink_of("/w/sub/a") == 3 && nlink_of("/w/many") == 2 && mode_of("/w/sub") == 0755);
	fails("check gone", open("/w/gone", O_RDONLY), 2);
	fails("check tree gone", open("/w/tree", O_RDONLY), 2);
	fails("check removed", open("/data/remove.txt", O_RDONLY), 2);
	int ok = 1;
	for (int i = 0; i < 100 && ok; i++) {
		memcpy(name, "/w/many/f000", 13);
		name[10] = (char)('0' + i / 10 % 10);
		name[11] = (char)('0' + i % 10);
		ok = (i % 2 == 0) ? open(name, O_RDONLY) == -1 : holds(name, 10 + i,
		    (unsigned int)i * 37, (unsigned int)i * 37);
	}
	step("check many", ok);
	fails("check read-only", open("/w/new", O_CREAT | O_WRONLY, 0644), 30);
	check_attributes();
	check_fill();
	printf("ufsrw: checked, %d failed\n", failures);
	return failures;
}

/* The command record of the online repair nodes (vfs.ffs). */
struct fsck_cmd {
	int version;
	int handle;
	long long value;
	long long size;
	long long spare;
};

/* The volume's free inodes as statfs reports them. */
static long long
free_inodes(void)
{
	static char sfs[472];
	long long n;
	if (statfs("/", sfs) != 0)
		return -1;
	memcpy(&n, sfs + 64, sizeof n);
	return n;
}

/* A checker's repair of the mounted volume, and the quota answer. */
static void
repair(void)
{
	fails("quotactl", syscall_raw(148, "/", 0x0100, 0, 0), 45);
	int fd = open("/", O_RDONLY);
	struct fsck_cmd c = {0x19790518, fd, 5, 0, 0};
	long long before = free_inodes();
	step("repair free inodes up", fd >= 0 && before >= 0 &&
	    sysctlbyname("vfs.ffs.adjnifree", 0, 0, &c, sizeof c) == 0 &&
	    free_inodes() == before + 5);
	c.value = -5;
	step("repair free inodes back", sysctlbyname("vfs.ffs.adjnifree", 0, 0, &c, sizeof c) == 0 &&
	    free_inodes() == before);
	long long old;
	size_t len = sizeof old;
	fails("repair node read", sysctlbyname("vfs.ffs.adjnifree", &old, &len, 0, 0), 1);
	c.version = 0;
	fails("repair record of another version", sysctlbyname("vfs.ffs.adjnifree", 0, 0, &c,
	    sizeof c), 73);
	close(fd);
}

int
main(int argc, char **argv)
{
	char name[64];
	if (argc > 1 && strcmp(argv[1], "check") == 0)
		return check();
	umask(022);
	step("mkdir w", mkdir("/w", 0755) == 0);
	step("mkdir w/sub", mkdir("/w/sub", 0755) == 0);

	/* Appends: 3000 bytes, then 5000 more through O_APPEND. */
	step("create append", make("/w/append.bin", 1, 3000));
	int fd = open("/w/append.bin", O_WRONLY | O_APPEND);
	step("append", fd >= 0 && put(fd, 1, 3000, 5000) && close(fd) == 0 &&
	    size_of("/w/append.bin") == 8000);

	/* Truncation: 70000 bytes reach the single indirect block; down to
	 * 10000, then up to 20000 (a hole of zeros after 10000). */
	step("create trunc", make("/w/trunc.bin", 2, 70000));
	fd = open("/w/trunc.bin", O_RDWR);
	step("ftruncate down", fd >= 0 && ftruncate(fd, 10000) == 0 && close(fd) == 0 &&
	    size_of("/w/trunc.bin") == 10000);
	step("truncate up", truncate_("/w/trunc.bin", 20000) == 0 &&
	    size_of("/w/trunc.bin") == 20000);
	step("truncate to zero", make("/w/zero.bin", 3, 50000) &&
	    truncate_("/w/zero.bin", 0) == 0 && size_of("/w/zero.bin") == 0);

	/* A larger file, moved into another directory. */
	step("create big", make("/w/big.bin", 4, 300000));
	step("rename into sub", rename("/w/big.bin", "/w/sub/moved.bin") == 0);
	fails("old name gone", open("/w/big.bin", O_RDONLY), 2);

	/* Rename over an existing file: the old one's inode goes. */
	step("create old", make("/w/old.txt", 5, 100));
	step("create new", make("/w/new.txt", 6, 200));
	step("rename over", rename("/w/new.txt", "/w/old.txt") == 0 &&
	    size_of("/w/old.txt") == 200);

	/* Links. */
	step("create keep", make("/w/keep.txt", 7, 1234));
	step("hard link", link_("/w/keep.txt", "/w/sub/hard.txt") == 0 &&
	    nlink_of("/w/keep.txt") == 2);
	step("short symlink", symlink_("keep.txt", "/w/short.lnk") == 0);
	static char longtarget[201];
	memset(longtarget, 'L', 200);
	step("long symlink", symlink_(longtarget, "/w/long.lnk") == 0);
	step("chmod", chmod("/w/keep.txt", 0600) == 0);

	/* A directory tree made, moved and partly removed. */
	step("mkdir tree", mkdir("/w/tree", 0755) == 0 && mkdir("/w/tree/a", 0755) == 0 &&
	    mkdir("/w/tree/a/b", 0755) == 0 && make("/w/tree/a/b/leaf.txt", 8, 4097));
	step("rename directory", rename("/w/tree/a", "/w/sub/a") == 0 &&
	    nlink_of("/w/tree") == 2 && nlink_of("/w/sub") == 3);
	fails("rename into itself", rename("/w/sub", "/w/sub/a/b/x"), 22);
	step("mkdir gone", mkdir("/w/gone", 0755) == 0 && make("/w/gone/f", 9, 10));
	fails("rmdir not empty", rmdir("/w/gone"), 66);
	step("remove gone", unlink("/w/gone/f") == 0 && rmdir("/w/gone") == 0);
	step("rmdir tree", rmdir("/w/tree") == 0);

	/* Many names in one directory, every other one removed. */
	int ok = mkdir("/w/many", 0755) == 0;
	for (int i = 0; i < 100 && ok; i++) {
		memcpy(name, "/w/many/f000", 13);
		name[9] = (char)('0' + i / 100);
		name[10] = (char)('0' + i / 10 % 10);
		name[11] = (char)('0' + i % 10);
		ok = make(name, 10 + i, (unsigned int)i * 37);
	}
	for (int i = 0; i < 100 && ok; i += 2) {
		memcpy(name, "/w/many/f000", 13);
		name[10] = (char)('0' + i / 10 % 10);
		name[11] = (char)('0' + i % 10);
		ok = unlink(name) == 0;
	}
	step("many names", ok);

	/* The volume's own file, changed in place. */
	fd = open("/data/existing.txt", O_WRONLY | O_APPEND);
	step("append existing", fd >= 0 && write(fd, "more\n", 5) == 5 && close(fd) == 0);
	step("remove existing", unlink("/data/remove.txt") == 0);

	attributes();
	repair();
	fill();
	step("sync", sync_() == 0);
	printf("ufsrw: done, %d failed\n", failures);
	return failures;
}
