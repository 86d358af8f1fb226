/* Threads, user mutexes, user contexts and ACLs for test programs. */
#pragma once

#include "ulib.h"

/* The user context: signal mask, machine context, then 48 bytes more. */
typedef struct {
	sigset_t uc_sigmask;
	int uc_mcontext[160];
	int uc_rest[12];
} ucontext_t;
_Static_assert(sizeof(ucontext_t) == 704, "user context");
/* Indexes of uc_mcontext. */
#define MC_EAX 12
#define MC_EIP 15
#define MC_ESP 18

struct thr_param {
	void (*start_func)(void *);
	void *arg;
	char *stack_base;
	size_t stack_size;
	char *tls_base;
	size_t tls_size;
	long *child_tid;
	long *parent_tid;
	int flags;
	int spare[4];
};
_Static_assert(sizeof(struct thr_param) == 52, "thread parameters");
#define THR_SYSTEM_SCOPE 0x2

struct timespec {
	int tv_sec;
	long tv_nsec;
};

int getcontext(ucontext_t *ucp);
int setcontext(const ucontext_t *ucp);
int swapcontext(ucontext_t *oucp, const ucontext_t *ucp);
int thr_create(ucontext_t *ctx, long *id, int flags);
void thr_exit(long *state);
int thr_self(long *id);
int thr_kill(long id, int sig);
int thr_suspend(const struct timespec *timeout);
int thr_wake(long id);
int thr_new(struct thr_param *param, int param_size);
int _umtx_lock(volatile unsigned int *umtx);
int _umtx_unlock(volatile unsigned int *umtx);
int _umtx_op(volatile void *umtx, int op, long id, void *uaddr, void *uaddr2);
#define UMTX_OP_LOCK 0
#define UMTX_OP_UNLOCK 1
#define UMTX_OP_WAIT 2
#define UMTX_OP_WAKE 3
#define UMTX_CONTESTED 0x80000000u

/* POSIX.1e ACLs. */
#define ACL_MAX_ENTRIES 32
struct acl_entry {
	int ae_tag;
	unsigned int ae_id;
	unsigned short ae_perm;
	unsigned short ae_pad;
};
struct acl {
	int acl_cnt;
	struct acl_entry acl_entry[ACL_MAX_ENTRIES];
};
_Static_assert(sizeof(struct acl) == 388, "ACL record");
#define ACL_USER_OBJ 0x1
#define ACL_USER 0x2
#define ACL_GROUP_OBJ 0x4
#define ACL_GROUP 0x8
#define ACL_MASK 0x10
#define ACL_OTHER 0x20
#define ACL_EXECUTE 0x1
#define ACL_WRITE 0x2
#define ACL_READ 0x4
#define ACL_TYPE_ACCESS 0
#define ACL_TYPE_DEFAULT 1
int __acl_get_file(const char *path, int type, struct acl *aclp);
int __acl_set_file(const char *path, int type, const struct acl *aclp);
int __acl_get_fd(int fd, int type, struct acl *aclp);
int __acl_set_fd(int fd, int type, const struct acl *aclp);
int __acl_delete_file(const char *path, int type);
int __acl_delete_fd(int fd, int type);
int __acl_aclcheck_file(const char *path, int type, const struct acl *aclp);
int __acl_aclcheck_fd(int fd, int type, const struct acl *aclp);
int __acl_get_link(const char *path, int type, struct acl *aclp);
int __acl_set_link(const char *path, int type, const struct acl *aclp);
int __acl_delete_link(const char *path, int type);
int __acl_aclcheck_link(const char *path, int type, const struct acl *aclp);
