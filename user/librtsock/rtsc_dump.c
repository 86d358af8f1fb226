/* The routing socket's sysctl dumps for user programs (rtsc_dump.h). */
#include "rtsc_dump.h"

#include "rtsock_client.h"
#include "ulib.h"

/* Resolves the dump's node name to numbers, appends the caller's words and asks sysctl twice,
   first for the size and then for the data. The records land in a temporary mapping, are decoded
   one after another and go to the callback. The mapping is released on success and on a malformed
   record alike. */
#define SYS_sysctl 202
#define SYS_munmap 73
#define SYS_mmap 197
#define PROT_RW 3
#define MAP_ANON_PRIVATE 0x1002
#define EINVAL 22
#define NAME_WORDS 16

static int
routetable_oid(int *oid)
{
	int query[2] = {0, 3};	/* name to number */
	size_t len = NAME_WORDS * sizeof(int);
	const char *name = "net.routetable";
	if (syscall_raw(SYS_sysctl, query, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return (int)(len / sizeof(int));
}

int
rtsc_dump(const int *words, int nwords, void (*fn)(const struct rtsc_msg *m, void *arg),
    void *arg)
{
	int oid[NAME_WORDS + 8];
	int n = routetable_oid(oid);
	if (n < 0)
		return -1;
	/* The name array has room for 16 resolved words and 8 of the caller's. */
	if (nwords < 0 || nwords > 8) {
		errno = EINVAL;
		return -1;
	}
	for (int i = 0; i < nwords; i++)
		oid[n + i] = words[i];
	size_t need = 0;
	if (syscall_raw(SYS_sysctl, oid, n + nwords, 0, &need, 0, 0) != 0)
		return -1;
	/* Room for what is added between the size probe and the copy. */
	size_t size = (need + need / 4 + 8192 + 4095) & ~(size_t)4095;
	unsigned char *buf = (unsigned char *)syscall_raw(SYS_mmap, 0, size, PROT_RW,
	    MAP_ANON_PRIVATE, -1, 0, 0, 0);
	if ((long)buf == -1 || buf == 0)
		return -1;
	size_t got = size;
	int count = -1;
	if (syscall_raw(SYS_sysctl, oid, n + nwords, buf, &got, 0, 0) == 0) {
		/* Each record overwrites the one before, so fn must copy what it wants to keep. */
		static struct rtsc_msg m;
		count = 0;
		for (size_t off = 0; off < got; count++) {
			int rl = rtsc_record_len(buf + off, (int)(got - off));
			if (rl < 0 || rtsc_decode(buf + off, rl, &m) != 0) {
				errno = EINVAL;
				count = -1;
				break;
			}
			fn(&m, arg);
			off += (size_t)rl;
		}
	}
	/* The unmapping may change errno, which a caller reads after -1. */
	int saved = errno;
	syscall_raw(SYS_munmap, buf, size);
	errno = saved;
	return count;
}
