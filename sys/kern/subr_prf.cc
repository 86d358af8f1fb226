// Kernel printf front ends: they route formatted text to the console, to a
// terminal and into the message buffer.

#include "sys/cons.h"
#include "sys/malloc.h"
#include "sys/msgbuf.h"
#include "sys/param.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"

namespace kernel {

MALLOC_DECLARE(M_IOV);

enum : int { TOCONS = 0x01, TOTTY = 0x02, TOLOG = 0x04 };

// Output target of one front-end call.
struct putchar_arg {
	int flags;
	int pri;
	struct tty *tty;
};

int consintr = 1;
int msgbuftrigger;
int log_open;
int log_console_output = 1;	// kern.log_console_output
int always_console_output;	// kern.always_console_output

static void
putchar(int c, void *arg)
{
	auto *ap = static_cast<putchar_arg *>(arg);
	int flags = ap->flags;

	if (panicstr != nullptr || kdb_active ||
	    ((flags & TOCONS) && constty == nullptr)) {
		if ((flags & TOCONS) && c != '\0')
			cnputc(c);
	} else {
		if ((flags & TOTTY) && ap->tty != nullptr)
			(void)tputchar(c, ap->tty);
		if (flags & TOCONS) {
			msgbuf_addchar(&consmsgbuf, c);
			if (always_console_output && c != '\0')
				cnputc(c);
		}
	}
	if (flags & TOLOG)
		msglogchar(c, ap->pri);
}

int
vprintf(const char *fmt, va_list ap)
{
	int savintr = consintr;
	consintr = 0;
	putchar_arg pca = {TOCONS | TOLOG, -1, nullptr};
	int retval = kvprintf(fmt, putchar, &pca, 10, ap);
	consintr = savintr;
	if (panicstr == nullptr)
		msgbuftrigger = 1;
	return retval;
}

int
printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int retval = vprintf(fmt, ap);
	va_end(ap);
	return retval;
}

// The controlling terminal of the current process only; nothing when the
// process has none.
int
uprintf(const char *fmt, ...)
{
	thread *td = curthread;
	if (td == nullptr || td == PCPU_GET(idlethread))
		return 0;
	mtx_lock(&Giant);
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	if (!(p->p_flag & P_CONTROLT) || s == nullptr) {
		mtx_unlock(&p->p_mtx);
		mtx_unlock(&Giant);
		return 0;
	}
	mtx_lock(&s->s_mtx);
	putchar_arg pca = {TOTTY, -1, s->s_ttyp};
	mtx_unlock(&s->s_mtx);
	mtx_unlock(&p->p_mtx);
	int retval = 0;
	if (pca.tty != nullptr) {
		va_list ap;
		va_start(ap, fmt);
		retval = kvprintf(fmt, putchar, &pca, 10, ap);
		va_end(ap);
	}
	mtx_unlock(&Giant);
	return retval;
}

// To the log at pri (unless -1) and to p's controlling terminal when it
// takes output now; a terminal that is backed up is skipped rather than
// waited for.
void
tprintf(proc *p, int pri, const char *fmt, ...)
{
	int flags = pri != -1 ? TOLOG : 0;
	tty *tp = nullptr;
	session *shld = nullptr;

	mtx_lock(&Giant);
	if (p != nullptr) {
		mtx_lock(&p->p_mtx);
		session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
		if ((p->p_flag & P_CONTROLT) && s != nullptr && s->s_ttyvp != nullptr) {
			mtx_lock(&s->s_mtx);
			s->s_count++;	// held across the output
			shld = s;
			tp = s->s_ttyp;
			mtx_unlock(&s->s_mtx);
			if (tp != nullptr && ttycheckoutq(tp, 0))
				flags |= TOTTY;
			else
				tp = nullptr;
		}
		mtx_unlock(&p->p_mtx);
	}
	putchar_arg pca = {flags, pri, tp};
	va_list ap;
	va_start(ap, fmt);
	kvprintf(fmt, putchar, &pca, 10, ap);
	va_end(ap);
	if (shld != nullptr)
		sessrele(shld);
	msgbuftrigger = 1;
	mtx_unlock(&Giant);
}

