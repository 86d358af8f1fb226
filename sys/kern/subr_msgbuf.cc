// The message buffer ring and its operations. Sequence numbers run modulo
// msg_seqmod so that a lapped reader can be recognised.

#include "sys/msgbuf.h"
#include "sys/kernel.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

static inline uint32_t
seqnorm(const msgbuf *mbp, uint32_t seq)
{
	return (seq + mbp->msg_seqmod) % mbp->msg_seqmod;
}

static inline uint32_t
seqsub(const msgbuf *mbp, uint32_t a, uint32_t b)
{
	// Distance from b to a.
	return (a - b + mbp->msg_seqmod) % mbp->msg_seqmod;
}

void
msgbuf_clear(msgbuf *mbp)
{
	bzero(mbp->msg_ptr, mbp->msg_size);
	mbp->msg_wseq = 0;
	mbp->msg_rseq = 0;
	mbp->msg_cksum = 0;
}

void
msgbuf_init(msgbuf *mbp, void *ptr, int size)
{
	mbp->msg_ptr = static_cast<char *>(ptr);
	mbp->msg_size = size;
	mbp->msg_seqmod = 16 * size;
	msgbuf_clear(mbp);
	mbp->msg_magic = MSG_MAGIC;
}

uint32_t
msgbuf_cksum(msgbuf *mbp)
{
	uint32_t sum = 0;
	for (uint32_t i = 0; i < mbp->msg_size; i++)
		sum += static_cast<u_char>(mbp->msg_ptr[i]);
	return sum;
}

void
msgbuf_reinit(msgbuf *mbp, void *ptr, int size)
{
	if (mbp->msg_magic != MSG_MAGIC || mbp->msg_size != uint32_t(size)) {
		msgbuf_init(mbp, ptr, size);
		return;
	}
	mbp->msg_seqmod = 16 * size;
	mbp->msg_wseq = seqnorm(mbp, mbp->msg_wseq);
	mbp->msg_rseq = seqnorm(mbp, mbp->msg_rseq);
	mbp->msg_ptr = static_cast<char *>(ptr);
	uint32_t cksum = msgbuf_cksum(mbp);
	if (cksum != mbp->msg_cksum) {
		if (bootverbose) {
			printf("msgbuf cksum mismatch (read %x, calc %x)\n",
			    mbp->msg_cksum, cksum);
			printf("Old msgbuf not recovered\n");
		}
		msgbuf_clear(mbp);
	}
}

unsigned
msgbuf_getcount(msgbuf *mbp)
{
	uint32_t len = seqsub(mbp, mbp->msg_wseq, mbp->msg_rseq);
	if (len > mbp->msg_size)
		len = mbp->msg_size;
	return len;
}

void
msgbuf_addchar(msgbuf *mbp, int c)
{
	uint32_t pos, next;
	do {
		pos = mbp->msg_wseq;
		next = seqnorm(mbp, pos + 1);
	} while (atomic_cmpset_int(&mbp->msg_wseq, pos, next) == 0);
	pos %= mbp->msg_size;
	mbp->msg_cksum += static_cast<u_int>(static_cast<u_char>(c)) -
	    static_cast<u_int>(static_cast<u_char>(mbp->msg_ptr[pos]));
	mbp->msg_ptr[pos] = c;
}

// A reader the writer has lapped restarts at the oldest byte still present.
static uint32_t
resync(msgbuf *mbp, uint32_t *seqp)
{
	uint32_t len = seqsub(mbp, mbp->msg_wseq, *seqp);
	if (len > mbp->msg_size) {
		*seqp = seqnorm(mbp, mbp->msg_wseq - mbp->msg_size);
		len = mbp->msg_size;
	}
	return len;
}

int
msgbuf_getchar(msgbuf *mbp)
{
	uint32_t rseq = mbp->msg_rseq;
	if (resync(mbp, &rseq) == 0)
		return -1;
	int c = static_cast<u_char>(mbp->msg_ptr[rseq % mbp->msg_size]);
	mbp->msg_rseq = seqnorm(mbp, rseq + 1);
	return c;
}

static int
copy_out(msgbuf *mbp, char *buf, int buflen, uint32_t *seqp)
{
	uint32_t len = resync(mbp, seqp);
	if (len == 0)
		return 0;
	uint32_t pos = *seqp % mbp->msg_size;
	len = MIN(len, mbp->msg_size - pos);
	len = MIN(len, uint32_t(buflen));
	bcopy(&mbp->msg_ptr[pos], buf, len);
	*seqp = seqnorm(mbp, *seqp + len);
	return len;
}

int
msgbuf_getbytes(msgbuf *mbp, char *buf, int buflen)
{
	uint32_t rseq = mbp->msg_rseq;
	int n = copy_out(mbp, buf, buflen, &rseq);
	mbp->msg_rseq = rseq;
	return n;
}

int
msgbuf_peekbytes(msgbuf *mbp, char *buf, int buflen, unsigned *seqp)
{
	if (buf == nullptr) {
		*seqp = seqnorm(mbp, mbp->msg_wseq - mbp->msg_size);
		return 0;
	}
	return copy_out(mbp, buf, buflen, seqp);
}

void
msgbuf_copy(msgbuf *src, msgbuf *dst)
{
	int c;
	while ((c = msgbuf_getchar(src)) != -1)
		msgbuf_addchar(dst, c);
}

msgbuf *msgbufp;
int msgbufmapped;
static msgbuf *oldp;

void
msgbufinit(void *area, int size)
{
	size -= sizeof(*msgbufp);
	char *cp = static_cast<char *>(area);
	msgbufp = reinterpret_cast<msgbuf *>(cp + size);
	msgbuf_reinit(msgbufp, cp, size);
	if (msgbufmapped && oldp != msgbufp)
		msgbuf_copy(oldp, msgbufp);
	msgbufmapped = 1;
	oldp = msgbufp;
}

void
msgbuf_forget_for_test()
{
	msgbufp = nullptr;
	msgbufmapped = 0;
	oldp = nullptr;
}

static void
msglogstr(const char *s)
{
	while (*s)
		msgbuf_addchar(msgbufp, *s++);
}

void
msglogchar(int c, int pri)
{
	static int lastpri = -1;
	static bool dangling;

	if (!msgbufmapped)
		return;
	if (c == '\0' || c == '\r')
		return;
	if (pri != -1 && pri != lastpri) {
		if (dangling) {
			msgbuf_addchar(msgbufp, '\n');
			dangling = false;
		}
		char nbuf[16];
		snprintf(nbuf, sizeof(nbuf), "<%d>", pri);
		msglogstr(nbuf);
		lastpri = pri;
	}
	msgbuf_addchar(msgbufp, c);
	if (c == '\n') {
		dangling = false;
		lastpri = -1;
	} else {
		dangling = true;
	}
}

} // namespace kernel
