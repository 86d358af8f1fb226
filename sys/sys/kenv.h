#pragma once
// The kernel environment: name=value strings from the boot loader.

#include "sys/kernel.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

// Static block: NUL-terminated strings ended by an empty one.
extern char *kern_envp;
extern int envmode;
extern char static_env[];

char *getenv(const char *name);
void freeenv(char *env);
int testenv(const char *name);
int getenv_string(const char *name, char *data, int size);
int getenv_quad(const char *name, int64_t *data);
int getenv_int(const char *name, int *data);
int getenv_long(const char *name, long *data);
int getenv_ulong(const char *name, unsigned long *data);
char *kernenv_next(char *cp);

// Dynamic table: sizes of its entries and of the table.
constexpr size_t KENV_MNAMELEN = 128;	// name, terminator included
constexpr size_t KENV_MVALLEN = 128;	// value, terminator included
constexpr int KENV_SIZE = 512;
extern char **kenvp;
struct sx;
extern bool dynamic_kenv;	// the table exists
extern sx kenv_lock;		// shared to read the table, exclusive to change it
void init_dynamic_kenv(void *);
// 0, or -1 when a length limit is exceeded or the table is full.
int setenv(const char *name, const char *value);
// 0, or -1 when name is absent.
int unsetenv(const char *name);

// System call 390: what 0 get, 1 set, 2 unset, 3 dump; the result value
// goes to td_retval[0].
enum : int { KENV_GET = 0, KENV_SET = 1, KENV_UNSET = 2, KENV_DUMP = 3 };
struct thread;
struct kenv_args {
	int what;
	user_ptr<const char> name;
	user_ptr<char> value;
	int len;
};
static_assert(sizeof(kenv_args) == 16);
[[nodiscard]] int kenv(thread *td, kenv_args *uap);

// Tunables: variables a loader variable of the same name may override,
// read once in the tunables phase.
struct tunable_int { const char *path; int *var; };
struct tunable_long { const char *path; long *var; };
struct tunable_ulong { const char *path; unsigned long *var; };
struct tunable_str { const char *path; char *var; int size; };
void tunable_int_init(void *);
void tunable_long_init(void *);
void tunable_ulong_init(void *);
void tunable_str_init(void *);

#define TUNABLE_INT_FETCH(path, var) ::kernel::getenv_int((path), (var))
#define TUNABLE_LONG_FETCH(path, var) ::kernel::getenv_long((path), (var))
#define TUNABLE_ULONG_FETCH(path, var) ::kernel::getenv_ulong((path), (var))
#define TUNABLE_QUAD_FETCH(path, var) ::kernel::getenv_quad((path), (var))
#define TUNABLE_STR_FETCH(path, var, size) ::kernel::getenv_string((path), (var), (size))

} // namespace kernel

#define TUNABLE_INT(path, var)                                                \
	static ::kernel::tunable_int KERN_CONCAT(__tunable_int_, __LINE__) = {path, var}; \
	SYSINIT(KERN_CONCAT(__Tunable_init_, __LINE__), ::kernel::SI_SUB_TUNABLES, \
	    ::kernel::SI_ORDER_MIDDLE, ::kernel::tunable_int_init,            \
	    &KERN_CONCAT(__tunable_int_, __LINE__))
#define TUNABLE_LONG(path, var)                                               \
	static ::kernel::tunable_long KERN_CONCAT(__tunable_long_, __LINE__) = {path, var}; \
	SYSINIT(KERN_CONCAT(__Tunable_init_, __LINE__), ::kernel::SI_SUB_TUNABLES, \
	    ::kernel::SI_ORDER_MIDDLE, ::kernel::tunable_long_init,           \
	    &KERN_CONCAT(__tunable_long_, __LINE__))
#define TUNABLE_ULONG(path, var)                                              \
	static ::kernel::tunable_ulong KERN_CONCAT(__tunable_ulong_, __LINE__) = {path, var}; \
	SYSINIT(KERN_CONCAT(__Tunable_init_, __LINE__), ::kernel::SI_SUB_TUNABLES, \
	    ::kernel::SI_ORDER_MIDDLE, ::kernel::tunable_ulong_init,          \
	    &KERN_CONCAT(__tunable_ulong_, __LINE__))
#define TUNABLE_STR(path, var, size)                                          \
	static ::kernel::tunable_str KERN_CONCAT(__tunable_str_, __LINE__) = {path, var, size}; \
	SYSINIT(KERN_CONCAT(__Tunable_init_, __LINE__), ::kernel::SI_SUB_TUNABLES, \
	    ::kernel::SI_ORDER_MIDDLE, ::kernel::tunable_str_init,            \
	    &KERN_CONCAT(__tunable_str_, __LINE__))
