/*
 * Two processes running one program: the parent starts a second copy of
 * itself with the physical addresses of its own text and data pages; the
 * copy compares them with its own (the unwritten pages are the file's,
 * shared), writes a data word, and checks that its data page became its
 * own. Both check that the bss, which starts mid-page, reads zeros.
 */
#include "ulib.h"

/* Whole pages of initialised data: mapped from the file, copy-on-write. */
static int shared_data[2048 + 16] __attribute__((aligned(4096))) = {7, 1, 2, 3};
/* Some bytes after them so the data's file end falls mid-page, where the
 * bss then starts; nothing writes the probe. */
volatile int tail_word = 5;
extern char __bss_start[], _end[];
volatile char bss_probe[1024];

static unsigned int
phys_of(const void *p)
{
	unsigned int va = (unsigned int)p;
	unsigned int pa = 0;
	size_t len = sizeof(pa);
	if (sysctlbyname("vm.vtop", &pa, &len, &va, sizeof(va)) != 0)
		return 0;
	return pa & ~4095u;
}

static unsigned int
parse_hex(const char *s)
{
	unsigned int v = 0;
	for (; *s; s++)
		v = v * 16 + (unsigned int)(*s <= '9' ? *s - '0' : *s - 'a' + 10);
	return v;
}

static void
to_hex(unsigned int v, char *out)
{
	static const char digits[] = "0123456789abcdef";
	for (int i = 7; i >= 0; i--, v >>= 4)
		out[i] = digits[v & 15];
	out[8] = '\0';
}

/* The unwritten bss and the rest of its last page read zero. */
static int
bss_is_zero(void)
{
	for (unsigned int i = 0; i < sizeof(bss_probe); i++) {
		if (bss_probe[i] != 0)
			return 0;
	}
	const volatile char *p = (const volatile char *)_end;
	const char *end = (const char *)(((unsigned int)_end + 4095u) & ~4095u);
	for (; (const char *)p < end; p++) {
		if (*p != 0)
			return 0;
	}
	return tail_word == 5;
}

static const char *
yes(int c)
{
	return c ? "yes" : "NO";
}

static int
child(const char *text_hex, const char *data_hex)
{
	unsigned int ptext = parse_hex(text_hex), pdata = parse_hex(data_hex);
	volatile int seen = shared_data[0];
	unsigned int text = phys_of((const void *)child), data = phys_of(shared_data);
	int text_shared = text != 0 && text == ptext;
	int data_shared = seen == 7 && data != 0 && data == pdata;
	shared_data[0] = 99;
	unsigned int data2 = phys_of(shared_data);
	int own_copy = data2 != 0 && data2 != pdata && shared_data[0] == 99;
	int zero = bss_is_zero();
	printf("ushare: child text pages shared %s\n", yes(text_shared));
	printf("ushare: child data page shared until written %s\n", yes(data_shared));
	printf("ushare: child write gets its own page %s\n", yes(own_copy));
	printf("ushare: child bss from mid-page reads zeros %s\n", yes(zero));
	return text_shared && data_shared && own_copy && zero ? 0 : 1;
}

int
main(int argc, char **argv)
{
	if (argc == 4 && strcmp(argv[1], "child") == 0)
		return child(argv[2], argv[3]);
	int mid_page = ((unsigned int)__bss_start & 4095u) != 0;
	volatile int seen = shared_data[0] + tail_word;
	(void)seen;
	char text_hex[9], data_hex[9];
	to_hex(phys_of((const void *)child), text_hex);
	to_hex(phys_of(shared_data), data_hex);
	printf("ushare: bss starts mid-page %s, reads zeros %s\n", yes(mid_page),
	    yes(bss_is_zero()));
	/* The file behind the running pages cannot be opened for writing. */
	int wfd = open(argv[0], O_WRONLY);
	printf("ushare: own file busy %s\n", yes(wfd < 0 && errno == 26));
	if (wfd >= 0)
		close(wfd);
	pid_t pid = fork();
	if (pid == 0) {
		char *cargv[] = {argv[0], "child", text_hex, data_hex, 0};
		char *envp[] = {"TERM=dumb", 0};
		execve(argv[0], cargv, envp);
		printf("ushare: exec error %d\n", errno);
		_exit(100);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	printf("ushare: parent data unchanged by the child's write %s\n",
	    yes(shared_data[0] == 7));
	printf("ushare: child status %d\n", st);
	return st == 0 && shared_data[0] == 7 && mid_page ? 0 : 1;
}
