#pragma once
// The kernel environment: name=value strings from the boot loader.

#include "sys/types.h"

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

#define TUNABLE_INT_FETCH(path, var) ::kernel::getenv_int((path), (var))
#define TUNABLE_LONG_FETCH(path, var) ::kernel::getenv_long((path), (var))
#define TUNABLE_ULONG_FETCH(path, var) ::kernel::getenv_ulong((path), (var))
#define TUNABLE_QUAD_FETCH(path, var) ::kernel::getenv_quad((path), (var))
#define TUNABLE_STR_FETCH(path, var, size) ::kernel::getenv_string((path), (var), (size))

} // namespace kernel
