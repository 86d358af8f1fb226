// Self-tests of credentials and descriptors on the real image: identity
// calls reached through the 0x80 gate and the live system-call table, an
// ordinary user refused privileged operations, and descriptor calls over
// a kernel-made file, with a bad user pointer faulting softly.

#include "selftest.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/generic_io.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/shutdown.h"
#include "sys/syscall.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {

extern int unprivileged_read_msgbuf;

namespace {

struct result {
	int eax, edx, cf;
};

result
int80(int code)
{
	result r;
	unsigned char cf;
	__asm__ __volatile__("movl $0xaaaa, %%edx; int $0x80; setc %2"
	    : "=a"(r.eax), "=&d"(r.edx), "=q"(cf)
	    : "a"(code)
	    : "memory", "cc");
	r.cf = cf;
	return r;
}

// A call through the live table with arguments made in the kernel.
template <typename Args>
int
table_call(int code, Args args)
{
	curthread->td_retval[0] = 0;
	return sysent[code].sy_call(curthread, &args);
}

int closes;
int
st_rw(file *, uio *uio, ucred *, int, thread *)
{
	char buf[16];
	return uiomove(buf, uio->uio_resid < 16 ? uio->uio_resid : 16, uio);
}
int st_ioctl(file *, u_long, void *, ucred *, thread *) { return 0; }
int st_poll(file *, int events, ucred *, thread *) { return events; }
int st_close(file *, thread *) { closes++; return 0; }
fileops selftest_ops = {st_rw, st_rw, st_ioctl, st_poll, nullptr, nullptr, st_close, 0};

void
fd_selftest(void *)
{
	if (!selftest_enabled("descriptors"))
		return;
	thread *td = curthread;
	proc *p = td->td_proc;
	result r = int80(SYS_getuid);
	printf("selftest: fd getuid eax %d edx %d cf %d\n", r.eax, r.edx, r.cf);
	r = int80(SYS_getpid);
	printf("selftest: fd getpid eax %d cf %d\n", r.eax, r.cf);

	ucred *root = crhold(p->p_ucred);
	printf("selftest: fd setuid 1000 %d\n", table_call(SYS_setuid, setuid_args{1000}));
	r = int80(SYS_geteuid);	// the entry picks up the new credential
	printf("selftest: fd geteuid eax %d issetugid %d\n", r.eax, int80(SYS_issetugid).eax);
	printf("selftest: fd setuid 0 %d\n", table_call(SYS_setuid, setuid_args{0}));
	int v = maxfiles;
	printf("selftest: fd sysctl write %d\n", kernel_sysctlbyname(td, "kern.maxfiles",
	    nullptr, nullptr, &v, sizeof(v), nullptr, 0));
	reboot_args ra = {RB_HALT};
	printf("selftest: fd reboot %d\n", reboot(td, &ra));
	char one[] = "1";
	kenv_args ka = {KENV_SET, user_ptr<const char>::from_raw("selftest.x"),
	    user_ptr<char>::from_raw(one), 2};
	printf("selftest: fd kenv set %d\n", kenv(td, &ka));
	int saved = unprivileged_read_msgbuf;
	unprivileged_read_msgbuf = 0;
	char buf[16];
	size_t len = sizeof(buf);
	printf("selftest: fd msgbuf read %d\n", kernel_sysctlbyname(td, "kern.msgbuf", buf,
	    &len, nullptr, 0, nullptr, 0));
	unprivileged_read_msgbuf = saved;
	printf("selftest: fd mac stub %d\n", table_call(384, nosys_args{}));

	// Descriptors over a file made here.
	filedesc *oldfd = p->p_fd;
	p->p_fd = fdinit(nullptr);
	file *fp;
	int fd;
	int error = falloc(td, &fp, &fd);
	fp->f_flag = FREAD | FWRITE;
	fp->f_type = DTYPE_PIPE;
	fp->f_ops = &selftest_ops;
	fdrop(fp, td);
	printf("selftest: fd falloc %d fd %d\n", error, fd);
	error = table_call(SYS_dup, dup_args{0});
	printf("selftest: fd dup %d -> %d\n", error, td->td_retval[0]);
	error = table_call(SYS_dup2, dup2_args{0, 9});
	printf("selftest: fd dup2 %d -> %d\n", error, td->td_retval[0]);
	error = table_call(SYS_fcntl, fcntl_args{9, F_GETFL, 0});
	printf("selftest: fd getfl %d -> %d\n", error, td->td_retval[0]);
	error = table_call(SYS_write, write_args{0, user_ptr<const void>::from_addr(0x10000000), 4});
	printf("selftest: fd write bad buffer %d\n", error);
	error = table_call(SYS_close, close_args{9});
	int again = table_call(SYS_close, close_args{9});
	printf("selftest: fd close %d again %d\n", error, again);
	fdfree(td);
	printf("selftest: fd closes %d\n", closes);
	p->p_fd = oldfd;

	ucred *old = p->p_ucred;
	p->p_ucred = root;
	crfree(old);
	cred_update_thread(td);
	printf("selftest: fd back to uid %d\n", int80(SYS_getuid).eax);
}
SYSINIT(fd_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, fd_selftest, nullptr);

} // namespace

} // namespace kernel
