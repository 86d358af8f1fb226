// The message buffer and console-logging knobs in the sysctl tree.

#include "sys/kenv.h"
#include "sys/msgbuf.h"
#include "sys/priv.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Exposes the message buffer and the logging settings through sysctl. Reading kern.msgbuf copies
// the retained text out in pieces of at most 128 bytes and leaves read_seq alone, while writing a
// nonzero kern.msgbuf_clear empties the buffer. The remaining entries give direct access to
// integers that the logging code consults as it runs.
SYSCTL_DECL(_security_wlt);

extern int log_console_output;
extern int always_console_output;
// The klog timer divides hz by this, after log_rate_check has raised values below 1 to 1. At hz
// 1000, 5 means a period of 200 ticks.
int log_wakeups_per_second = 5;
int unprivileged_read_msgbuf = 1;

SYSCTL_INT(_kern, OID_AUTO, log_wakeups_per_second, CTLFLAG_RW,
    &log_wakeups_per_second, 0, "");
TUNABLE_INT("kern.log_console_output", &log_console_output);
SYSCTL_INT(_kern, OID_AUTO, log_console_output, CTLFLAG_RW, &log_console_output, 0,
    "Duplicate console output to the syslog.");
TUNABLE_INT("kern.always_console_output", &always_console_output);
SYSCTL_INT(_kern, OID_AUTO, always_console_output, CTLFLAG_RW, &always_console_output, 0,
    "Always output to console despite TIOCCONS.");
SYSCTL_INT(_security_wlt, OID_AUTO, unprivileged_read_msgbuf, CTLFLAG_RW,
    &unprivileged_read_msgbuf, 0,
    "Unprivileged processes may read the kernel message buffer");

static int
sysctl_kern_msgbuf(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// With the knob at 0, a request from a thread must pass suser; one without a thread is not
	// checked.
	if (!unprivileged_read_msgbuf && req->td != nullptr) {
		int error = suser(req->td);
		if (error)
			return error;
	}
	if (msgbufp == nullptr)
		return 0;
	// A private sequence from the oldest retained byte: reading through
	// sysctl never consumes what the log device has not read.
	unsigned seq;
	msgbuf_peekbytes(msgbufp, nullptr, 0, &seq);
	char buf[128];
	int len;
	// Pieces can be short, since a copy stops at the ring's end; 0 means the sequence has reached
	// the writer.
	while ((len = msgbuf_peekbytes(msgbufp, buf, sizeof(buf), &seq)) > 0) {
		int error = sysctl_handle_opaque(oidp, buf, len, req);
		if (error)
			return error;
	}
	return 0;
}
SYSCTL_PROC(_kern, OID_AUTO, msgbuf, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_kern_msgbuf, "A", "Contents of kernel message buffer");

static int msgbuf_clearflag;

static int
sysctl_kern_msgbuf_clear(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	int error = sysctl_handle_int(oidp, arg1, arg2, req);
	// Reads and a written 0 leave the buffer alone. Resetting the flag makes the knob read 0 again
	// after a clear.
	if (error == 0 && req->newptr != nullptr && msgbuf_clearflag) {
		if (msgbufp != nullptr)
			msgbuf_clear(msgbufp);
		msgbuf_clearflag = 0;
	}
	return error;
}
SYSCTL_PROC(_kern, OID_AUTO, msgbuf_clear,
    CTLTYPE_INT | CTLFLAG_RW | CTLFLAG_SECURE | (1 << CTLSHIFT_SECURE),
    &msgbuf_clearflag, 0, sysctl_kern_msgbuf_clear, "I", "Clear kernel message buffer");

} // namespace kernel
