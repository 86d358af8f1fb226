// The panic trace: with debug.log_panic_trace set and a root file system
// mounted, the stack trace a panic prints also goes, line by line, to the
// file /var/tmp/kpanic, so that it survives the reboot.

#include "ddb/ddb.h"
#include "sys/clock.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kdb.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/shutdown.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

constexpr const char db_log_path[] = "/var/tmp/kpanic";
constexpr int db_log_line_max = 512;

vnode *db_log_vp;
char db_log_line[db_log_line_max + 1];
int db_log_fill;

// Writes the pending characters and a newline to the trace file.
void
db_log_flush_line()
{
	db_log_line[db_log_fill++] = '\n';
	thread *td = curthread;
	(void)vn_rdwr(UIO_WRITE, db_log_vp, db_log_line, db_log_fill, 0, UIO_SYSSPACE,
	    IO_APPEND | IO_NODELOCKED | IO_UNIT, td->td_ucred, nullptr, nullptr, td);
	db_log_fill = 0;
}

void
db_putchar_log(int c)
{
	db_putchar(c);
	if (db_log_vp == nullptr)
		return;
	if (c == '\n') {
		db_log_flush_line();
		return;
	}
	if (db_log_fill == db_log_line_max)
		db_log_flush_line();
	db_log_line[db_log_fill++] = char(c);
}

int
db_log_stktrc(const char *msg)
{
	thread *td = curthread;
	if (td->td_proc == nullptr)
		td->td_proc = &proc0;
	dogreset(-1);
	nameidata nd;
	NDINIT(&nd, LOOKUP, NOFOLLOW, UIO_SYSSPACE, db_log_path, td);
	int flags = FWRITE | O_APPEND | O_CREAT;
	int error = vn_open(&nd, &flags, 0660, -1);
	dogreset(-1);
	if (error != 0) {
		printf("Failed to open %s\n", db_log_path);
		return error;
	}
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	if (vp->v_type != VREG) {
		printf("%s is not a regular file, kernel stack trace not logged\n", db_log_path);
		error = EINVAL;
	} else {
		db_log_vp = vp;
		db_log_fill = 0;
		do_db_putchar_log = db_putchar_log;
		(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
		db_printf("panic: %s\nKernel Stack Trace:\n\n", msg);
		dogreset(-1);
		db_trace_self();
		dogreset(-1);
		db_printf("\n\n");
		do_db_putchar_log = nullptr;
		db_log_vp = nullptr;
	}
	(void)VOP_UNLOCK(vp, 0, td);
	(void)vn_close(vp, FWRITE, td->td_ucred, td);
	return error;
}

} // namespace

int
db_log_stack_trace_cmd(const char *msg)
{
	if (log_panic_trace == 0 || rootvnode == nullptr) {
		db_trace_self();
		return 0;
	}
	do_db_log_stack_trace_cmd = nullptr;
	return db_log_stktrc(msg) == 0;
}

int (*do_db_log_stack_trace_cmd)(const char *msg) = db_log_stack_trace_cmd;

} // namespace kernel
