// The message buffer ring and its operations. Sequence numbers run modulo
// seq_mod so that a lapped reader can be recognised.

#include "sys/msgbuf.h"
#include "sys/kernel.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

// Stores log text in a ring addressed by running sequence numbers. msgbuf_addchar claims a slot by
// advancing write_seq atomically; readers follow with read_seq or a sequence of their own. Because
// seq_mod is a multiple of size, seq % size stays continuous when sequences wrap, and a distance
// above size shows that text was overwritten. cksum follows the sum of the data bytes, so that
// msgbuf_reinit can tell whether text found in memory is intact.
static inline uint32_t
seqnorm(const msgbuf *mbp, uint32_t seq)
{
	return (seq + mbp->seq_mod) % mbp->seq_mod;
}

static inline uint32_t
seqsub(const msgbuf *mbp, uint32_t a, uint32_t b)
{
	// Distance from b to a.
	return (a - b + mbp->seq_mod) % mbp->seq_mod;
}

void
msgbuf_clear(msgbuf *mbp)
{
	bzero(mbp->data, mbp->size);
	mbp->write_seq = 0;
	mbp->read_seq = 0;
	mbp->cksum = 0;
}

void
msgbuf_init(msgbuf *mbp, void *ptr, int size)
{
	mbp->data = static_cast<char *>(ptr);
	mbp->size = size;
	mbp->seq_mod = 16 * size;
	msgbuf_clear(mbp);
	mbp->magic = MSG_MAGIC;
}

uint32_t
msgbuf_cksum(msgbuf *mbp)
{
	uint32_t sum = 0;
	for (uint32_t i = 0; i < mbp->size; i++)
		sum += static_cast<u_char>(mbp->data[i]);
	return sum;
}

void
msgbuf_reinit(msgbuf *mbp, void *ptr, int size)
{
	// Old text survives only if magic, size and checksum all match. The data pointer is set again
	// below because the area may now have another address.
	if (mbp->magic != MSG_MAGIC || mbp->size != uint32_t(size)) {
		msgbuf_init(mbp, ptr, size);
		return;
	}
	mbp->seq_mod = 16 * size;
	mbp->write_seq = seqnorm(mbp, mbp->write_seq);
	mbp->read_seq = seqnorm(mbp, mbp->read_seq);
	mbp->data = static_cast<char *>(ptr);
	uint32_t cksum = msgbuf_cksum(mbp);
	if (cksum != mbp->cksum) {
		if (bootverbose) {
			printf("msgbuf cksum mismatch (read %x, calc %x)\n",
			    mbp->cksum, cksum);
			printf("Old msgbuf not recovered\n");
		}
		msgbuf_clear(mbp);
	}
}

unsigned
msgbuf_getcount(msgbuf *mbp)
{
	uint32_t len = seqsub(mbp, mbp->write_seq, mbp->read_seq);
	if (len > mbp->size)
		len = mbp->size;
	return len;
}

void
msgbuf_addchar(msgbuf *mbp, int c)
{
	uint32_t pos, next;
	do {
		pos = mbp->write_seq;
		next = seqnorm(mbp, pos + 1);
	} while (atomic_cmpset_int(&mbp->write_seq, pos, next) == 0);
	pos %= mbp->size;
	// Exchanges the old byte for the new one in the sum, so it must precede the store: 'C' over
	// 'A' adds 67 - 65 = 2.
	mbp->cksum += static_cast<u_int>(static_cast<u_char>(c)) -
	    static_cast<u_int>(static_cast<u_char>(mbp->data[pos]));
	mbp->data[pos] = c;
}

// A reader the writer has lapped restarts at the oldest byte still present.
static uint32_t
resync(msgbuf *mbp, uint32_t *seqp)
{
	uint32_t len = seqsub(mbp, mbp->write_seq, *seqp);
	// With size 100, write_seq 250 and a reader at 20, the distance is 230 and the reader moves to
	// 150.
	if (len > mbp->size) {
		*seqp = seqnorm(mbp, mbp->write_seq - mbp->size);
		len = mbp->size;
	}
	return len;
}

int
msgbuf_getchar(msgbuf *mbp)
{
	uint32_t rseq = mbp->read_seq;
	if (resync(mbp, &rseq) == 0)
		return -1;
	int c = static_cast<u_char>(mbp->data[rseq % mbp->size]);
	mbp->read_seq = seqnorm(mbp, rseq + 1);
	return c;
}

static int
copy_out(msgbuf *mbp, char *buf, int buflen, uint32_t *seqp)
{
	uint32_t len = resync(mbp, seqp);
	if (len == 0)
		return 0;
	uint32_t pos = *seqp % mbp->size;
	// A copy stops at the ring's end: with size 100, position 90 and 30 bytes waiting, it returns
	// 10 and the caller must call again for the rest.
	len = MIN(len, mbp->size - pos);
	len = MIN(len, uint32_t(buflen));
	bcopy(&mbp->data[pos], buf, len);
	*seqp = seqnorm(mbp, *seqp + len);
	return len;
}

int
msgbuf_getbytes(msgbuf *mbp, char *buf, int buflen)
{
	uint32_t rseq = mbp->read_seq;
	int n = copy_out(mbp, buf, buflen, &rseq);
	mbp->read_seq = rseq;
	return n;
}

int
msgbuf_peekbytes(msgbuf *mbp, char *buf, int buflen, unsigned *seqp)
{
	// A null buf asks for the oldest position. Until the ring has filled once, reading from there
	// also yields zero bytes not yet written.
	if (buf == nullptr) {
		*seqp = seqnorm(mbp, mbp->write_seq - mbp->size);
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
	// The header goes at the end of the area, behind the text.
	size -= sizeof(*msgbufp);
	char *cp = static_cast<char *>(area);
	msgbufp = reinterpret_cast<msgbuf *>(cp + size);
	msgbuf_reinit(msgbufp, cp, size);
	// A new area takes over the unread text of the previous one; setting up the same area again
	// must not copy it onto itself.
	if (msgbufmapped && oldp != msgbufp)
		msgbuf_copy(oldp, msgbufp);
	msgbufmapped = 1;
	oldp = msgbufp;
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
	// A change of priority starts a new line: "ab" at 6, then "c" at 3, is stored as "<6>ab", a
	// newline and "<3>c". Priority -1 adds no mark.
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
		// Forgetting the priority gives the next line its own mark even if the priority is
		// unchanged.
		lastpri = -1;
	} else {
		dangling = true;
	}
}

} // namespace kernel
