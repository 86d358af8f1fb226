// The crash-dump header, the dump device registration and the start of a
// dump.

#include "sys/kerneldump.h"
#include "sys/proc.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/pcb.h"

namespace kernel {

// Keeps the one registered dump device, builds the header that describes a dump, and hands a dump
// over to dumpsys. A device has to be registered through set_dumper before doadump can use dumper.
// On the way doadump records the frame pointer, the thread id and, unless the dump is live, that a
// dump has begun.
dumperinfo dumper;
int dumping;
int dumptid;
pcb dumppcb;

int do_dump = 1;
SYSCTL_INT(_machdep, OID_AUTO, do_dump, CTLFLAG_RW, &do_dump, 0,
    "Try to perform coredump on kernel panic");

static void
put_be32(uint32_t *to, uint32_t v)
{
	// Writing byte by byte gives the same layout on any host: 0x01020304 is stored as 01 02 03 04.
	auto *b = reinterpret_cast<uint8_t *>(to);
	b[0] = uint8_t(v >> 24);
	b[1] = uint8_t(v >> 16);
	b[2] = uint8_t(v >> 8);
	b[3] = uint8_t(v);
}

static void
put_be64(uint64_t *to, uint64_t v)
{
	auto *w = reinterpret_cast<uint32_t *>(to);
	put_be32(&w[0], uint32_t(v >> 32));
	put_be32(&w[1], uint32_t(v));
}

// Copies at most the field's width; the rest stays NUL.
static void
put_text(char *field, size_t width, const char *text)
{
	// Padding relies on the caller having zeroed the field. Text that fills the whole width ends
	// without a NUL.
	for (size_t i = 0; i < width && text[i] != '\0'; i++)
		field[i] = text[i];
}

uint32_t
kerneldump_parity(const kerneldumpheader *kdh)
{
	auto *b = reinterpret_cast<const uint8_t *>(kdh);
	uint32_t parity = 0;
	// Reads four bytes a step, so the header size must be a multiple of four.
	for (size_t i = 0; i < sizeof(*kdh); i += 4)
		parity ^= uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 |
		    uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24;
	return parity;
}

// Seconds since the epoch; the time-of-day clock is not kept yet, so this
// is the time since boot.
static int32_t
dump_time_seconds()
{
	return hz > 0 ? int32_t(ticks / hz) : 0;
}

void
mkdumpheader(kerneldumpheader *kdh, uint32_t archver, uint64_t dumplen,
    uint32_t blksz, const char *magic, int live)
{
	bzero(kdh, sizeof(*kdh));
	put_text(kdh->magic, sizeof(kdh->magic), magic);
	put_text(kdh->architecture, sizeof(kdh->architecture), "i386");
	put_be32(&kdh->version, KERNELDUMPVERSION);
	put_be32(&kdh->architectureversion, archver);
	put_be64(&kdh->dumplength, dumplen);
	put_be64(&kdh->dumptime, uint64_t(int64_t(dump_time_seconds())));
	put_be32(&kdh->blocksize, blksz);
	put_text(kdh->hostname, sizeof(kdh->hostname), hostname);
	put_text(kdh->versionstring, sizeof(kdh->versionstring), version);
	// A panic message wins even when the dump is live.
	const char *why = panicstr ? panicstr
	    : live ? "Tarvo Live Dump" : "Tarvo Normal Shutdown";
	put_text(kdh->panicstring, sizeof(kdh->panicstring), why);
	// Must come after all other fields are set. The parity field is still zero from bzero and so
	// adds nothing to the sum; it is stored low byte first, the order kerneldump_parity reads.
	uint32_t parity = kerneldump_parity(kdh);
	auto *p = reinterpret_cast<uint8_t *>(&kdh->parity);
	p[0] = uint8_t(parity);
	p[1] = uint8_t(parity >> 8);
	p[2] = uint8_t(parity >> 16);
	p[3] = uint8_t(parity >> 24);
}

int
set_dumper(const dumperinfo *di)
{
	if (di == nullptr) {
		bzero(&dumper, sizeof(dumper));
		return 0;
	}
	// A registered device is not replaced; it has to be cleared with a null di first.
	if (dumper.dumper != nullptr)
		return EBUSY;
	dumper = *di;
	return 0;
}

int
pre_dump_checks()
{
	return dumper.dumper != nullptr ? 1 : 0;
}

void
doadump(dumperinfo *di, int live)
{
	if (di->dumper == nullptr) {
		printf("Cannot dump. No dump device defined.\n");
		return;
	}
	// Enough of the dumping context for a debugger to find the stack.
	dumppcb.pcb_ebp = uint32_t(get_current_fp());
	if (!do_dump)
		return;
	// Nothing here lowers the count again. boot starts a dump only while it is zero, so a panic
	// during a dump does not begin another.
	if (!live)
		dumping++;
	dumptid = curthread != nullptr ? curthread->td_tid : 0;
	dumpsys(di, live);
}

} // namespace kernel
