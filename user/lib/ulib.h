/* The few C library functions test programs use. */
#pragma once

typedef unsigned int size_t;
typedef int pid_t;

extern int errno;
extern char **environ;

void _exit(int status) __attribute__((noreturn));
void exit(int status) __attribute__((noreturn));
int read(int fd, void *buf, size_t len);
int write(int fd, const void *buf, size_t len);
int close(int fd);
pid_t fork(void);
pid_t vfork(void);
int rfork_raw(int flags);
pid_t rfork(int flags);
int execve(const char *path, char *const argv[], char *const envp[]);
pid_t wait4(pid_t pid, int *status, int options, void *rusage);
pid_t waitpid(pid_t pid, int *status, int options);
pid_t getpid(void);
pid_t getppid(void);
int syscall_raw(int number, ...);
/* Opens the console until descriptors 0, 1 and 2 are taken, for a program
 * that runs as process 1 and starts with none; 1 when they were, else 0. */
int take_console(void);
/* The value of the decimal digits at the start of s (0 for none). */
unsigned int leading_decimal(const char *s);
/* A sysctl by its name: 0, or -1 with errno. */
int sysctlbyname(const char *name, void *old, size_t *oldlen, const void *new,
    size_t newlen);
/* Writes an integer sysctl: 0 or the error. */
int sysctl_set_int(const char *name, int v);
/* A text sysctl into buf (size bytes): buf, "-" when empty, "error" when
 * it cannot be read. */
const char *sysctl_get_text(const char *name, char *buf, size_t size);
/* Writes a text sysctl: 0 or the error. */
int sysctl_set_text(const char *name, const char *v);

/* Signals: 128-bit sets, the sigaction record, the alternate stack. */
typedef struct { unsigned int bits[4]; } sigset_t;
struct sigaction {
	void (*sa_handler)(int, void *, void *);	/* or SIG_DFL, SIG_IGN */
	int sa_flags;
	sigset_t sa_mask;
};
typedef struct {
	void *ss_sp;
	size_t ss_size;
	int ss_flags;
} stack_t;
#define SIG_DFL ((void (*)(int, void *, void *))0)
#define SIG_IGN ((void (*)(int, void *, void *))1)
#define SA_ONSTACK 0x1
#define SA_RESTART 0x2
#define SA_SIGINFO 0x40
#define SIG_BLOCK 1
#define SIG_UNBLOCK 2
#define SIG_SETMASK 3
#define SS_ONSTACK 0x1
#define SIGKILL 9
#define SIGSEGV 11
#define SIGTERM 15
#define SIGSTOP 17
#define SIGCONT 19
#define SIGCHLD 20
#define SIGUSR1 30
#define RFFDG 0x4
#define RFPROC 0x10
#define RFSIGSHARE 0x4000
#define SIGUSR2 31
#define sigbit(set, sig) ((set).bits[((sig) - 1) / 32] & (1u << (((sig) - 1) % 32)))
#define sigaddbit(set, sig) ((set).bits[((sig) - 1) / 32] |= 1u << (((sig) - 1) % 32))
int kill(pid_t pid, int sig);
int sigaction(int sig, const struct sigaction *act, struct sigaction *oact);
int sigprocmask(int how, const sigset_t *set, sigset_t *oset);
int sigpending(sigset_t *set);
int sigaltstack(const stack_t *ss, stack_t *oss);

