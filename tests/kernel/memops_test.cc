// Self-test of the kernel's memory routines on the real image: memcpy,
// memmove (both directions of overlap), memset, bcopy and bzero for every
// length up to a few words at every alignment of source and destination,
// against a byte-by-byte reference; the bytes around the target stay put.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int SPAN = 96, MAXLEN = 67, GUARD = 8;
uint8_t buf[SPAN], ref[SPAN];

void
fill(uint8_t *b)
{
	for (int i = 0; i < SPAN; i++)
		b[i] = uint8_t(i * 7 + 1);
}

// The reference: a plain byte loop, copying through a bounce so overlap
// behaves as memmove's.
void
ref_move(uint8_t *b, int to, int from, int len)
{
	uint8_t t[SPAN];
	for (int i = 0; i < len; i++)
		t[i] = b[from + i];
	for (int i = 0; i < len; i++)
		b[to + i] = t[i];
}

bool
same()
{
	for (int i = 0; i < SPAN; i++)
		if (buf[i] != ref[i])
			return false;
	return true;
}

// op: 0 memcpy (apart), 1 memmove, 2 bcopy, 3 memset, 4 bzero.
int
failures(int op)
{
	int bad = 0;
	for (int len = 0; len <= MAXLEN; len++)
		for (int d = 0; d < 4; d++)
			for (int s = 0; s < 4; s++) {
				int to = GUARD + d, from = op == 0 ? GUARD + 4 + s : GUARD + s + (len & 7);
				if (op == 0 && to + len > from)
					from = to + len + s;	// memcpy: apart
				if (from + len > SPAN - GUARD || to + len > SPAN - GUARD)
					continue;
				fill(buf);
				fill(ref);
				void *r = nullptr;
				switch (op) {
				case 0: r = memcpy(buf + to, buf + from, size_t(len)); break;
				case 1: r = memmove(buf + to, buf + from, size_t(len)); break;
				case 2: bcopy(buf + from, buf + to, size_t(len)); r = buf + to; break;
				case 3: r = memset(buf + to, 0x1a5 + s, size_t(len)); break;
				case 4: bzero(buf + to, size_t(len)); r = buf + to; break;
				}
				if (op <= 2) {
					ref_move(ref, to, from, len);
				} else {
					for (int i = 0; i < len; i++)
						ref[to + i] = op == 3 ? uint8_t(0x1a5 + s) : 0;
				}
				// memmove both ways: the source below and above.
				if (op == 1 && len > 0) {
					if (!same() || r != buf + to)
						bad++;
					fill(buf);
					fill(ref);
					r = memmove(buf + from, buf + to, size_t(len));
					ref_move(ref, from, to, len);
					if (r != buf + from)
						bad++;
				}
				if (!same() || r != buf + (op == 1 && len > 0 ? from : to))
					bad++;
			}
	return bad;
}

void
memops_selftest(void *)
{
	if (!selftest_enabled("memops"))
		return;
	static const char *const names[] = {"memcpy", "memmove", "bcopy", "memset", "bzero"};
	for (int op = 0; op < 5; op++)
		printf("selftest: memops %s failures %d\n", names[op], failures(op));
}
SYSINIT(memops_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, memops_selftest, nullptr);

} // namespace

} // namespace kernel
