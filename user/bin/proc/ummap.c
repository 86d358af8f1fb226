/*
 * The memory-mapping test program: anonymous mappings, protection and
 * unmapping (children that touch what they may not die of SIGSEGV), the
 * data segment, and memory shared between a parent and its child. Each
 * step prints what it saw; the exit status is 0 when all held.
 */
#include "ulib.h"

#define PROT_READ 0x1
#define PROT_WRITE 0x2
#define MAP_SHARED 0x1
#define MAP_PRIVATE 0x2
#define MAP_FIXED 0x10
#define MAP_ANON 0x1000
#define MAP_NOCORE 0x20000
#define MAP_CORE 0x40000
#define PAGE 4096
#define SIGBUS 10

extern char end[];

#define EXPECT_NAME "ummap"
#include "uexpect.h"

static void *
mmap(void *addr, size_t len, int prot, int flags, int fd)
{
	/* addr, len, prot, flags, fd, pad, 64-bit offset 0 */
	return (void *)syscall_raw(197, addr, len, prot, flags, fd, 0, 0, 0);
}

static int munmap(void *a, size_t len) { return syscall_raw(73, a, len); }
static int mprotect(void *a, size_t len, int prot) { return syscall_raw(74, a, len, prot); }
static int msync(void *a, size_t len, int flags) { return syscall_raw(65, a, len, flags); }
static int mincore(void *a, size_t len, char *vec) { return syscall_raw(78, a, len, vec); }
static int obreak(void *nsize) { return syscall_raw(17, nsize); }

/* The status of a child that touches addr (a write when write is set). */
static int
touch_in_child(volatile char *addr, int write)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (write)
			addr[0] = 1;
		else
			(void)addr[0];
		_exit(0);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	return status;
}

static void
anonymous(void)
{
	char *p = mmap(0, 3 * PAGE, PROT_READ | PROT_WRITE, MAP_ANON | MAP_PRIVATE, -1);
	check("anonymous map", p != (char *)-1 && ((unsigned)p & (PAGE - 1)) == 0);
	for (int i = 0; i < 3 * PAGE; i++)
		p[i] = (char)(i * 3);
	int same = 1;
	for (int i = 0; i < 3 * PAGE; i++)
		same &= p[i] == (char)(i * 3);
	check("anonymous memory keeps its bytes", same);

	check("mprotect read-only", mprotect(p, PAGE, PROT_READ) == 0);
	int st = touch_in_child(p, 1);
	printf("ummap: write to read-only status %x\n", st);
	/* A protection fault is a bus error; an unmapped address a
	 * segmentation fault. */
	check("write to read-only faults", WTERMSIG(st) == SIGBUS);
	check("read of read-only works", touch_in_child(p, 0) == 0);
	check("first page unchanged", p[5] == 15);

	check("munmap middle", munmap(p + PAGE, PAGE) == 0);
	st = touch_in_child(p + PAGE, 0);
	check("unmapped page faults", WTERMSIG(st) == SIGSEGV);
	check("last page still there", p[2 * PAGE + 1] == (char)((2 * PAGE + 1) * 3));
	int r = munmap(p + PAGE, PAGE);
	check("munmap of a hole refused", r == -1 && errno == 22);
	char vec[3] = {9, 9, 9};
	check("mincore", mincore(p, 3 * PAGE, vec) == 0 && (vec[0] & 1) && vec[1] == 0 &&
	    (vec[2] & 1));
	check("munmap rest", munmap(p, 3 * PAGE) == -1 && errno == 22);
	check("munmap first", munmap(p, PAGE) == 0 && munmap(p + 2 * PAGE, PAGE) == 0);
}

static void
refusals(void)
{
	void *r;
	r = mmap((void *)0xbfbee000, 2 * PAGE, PROT_READ, MAP_ANON | MAP_FIXED, -1);
	check("fixed past the user top refused", r == (void *)-1 && errno == 22);
	r = mmap(0, PAGE, PROT_READ, MAP_ANON, 3);
	check("anonymous with a descriptor refused", r == (void *)-1 && errno == 22);
	r = mmap(0, PAGE, PROT_READ, MAP_ANON | MAP_NOCORE | MAP_CORE, -1);
	check("both core flags refused", r == (void *)-1 && errno == 22);
	r = mmap(0, PAGE, PROT_READ, MAP_SHARED, 42);
	check("bad descriptor refused", r == (void *)-1 && errno == 9);
	check("munmap length 0 refused", munmap((void *)0x10000000, 0) == -1 && errno == 22);
	check("sbrk not supported", syscall_raw(69, PAGE) == -1 && errno == 45);
	check("page size", syscall_raw(64) == PAGE);
}