/* Files: the kernel's stat record (96 bytes) and directory entries. */
struct stat {
	unsigned int st_dev, st_ino;
	unsigned short st_mode, st_nlink;
	unsigned int st_uid, st_gid, st_rdev;
	int st_atime[2], st_mtime[2], st_ctime[2];
	long long st_size, st_blocks;
	unsigned int st_blksize, st_flags, st_gen;
	int st_lspare;
	int st_birthtime[2];
	unsigned char st_pad[8];
} __attribute__((packed, aligned(4)));
struct dirent {
	unsigned int d_fileno;
	unsigned short d_reclen;
	unsigned char d_type, d_namlen;
	char d_name[256];
};
#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_RDWR 0x2
#define O_APPEND 0x8
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define O_EXCL 0x800
#define S_IFMT 0xf000
#define S_IFDIR 0x4000
#define S_IFREG 0x8000
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
int open(const char *path, int flags, ...);
int unlink(const char *path);
int chdir(const char *path);
int chmod(const char *path, int mode);
int access(const char *path, int mode);
int umask(int mask);
int fsync(int fd);
int rename(const char *from, const char *to);
int mkdir(const char *path, int mode);
int rmdir(const char *path);
int stat(const char *path, struct stat *sb);
int fstat(int fd, struct stat *sb);
int getdirentries(int fd, char *buf, unsigned int count, long *basep);
/* The low 32 bits of the new offset, or -1. */
int lseek_raw(int fd, int pad, long long offset, int whence);
#define lseek(fd, off, whence) lseek_raw((fd), 0, (off), (whence))
int ftruncate_raw(int fd, int pad, long long length);
#define ftruncate(fd, len) ftruncate_raw((fd), 0, (len))
int getfsstat(void *buf, long size, int flags);
int statfs(const char *path, void *buf);
/* Never returns: waits for signals that never come (process 1 of a test
 * machine stays until the machine is stopped). */
void ulib_stay(void) __attribute__((noreturn));
/* Sleeps ms milliseconds. */
void ulib_nap(int ms);
/* Runs f in a child process: its wait status, or -1. */
int ulib_in_child(int (*f)(void));
/* One option string of nmount, its terminating zero counted. */
struct uiovec {
	const void *base;
	unsigned int len;
};
/* nmount with the option strings of pairs (name, value, ...; at most 16,
 * null-terminated): 0, or the errno. */
int ulib_mount(const char *const *pairs, int flags);
/* Whether "/" is mounted read-write. */
int ulib_root_writable(void);
/* Runs f(d, arg) on each entry of the open directory fd, read through buf
 * (size bytes) to the end or until f gives nonzero: 0 at the end, f's
 * value where it stopped, or -1 (errno set) when a read failed. */
int ulib_dir_each(int fd, char *buf, int size, int (*f)(const struct dirent *d, void *arg),
    void *arg);
/* Whether the directory dir lists name. */
int ulib_dir_lists(const char *dir, const char *name);

size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int memcmp(const void *a, const void *b, size_t len);
/* The time of day in microseconds. */
long long ulib_now_us(void);
/* The monotonic clock in microseconds, for spans the time of day's steps
 * must not bend. */
long long ulib_mono_us(void);
/* A hexadecimal digit's value, or -1. */
int ulib_hexdigit(char c);
/* Takes the n bytes just read into line (a buffer of size bytes, *used of
 * them held before): 1 once the line is whole, cut at its first newline
 * or return (or where the buffer is full), *used back at 0; else 0. */
int ulib_line_take(char *line, int size, int *used, int n);
/* The 16 bytes of an IPv6 address in text (hex groups, at most one "::"):
 * 0, or -1 when it is not one. */
int inet6_parse(const char *s, unsigned char *out);
/* The next space-separated word of *s, NUL-terminated in place; *s moves
 * past it and its separator. An empty string when none is left. */
char *next_word(char **s);
void *memset(void *dst, int c, size_t len);
void *memcpy(void *dst, const void *src, size_t len);
/* printf to descriptor 1, with the conversions of ufmt.h. */
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* printf into buf: at most size - 1 characters and a NUL; the length the
 * whole text would have. */
int snprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WTERMSIG(s) ((s) & 0x7f)
#define WIFEXITED(s) (WTERMSIG(s) == 0)
#define WNOHANG 1
#define WUNTRACED 2
#define WCONTINUED 4

/* System V IPC. */
#define IPC_PRIVATE 0
#define IPC_CREAT 01000
#define IPC_EXCL 02000
#define IPC_NOWAIT 04000
#define IPC_RMID 0
#define IPC_SET 1
#define IPC_STAT 2
#define IPC_INFO 3
int msgget(int key, int flags);
int msgsnd(int id, const void *msg, size_t size, int flags);
int msgrcv(int id, void *msg, size_t size, long type, int flags);
int msgctl(int id, int cmd, void *buf);
int semget(int key, int nsems, int flags);
int semop(int id, void *sops, unsigned int nsops);
int __semctl(int id, int num, int cmd, void *arg);
int shmget(int key, size_t size, int flags);
void *shmat(int id, const void *addr, int flags);
int shmdt(const void *addr);
int shmctl(int id, int cmd, void *buf);
