#pragma once
// Running a user program from a boot self-test: the preloaded image as the
// file exec finds, the console as the program's standard descriptors, and
// the arguments exec would have copied in.

#include "sys/file.h"
#include "sys/imgact.h"

namespace kernel {

struct thread;

// exec finds data (size bytes) under path and nothing else.
void uprog_image(const char *path, const char *data, size_t size);
// Descriptors whose writes print on the console and whose reads see none.
extern fileops uprog_console_ops;
// Gives td descriptors 0, 1 and 2 on the console.
void uprog_console_fds(thread *td);
// exec's arguments for path, argv and envv (null-terminated), as execve
// would have copied them in; 0 or the allocation's error.
[[nodiscard]] int uprog_kernel_args(exec_args *args, const char *path,
    const char *const *argv, const char *const *envv);
// In a fresh child: the console descriptors, then exec of path with argv
// and no environment. EJUSTRETURN when the new image runs, else the error.
[[nodiscard]] int uprog_exec(thread *td, const char *path, const char *const *argv);
// The bytes of the preloaded "exec_image" module; false when there is none.
[[nodiscard]] bool uprog_preloaded(const char **data, size_t *size);
struct uprog_bytes {
	const char *data;
	size_t size;
};
// The same for a self-test that cannot run without them: the self-test
// NAME fails ("selftest: NAME no preloaded program") when there are none.
uprog_bytes uprog_preloaded_or_fail(const char *name);
// The same with a devfs root mounted for the program: "selftest: NAME no
// program" when either is missing.
uprog_bytes uprog_preloaded_on_devfs_or_fail(const char *name);
// Runs path with argv as the child of a new kernel process called name
// and waits for it to end: its wait status, or -1 when it did not start.
// The child's exec error is printed as "selftest: NAME exec error N".
int uprog_run(const char *name, const char *path, const char *const *argv);
// The end of the self-test NAME that ran one program: its wait status
// ("selftest: NAME program status S"), then "selftest: done" when it was 0,
// else "selftest: FAILED".
[[noreturn]] void uprog_selftest_end(const char *name, int status);
// The end of a self-test thread that ran the program: its status
// ("selftest: NAME program status S"), the harness judging the rest.
[[noreturn]] void uprog_thread_end(const char *name, int status);

} // namespace kernel