int
ttyprintf(tty *tp, const char *fmt, ...)
{
	putchar_arg pca = {TOTTY, -1, tp};
	va_list ap;
	va_start(ap, fmt);
	int retval = kvprintf(fmt, putchar, &pca, 10, ap);
	va_end(ap);
	return retval;
}

void
logv(int pri, int radix, const char *fmt, va_list ap)
{
	putchar_arg pca = {log_open ? TOLOG : TOCONS, pri, nullptr};
	kvprintf(fmt, putchar, &pca, radix, ap);
	msgbuftrigger = 1;
}

void
kern_log(int pri, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	logv(pri, 10, fmt, ap);
	va_end(ap);
}

// What is written to the console device also enters the log, as console
// lines. A clone of the request is consumed so that the caller's request
// still holds the data for the console itself.
void
log_console(uio *uio)
{
	constexpr int CONSCHUNK = 128;
	if (!log_console_output)
		return;
	int pri = LOG_INFO | LOG_CONSOLE;
	struct uio *muio = cloneuio(uio);
	auto *consbuffer = static_cast<char *>(malloc(CONSCHUNK, M_TEMP, M_WAITOK));
	bool nl = true;	// nothing handled needs no line end
	while (muio->uio_resid > 0) {
		int chunk = MIN(CONSCHUNK, muio->uio_resid);
		if (uiomove(consbuffer, chunk, muio) != 0)
			break;
		for (int i = 0; i < chunk; i++) {
			msglogchar(consbuffer[i], pri);
			nl = consbuffer[i] == '\n';
		}
	}
	if (!nl)
		msglogchar('\n', pri);
	msgbuftrigger = 1;
	free(muio, M_IOV);
	free(consbuffer, M_TEMP);
}

void
tablefull(const char *name)
{
	kern_log(LOG_ERR, "%s: table is full\n", name);
}

int
vsprintf(char *buf, const char *fmt, va_list ap)
{
	int retval = kvprintf(fmt, nullptr, buf, 10, ap);
	buf[retval] = '\0';
	return retval;
}

int
sprintf(char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int retval = vsprintf(buf, fmt, ap);
	va_end(ap);
	return retval;
}

// Bounded-string target of vsnprintf and vsnrprintf.
struct snprintf_arg {
	char *str;
	size_t remain;
};

static void
snprintf_func(int ch, void *arg)
{
	auto *info = static_cast<snprintf_arg *>(arg);
	if (info->remain >= 2) {
		*info->str++ = ch;
		info->remain--;
	}
}

int
vsnrprintf(char *str, size_t size, int radix, const char *format, va_list ap)
{
	snprintf_arg info = {str, size};
	int retval = kvprintf(format, snprintf_func, &info, radix, ap);
	if (info.remain >= 1)
		*info.str++ = '\0';
	return retval;
}

int
vsnprintf(char *str, size_t size, const char *format, va_list ap)
{
	return vsnrprintf(str, size, 10, format, ap);
}

int
snprintf(char *str, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int retval = vsnprintf(str, size, format, ap);
	va_end(ap);
	return retval;
}

void
hexdump(const void *ptr, int length, const char *hdr, int flags)
{
	const u_char *cp = static_cast<const u_char *>(ptr);
	int cols = (flags & HD_COLUMN_MASK) ? (flags & HD_COLUMN_MASK) : 16;
	int delim = (flags & HD_DELIM_MASK) ? (flags & HD_DELIM_MASK) >> 8 : ' ';

	for (int i = 0; i < length; i += cols) {
		if (hdr != nullptr)
			printf("%s", hdr);
		if (!(flags & HD_OMIT_COUNT))
			printf("%04x  ", i);
		if (!(flags & HD_OMIT_HEX)) {
			for (int j = 0; j < cols; j++) {
				int k = i + j;
				if (k < length)
					printf("%c%02x", delim, cp[k]);
				else
					printf("   ");
			}
		}
		if (!(flags & HD_OMIT_CHARS)) {
			printf("  |");
			for (int j = 0; j < cols; j++) {
				int k = i + j;
				if (k >= length)
					printf(" ");
				else if (cp[k] >= ' ' && cp[k] <= '~')
					printf("%c", cp[k]);
				else
					printf(".");
			}
			printf("|");
		}
		printf("\n");
	}
}

} // namespace kernel