static void
data_segment(void)
{
	char *brk0 = (char *)(((unsigned)end + PAGE - 1) & ~(PAGE - 1));
	char *grown = brk0 + 4 * PAGE;
	check("grow the data segment", obreak(grown) == 0);
	for (char *q = brk0; q < grown; q += PAGE)
		*q = 7;
	check("new data memory", grown[-PAGE] == 7);
	check("shrink the data segment", obreak(brk0 + PAGE) == 0);
	int st = touch_in_child(brk0 + 2 * PAGE, 0);
	check("freed data memory faults", WTERMSIG(st) == SIGSEGV);
	check("data segment below its start refused", obreak((void *)0x1000) == -1 &&
	    errno == 22);
}

static void
shared_memory(void)
{
	volatile char *s = mmap(0, PAGE, PROT_READ | PROT_WRITE, MAP_ANON | MAP_SHARED, -1);
	check("shared map", s != (char *)-1);
	s[0] = s[1] = 0;
	pid_t pid = fork();
	if (pid == 0) {
		s[0] = 0x5a;
		for (int i = 0; i < 2000000 && s[1] != (char)0xa5; i++)
			(void)getpid();
		_exit(s[1] == (char)0xa5 ? 0 : 3);
	}
	for (int i = 0; i < 2000000 && s[0] != 0x5a; i++)
		(void)getpid();
	check("parent sees the child's write", s[0] == 0x5a);
	s[1] = (char)0xa5;
	int status = -1;
	waitpid(pid, &status, 0);
	check("child saw the parent's write", status == 0);
	check("msync", msync((void *)s, PAGE, 0) == 0);
	check("msync of both async and invalidate refused",
	    msync((void *)s, PAGE, 3) == -1 && errno == 22);
	check("shared memory survives msync", s[0] == 0x5a && s[1] == (char)0xa5);
}

/*
 * Frames freed with data in them come back zeroed: the pages hold, by
 * turns, every word set, the first or the last word of each 64-byte line
 * set, or one word somewhere, so that the zeroing meets non-zero words at
 * every place in a line and a page. Freed frames go to the head of the
 * free queues, where a zero-fill under a shadow object (a forked child's
 * first write to memory its parent mapped) takes its page, rather than
 * from the pre-zeroed tail.
 */
static void
reused_frames_zeroed(void)
{
	enum { PAGES = 256, WORDS = PAGE / 4 };
	unsigned int *b = mmap(0, PAGES * PAGE, 3, 0x1002, -1);
	unsigned int *a = mmap(0, PAGES * PAGE, 3, 0x1002, -1);
	if (a == (unsigned int *)-1 || b == (unsigned int *)-1) {
		check("maps for reuse", 0);
		return;
	}
	b[0] = 1;	/* gives b its object, which the child's shadows */
	for (int p = 0; p < PAGES; p++) {
		unsigned int *w = a + p * WORDS;
		switch (p % 4) {
		case 0:
			for (int i = 0; i < WORDS; i++)
				w[i] = 0xffffffffu;
			break;
		case 1:
			for (int i = 0; i < WORDS; i += 16)
				w[i] = 0x5a5a0000u + i;
			break;
		case 2:
			for (int i = 15; i < WORDS; i += 16)
				w[i] = 1;
			break;
		default:
			w[(p * 7) % WORDS] = 0x80000000u;
			break;
		}
	}
	munmap(a, PAGES * PAGE);
	pid_t pid = fork();
	if (pid == 0) {
		int dirty = 0;
		for (int p = 1; p < PAGES; p++) {
			volatile unsigned int *w = b + p * WORDS;
			w[WORDS / 2] = 0;	/* a write fault: the page comes zeroed */
			for (int i = 0; i < WORDS; i++)
				if (w[i] != 0)
					dirty++;
		}
		_exit(dirty == 0 ? 0 : 1);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	check("reused frames come back zeroed", status == 0);
}

int
main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	anonymous();
	refusals();
	data_segment();
	shared_memory();
	reused_frames_zeroed();
	printf("ummap: done failures %d\n", failures);
	return failures == 0 ? 0 : 1;
}
