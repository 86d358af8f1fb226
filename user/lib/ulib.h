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
int execve(const char *path, char *const argv[], char *const envp[]);
pid_t wait4(pid_t pid, int *status, int options, void *rusage);
pid_t waitpid(pid_t pid, int *status, int options);
pid_t getpid(void);
pid_t getppid(void);
int syscall_raw(int number, ...);

size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
void *memset(void *dst, int c, size_t len);
void *memcpy(void *dst, const void *src, size_t len);
/* printf with %d, %u, %x, %s and %c to descriptor 1. */
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define WEXITSTATUS(s) (((s) >> 8) & 0xff)
#define WTERMSIG(s) ((s) & 0x7f)
#define WIFEXITED(s) (WTERMSIG(s) == 0)
#define WNOHANG 1
