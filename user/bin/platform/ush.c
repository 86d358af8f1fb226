/*
 * A shell-like program for the console, run as process 1: it takes
 * /dev/console as its controlling terminal and reads command lines from
 * it in canonical mode, as a person's shell would. Commands:
 *   say WORDS   prints "ush: said WORDS"
 *   fg          runs a child in its own process group in the foreground
 *               until a signal ends it; prints how it ended
 *   later       waits two seconds, then prints "ush: later done"
 *   quit        prints "ush: bye" and stops reading
 * Anything else prints "ush: unknown command". The shell ignores the
 * terminal's signals itself; its foreground children do not.
 */
#include "ulib.h"

#define SIGINT 2
#define SIGQUIT 3
#define SIGTSTP 18
#define SIGTTIN 21
#define SIGTTOU 22
#define SYS_ioctl 54
#define SYS_setpgid 82
#define SYS_setsid 147
#define SYS_nanosleep 240
#define SYS_sigsuspend 341
#define TIOCSCTTY 0x20007461
#define TIOCSPGRP 0x80047476
#define TIOCGPGRP 0x40047477

struct utimespec {
	int tv_sec;
	long tv_nsec;
};

static void
ignore(int sig, void (*how)(int, void *, void *))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = how;
	sigaction(sig, &sa, 0);
}

static int
take_controlling_console(void)
{
	syscall_raw(SYS_setsid);
	take_console();
	if (syscall_raw(SYS_ioctl, 0, TIOCSCTTY, 0) < 0)
		return -1;
	return 0;
}

static int
starts(const char *line, const char *word)
{
	size_t n = strlen(word);
	return memcmp(line, word, n) == 0 && (line[n] == 0 || line[n] == ' ');
}

static void
foreground_child(void)
{
	int pid = fork();
	if (pid == 0) {
		int me = getpid();
		syscall_raw(SYS_setpgid, 0, me);
		ignore(SIGINT, SIG_DFL);
		ignore(SIGQUIT, SIG_DFL);
		ignore(SIGTSTP, SIG_DFL);
		ignore(SIGTTIN, SIG_DFL);
		ignore(SIGTTOU, SIG_DFL);
		printf("ush: child %d running\n", me);
		sigset_t none = {{0}};
		for (;;)
			syscall_raw(SYS_sigsuspend, &none);
	}
	if (pid < 0) {
		printf("ush: fork failed errno %d\n", errno);
		return;
	}
	/* Both sides set the group, so the terminal never names a group that
	 * does not exist yet. */
	syscall_raw(SYS_setpgid, pid, pid);
	int pgrp = pid;
	if (syscall_raw(SYS_ioctl, 0, TIOCSPGRP, &pgrp) < 0)
		printf("ush: foreground group not set errno %d\n", errno);
	int status = 0;
	int got = waitpid(pid, &status, 0);
	int mine = getpid();
	if (syscall_raw(SYS_ioctl, 0, TIOCSPGRP, &mine) < 0)
		printf("ush: terminal not taken back errno %d\n", errno);
	int fg = -1;
	syscall_raw(SYS_ioctl, 0, TIOCGPGRP, &fg);
	printf("ush: child %s status %d signal %d; foreground is the shell %d\n",
	    got == pid ? "ended" : "lost", WEXITSTATUS(status), WTERMSIG(status), fg == mine);
}

static void
later(void)
{
	struct utimespec ts = {2, 0};
	syscall_raw(SYS_nanosleep, &ts, 0);
	printf("ush: later done\n");
}

int
main(void)
{
	int ctty = take_controlling_console();
	ignore(SIGINT, SIG_IGN);
	ignore(SIGQUIT, SIG_IGN);
	ignore(SIGTSTP, SIG_IGN);
	/* Taking the terminal back from a background group must not stop us. */
	ignore(SIGTTIN, SIG_IGN);
	ignore(SIGTTOU, SIG_IGN);
	printf("ush: ready, controlling terminal %d\n", ctty);
	char line[256];
	for (;;) {
		printf("ush> ");
		int n = read(0, line, sizeof(line) - 1);
		if (n <= 0) {
			printf("ush: read %d errno %d\n", n, errno);
			break;
		}
		while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
			n--;
		line[n] = 0;
		if (n == 0)
			continue;
		if (starts(line, "say"))
			printf("ush: said %s\n", line[3] ? line + 4 : "");
		else if (starts(line, "fg"))
			foreground_child();
		else if (starts(line, "later"))
			later();
		else if (starts(line, "quit")) {
			printf("ush: bye\n");
			break;
		} else
			printf("ush: unknown command\n");
	}
	sigset_t none = {{0}};
	for (;;)
		syscall_raw(SYS_sigsuspend, &none);
}
