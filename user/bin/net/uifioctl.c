/*
 * Interface ioctls from a user program on a local datagram socket: the
 * interface list (every entry printed as "uifioctl: if NAME family F"),
 * the flags of ".local." and of the Ethernet ports, a set-flags that the
 * system refuses and that changes nothing, the same as an ordinary user
 * (EPERM), and the refusals for bad lengths, names and commands.
 * Prints one line per check and "uifioctl: N failed" at the end; exits
 * with the number of failed checks.
 */
#include "ulib.h"

/* One datagram socket carries every request, and both the list calls and the walk over their
   results share one static buffer, so each list call overwrites the previous result. The parent
   runs its checks first. A forked child then inherits the socket, gives up its privileges and
   reports through its exit status. */
#define SYS_setuid 23
#define SYS_ioctl 54
#define SYS_socket 97

#define AF_LOCAL 1
#define SOCK_DGRAM 2
#define EPERM 1
#define ENXIO 6
#define EINVAL 22
#define EOPNOTSUPP 45

struct ifreq {
	char name[60];
	union {
		unsigned char sa[16];
		unsigned short flags;
	} u;
};
struct ifconf {
	int len;
	char *buf;
};
_Static_assert(sizeof(struct ifreq) == 76, "ifreq");
/* Eight bytes holds only where int and pointers are 4 bytes; the size is also part of the command
   number. */
_Static_assert(sizeof(struct ifconf) == 8, "ifconf");

/* Direction in the top bits, argument size from bit 16, group letter, then number: SIOCGIFFLAGS is
   0xc0000000 | 76 << 16 | 0x6900 | 17 = 0xc04c6911. */
#define IOC(dir, n, size) ((dir) | ((unsigned)(size) << 16) | ('i' << 8) | (n))
#define IOC_IN 0x80000000u
#define IOC_INOUT 0xc0000000u
#define SIOCSIFFLAGS IOC(IOC_IN, 16, sizeof(struct ifreq))
#define SIOCGIFFLAGS IOC(IOC_INOUT, 17, sizeof(struct ifreq))
#define OSIOCGIFCONF IOC(IOC_INOUT, 20, sizeof(struct ifconf))
#define SIOCGIFCONF IOC(IOC_INOUT, 36, sizeof(struct ifconf))
#define SIOCGIFMTU IOC(IOC_INOUT, 51, sizeof(struct ifreq))

#define EXPECT_NAME "uifioctl"
#include "uexpect.h"

static int
xioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

static int
flags_of(int fd, const char *name, unsigned int *flags)
{
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, name, strlen(name));
	/* Preset to a nonzero value so that a call which never fills in the flags can't pass for an
	   interface with flags 0. */
	r.u.flags = 0xffff;
	int error = xioctl(fd, SIOCGIFFLAGS, &r);
	*flags = r.u.flags;
	return error;
}

static char list[4096];

/* Prints the entries and counts those named name. */
static int
show_list(int len, int old_form, const char *name)
{
	int seen = 0;
	for (int off = 0; off + 76 <= len;) {
		const char *n = list + off;
		const unsigned char *sa = (const unsigned char *)n + 60;
		int family = old_form ? sa[0] | sa[1] << 8 : sa[1];
		/* An address longer than 16 bytes stretches its entry: sa[0] of 20 makes the step 80
		   bytes, while 8 still gives 76. */
		int salen = old_form || sa[0] <= 16 ? 16 : sa[0];
		char nm[61];
		memcpy(nm, n, 60);
		/* A name may fill all 60 bytes without a terminator. */
		nm[60] = 0;
		if (!old_form)
			printf("uifioctl: if %s family %d\n", nm, family);
		if (strcmp(nm, name) == 0)
			seen++;
		off += 60 + salen;
	}
	return seen;
}

static int
ordinary_user(int fd)
{
	if (syscall_raw(SYS_setuid, 1000) < 0)
		return 100;
	/* Each failed check sets its own bit, so exit status 5 means the set and the list checks
	   failed; 100 lies outside these bits. */
	int bad = 0;
	unsigned int flags;
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "em0", 3);
	if (xioctl(fd, SIOCSIFFLAGS, &r) != EPERM)
		bad |= 1;
	if (flags_of(fd, ".local.", &flags) != 0 || flags == 0)
		bad |= 2;
	struct ifconf ifc = {sizeof(list), list};
	if (xioctl(fd, SIOCGIFCONF, &ifc) != 0 || ifc.len == 0)
		bad |= 4;
	return bad;
}

