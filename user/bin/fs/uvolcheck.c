/*
 * Volumes other tools made, on the memory disks after the root's: devfs
 * goes on /dev, each volume is mounted read-only through nmount, its whole
 * tree is walked, and one line per entry gives its path, type, mode and,
 * for a file, its size, modification time and the CRC-32 of every byte
 * read back (in pieces that straddle the blocks). On volumes that keep
 * owners and links (UFS) a line also gives the link count, owner and
 * group, and a symbolic link gives its size and target. The test compares
 * the lines with the source trees. Then everything is unmounted again.
 */
#include "ulib.h"
#include "uvolcheck.h"

#define MNT_RDONLY 0x1

static int
unmount(const char *path, int flags)
{
	return syscall_raw(22, path, flags);
}

static int
lstat_(const char *path, struct stat *sb)
{
	return syscall_raw(190, path, sb);
}

static int
readlink_(const char *path, char *buf, int len)
{
	return syscall_raw(58, path, buf, len);
}

#define S_IFLNK 0xa000

static int failures;

static unsigned int crc_table[256];

static void
crc_init(void)
{
	for (unsigned int i = 0; i < 256; i++) {
		unsigned int c = i;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_table[i] = c;
	}
}

static unsigned int
crc_add(unsigned int crc, const unsigned char *p, int n)
{
	for (int i = 0; i < n; i++)
		crc = crc_table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
	return crc;
}

static void
join(char *out, const char *dir, const char *name, unsigned int namlen)
{
	size_t d = strlen(dir);
	memcpy(out, dir, d);
	out[d] = '/';
	memcpy(out + d + 1, name, namlen);
	out[d + 1 + namlen] = 0;
}

/* The link count, owner and group, on volumes that keep them. */
static void
print_owner(const struct stat *sb, int unix_attrs)
{
	if (unix_attrs)
		printf(" nlink %u uid %u gid %u", sb->st_nlink, sb->st_uid, sb->st_gid);
	printf("\n");
}

static void
check_link(const char *path, const struct stat *sb)
{
	char target[1100];
	int n = readlink_(path, target, sizeof(target) - 1);
	if (n < 0 || (long long)n != sb->st_size) {
		printf("uvol: readlink %s got %d of %u errno %d FAILED\n", path, n,
		    (unsigned int)sb->st_size, n < 0 ? errno : 0);
		failures++;
		return;
	}
	target[n] = 0;
	printf("uvol: l %s size %d target %s\n", path, n, target);
}

static void
check_file(const char *path, const struct stat *sb, int unix_attrs)
{
	static unsigned char buf[3000];
	int fd = open(path, O_RDONLY);
	if (fd < 0) {
		printf("uvol: open %s errno %d FAILED\n", path, errno);
		failures++;
		return;
	}
	unsigned int crc = 0xffffffffu, total = 0;
	int n;
	while ((n = read(fd, buf, sizeof(buf))) > 0) {
		crc = crc_add(crc, buf, n);
		total += (unsigned int)n;
	}
	close(fd);
	if (n < 0 || (long long)total != sb->st_size) {
		printf("uvol: read %s got %u of %u errno %d FAILED\n", path, total,
		    (unsigned int)sb->st_size, n < 0 ? errno : 0);
		failures++;
	}
	printf("uvol: f %s mode %x size %u mtime %d crc %x", path, sb->st_mode & 07777,
	    (unsigned int)sb->st_size, sb->st_mtime[0], crc ^ 0xffffffffu);
	print_owner(sb, unix_attrs);
}

static void walk(const char *dir, int depth, int unix_attrs);

struct walk_at {
	const char *dir;
	int depth, unix_attrs;
};

