// Self-test of the file-system calls from user mode: the FAT volume the
// loader preloaded as the first memory disk becomes a writable root, and
// a child of a kernel process executes the preloaded user program, which
// creates, writes, reads back, renames, stats, lists and removes files
// and directories there and checks the calls' errors.

#include "fs/msdosfs/msdosfs.h"
#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "selftest.h"
#include "uprog.h"
#include "fat_root.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// The program to run: "fssys.program" names another one than ufscalls.
char fssys_program[32] = "ufscalls";
char fssys_path[48];

void
fs_syscalls_selftest(void *)
{
	if (!selftest_enabled("fssys"))
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("fssys");
	int error = fat_root_mount(curthread);
	printf("selftest: fssys root mount %d\n", error);
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	(void)getenv_string("fssys.program", fssys_program, sizeof(fssys_program));
	snprintf(fssys_path, sizeof(fssys_path), "/sbin/%s", fssys_program);
	uprog_image(fssys_path, prog.data, prog.size);
	const char *const argv[] = {fssys_program, nullptr};
	uprog_selftest_end("fssys", uprog_run("fssys", fssys_path, argv));
}
SYSINIT(fs_syscalls_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, fs_syscalls_selftest, nullptr);

} // namespace

} // namespace kernel