int
main(void)
{
	int fd = syscall_raw(SYS_socket, AF_LOCAL, SOCK_DGRAM, 0);
	check("socket", fd >= 0);
	if (fd < 0)
		return 1;

	struct ifconf ifc = {sizeof(list), list};
	int error = xioctl(fd, SIOCGIFCONF, &ifc);
	check("interface list", error == 0 && ifc.len > 0);
	int em0 = show_list(error == 0 ? ifc.len : 0, 0, "em0");
	printf("uifioctl: list %d bytes\n", ifc.len);
	check("em0 listed", em0 > 0);
	check("no .local. in the list", show_list(error == 0 ? ifc.len : 0, 0, ".local.") == 0);
	int full = ifc.len;

	/* The call writes the result length back into len, so it is reset before each request. */
	ifc.len = sizeof(list);
	ifc.buf = list;
	check("old interface list", xioctl(fd, OSIOCGIFCONF, &ifc) == 0 && ifc.len > 0 &&
	    show_list(ifc.len, 1, "em0") == em0);
	/* One byte short leaves no room for the last entry; the check needs at least two entries,
	   since len must stay above 0. */
	ifc.len = full - 1;
	check("a short buffer holds what fits", xioctl(fd, SIOCGIFCONF, &ifc) == 0 &&
	    ifc.len > 0 && ifc.len < full);
	ifc.len = -1;
	check("negative list length EINVAL", xioctl(fd, SIOCGIFCONF, &ifc) == EINVAL);
	ifc.len = sizeof(list);
	ifc.buf = (char *)16;
	check("list to a bad address EFAULT", xioctl(fd, SIOCGIFCONF, &ifc) == 14);

	unsigned int flags;
	error = flags_of(fd, ".local.", &flags);
	printf("uifioctl: flags .local. %d 0x%x\n", error, flags);
	check(".local. up, running, loopback, simplex, multicast", error == 0 && flags == 0x8849);
	error = flags_of(fd, "em0", &flags);
	printf("uifioctl: flags em0 %d 0x%x\n", error, flags);
	check("em0 without units has no flags", error == 0 && flags == 0);
	check("em0.3 that does not exist", flags_of(fd, "em0.3", &flags) == 0 && flags == 0);

	/* Setting flags is refused and leaves them as they were. */
	unsigned int before, after;
	(void)flags_of(fd, ".local.", &before);
	struct ifreq r;
	memset(&r, 0, sizeof(r));
	memcpy(r.name, ".local.", 7);
	/* Clears the lowest bit, 0x8849 becoming 0x8848, so a set that took effect would show in the
	   second read. */
	r.u.flags = (unsigned short)(before & ~1u);
	check("set flags EOPNOTSUPP", xioctl(fd, SIOCSIFFLAGS, &r) == EOPNOTSUPP);
	check("flags unchanged", flags_of(fd, ".local.", &after) == 0 && after == before);

	check("unknown device ENXIO", flags_of(fd, "nosuch0", &flags) == ENXIO);
	check("empty name EINVAL", flags_of(fd, "", &flags) == EINVAL);
	check("bad unit EINVAL", flags_of(fd, "em0.x", &flags) == EINVAL);
	/* Without clearing, "em0" over ".local." would leave "em0cal.". */
	memset(&r, 0, sizeof(r));
	memcpy(r.name, "em0", 3);
	check("get MTU EOPNOTSUPP", xioctl(fd, SIOCGIFMTU, &r) == EOPNOTSUPP);
	check("short request EINVAL", xioctl(fd, IOC(IOC_INOUT, 17, 12), &r) == EINVAL);

	/* The user id is dropped in a child so that the parent keeps its own. */
	pid_t pid = fork();
	if (pid == 0)
		_exit(ordinary_user(fd));
	/* If fork fails this stays as it is; 0 would read as a successful exit. */
	int status = -1;
	check("child", pid > 0 && waitpid(pid, &status, 0) == pid);
	printf("uifioctl: ordinary user status %d\n", WEXITSTATUS(status));
	check("ordinary user: set EPERM, get and list allowed",
	    WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(fd);
	printf("uifioctl: %d failed\n", failures);
	return failures;
}