static int
walk_entry(const struct dirent *d, void *arg)
{
	const struct walk_at *w = arg;
	if ((d->d_namlen == 1 && d->d_name[0] == '.') ||
	    (d->d_namlen == 2 && d->d_name[0] == '.' && d->d_name[1] == '.'))
		return 0;
	char path[512];
	struct stat sb;
	join(path, w->dir, d->d_name, d->d_namlen);
	if (lstat_(path, &sb) != 0) {
		printf("uvol: stat %s errno %d FAILED\n", path, errno);
		failures++;
	} else if ((sb.st_mode & S_IFMT) == S_IFDIR) {
		printf("uvol: d %s mode %x", path, sb.st_mode & 07777);
		print_owner(&sb, w->unix_attrs);
		walk(path, w->depth + 1, w->unix_attrs);
	} else if ((sb.st_mode & S_IFMT) == S_IFLNK) {
		check_link(path, &sb);
	} else {
		check_file(path, &sb, w->unix_attrs);
	}
	return 0;
}

static void
walk(const char *dir, int depth, int unix_attrs)
{
	char buf[4096];
	int fd = open(dir, O_RDONLY);
	if (fd < 0 || depth > 32) {
		printf("uvol: open %s errno %d FAILED\n", dir, errno);
		failures++;
		return;
	}
	struct walk_at w = {dir, depth, unix_attrs};
	if (ulib_dir_each(fd, buf, sizeof(buf), walk_entry, &w) < 0) {
		printf("uvol: list %s errno %d FAILED\n", dir, errno);
		failures++;
	}
	close(fd);
}

static const struct {
	const char *disk, *fstype, *dir;
	int unix_attrs;
} volumes[] = {
	{"/dev/md1", "cd9660", "/vol/joliet", 0},
	{"/dev/md2", "cd9660", "/vol/plain", 0},
	{"/dev/md3", "msdosfs", "/vol/fat16", 0},
	{"/dev/md4", "msdosfs", "/vol/fat32", 0},
	{"/dev/md5", "ufs", "/vol/ufs1", 1},
	{"/dev/md6", "ufs", "/vol/ufs2", 1},
};
#define NVOLUMES (sizeof(volumes) / sizeof(volumes[0]))

int
uvolcheck(void)
{
	struct stat sb;
	crc_init();
	failures = 0;
	(void)mkdir("/dev", 0755);
	int error = ulib_mount((const char *const[]){"fstype", "devfs", "fspath", "/dev", 0}, 0);
	printf("uvol: devfs %d\n", error);
	if (error != 0)
		return 1;
	if (stat(volumes[0].disk, &sb) != 0) {
		printf("uvol: no volumes\n");
		return unmount("/dev", 0) == 0 ? 0 : 1;
	}
	(void)mkdir("/vol", 0755);
	for (unsigned int i = 0; i < NVOLUMES; i++) {
		(void)mkdir(volumes[i].dir, 0755);
		/* FAT: Windows 95 entries (long names, as the roots hold them),
		 * and masks in decimal: 0755 for files and directories alike. */
		const char *pairs[] = {"fstype", volumes[i].fstype, "fspath", volumes[i].dir,
		    "from", volumes[i].disk, "mask", "493", "dirmask", "493", "win95", "", 0};
		if (strcmp(volumes[i].fstype, "msdosfs") != 0)
			pairs[6] = 0;
		error = ulib_mount(pairs, MNT_RDONLY);
		printf("uvol: mount %s %s %d\n", volumes[i].fstype, volumes[i].dir, error);
		if (error != 0) {
			failures++;
			continue;
		}
		walk(volumes[i].dir, 0, volumes[i].unix_attrs);
	}
	for (unsigned int i = 0; i < NVOLUMES; i++) {
		error = unmount(volumes[i].dir, 0) == 0 ? 0 : errno;
		printf("uvol: unmount %s %d\n", volumes[i].dir, error);
		if (error != 0)
			failures++;
		(void)rmdir(volumes[i].dir);
	}
	(void)rmdir("/vol");
	error = unmount("/dev", 0) == 0 ? 0 : errno;
	printf("uvol: unmount /dev %d\n", error);
	if (error != 0)
		failures++;
	printf("uvol: done, %d failed\n", failures);
	return failures;
}
