// Self-test of raw I/O on the real image: a RAM-backed character device
// read and written through physio in device-sized pieces, the end of the
// device, and a user request whose buffer cannot be mapped.

#include "selftest.h"
#include "sys/bio.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vm/vm_kern.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

namespace {

// Registers a character device backed by one malloc'ed array and drives it through physio, which
// is both its read and its write entry. The test calls the device switch directly; physio hands
// the work back as bios to the strategy routine, which copies the bytes and counts its calls. The
// steps run in order, since the read-back is compared with what the write stored. Results are
// printed, not judged here: only missing memory ends the run as a failure.
constexpr int RAM_SIZE = 128 * 1024;
unsigned char *ram;
int pieces;

void
ram_strategy(bio *bp)
{
	pieces++;
	long len = bp->bio_bcount;
	// Cuts the request at the end of the array. A read of 4000 bytes at 130072 copies 1000 and
	// leaves a residual of 3000; one starting at 131072 or beyond copies nothing and reports no
	// error.
	if (bp->bio_offset >= RAM_SIZE)
		len = 0;
	else if (bp->bio_offset + len > RAM_SIZE)
		len = long(RAM_SIZE - bp->bio_offset);
	if (bp->bio_cmd == BIO_READ)
		bcopy(ram + bp->bio_offset, bp->bio_data, size_t(len));
	else
		bcopy(bp->bio_data, ram + bp->bio_offset, size_t(len));
	bp->bio_resid = bp->bio_bcount - len;
	biodone(bp);
}

cdevsw ram_cdevsw = {
	.d_version = D_VERSION,
	.d_name = "physram",
	.d_read = physio,
	.d_write = physio,
	.d_strategy = ram_strategy,
};

// Boots that have no physical-buffer pool yet get a small one.
bool
ensure_pbufs()
{
	if (swbuf != nullptr)
		return true;
	constexpr int N = 2;
	vm_offset_t window = kmem_alloc_nofault(kernel_map, N * MAXPHYS);
	auto *bufs = static_cast<buf *>(malloc(N * sizeof(buf), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (window == 0 || bufs == nullptr)
		return false;
	// pbuf_pool_init is given only the window, so the header array and its count are set first.
	// They outlive the test, and a set swbuf makes a later call return early.
	swbuf = bufs;
	nswbuf = N;
	pbuf_pool_init(window);
	return true;
}

int
transfer(cdev *dev, uio_rw dir, void *base, int len, off_t offset, uio_seg seg, int *resid)
{
	iovec iov = {base, size_t(len)};
	uio u = {&iov, 1, offset, len, seg, dir, curthread};
	pieces = 0;
	int error = dir == UIO_READ ? dev->si_devsw->d_read(dev, &u, 0) :
	    dev->si_devsw->d_write(dev, &u, 0);
	*resid = u.uio_resid;
	return error;
}

void
physio_selftest(void *)
{
	if (!selftest_enabled("physio"))
		return;
	constexpr int LEN = 100000;
	ram = static_cast<unsigned char *>(malloc(RAM_SIZE, M_DEVBUF, M_NOWAIT | M_ZERO));
	auto *out = static_cast<unsigned char *>(malloc(LEN, M_DEVBUF, M_NOWAIT));
	auto *in = static_cast<unsigned char *>(malloc(LEN, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (ram == nullptr || out == nullptr || in == nullptr || !ensure_pbufs()) {
		printf("selftest: physio no memory\n");
		selftest_exit(false);
	}
	cdev *dev = make_dev(&ram_cdevsw, 0, 0, 0, 0600, "physram0");
	// Limits one bio to 16384 bytes, so 100000 bytes take at least seven strategy calls.
	dev->si_iosize_max = 16384;
	for (int i = 0; i < LEN; i++)
		out[i] = static_cast<unsigned char>(i * 13 + 1);

	int resid;
	int error = transfer(dev, UIO_WRITE, out, LEN, 512, UIO_SYSSPACE, &resid);
	printf("selftest: physio write error %d resid %d pieces %d\n", error, resid, pieces);
	error = transfer(dev, UIO_READ, in, LEN, 512, UIO_SYSSPACE, &resid);
	printf("selftest: physio read error %d resid %d pieces %d match %s\n", error, resid,
	    pieces, bcmp(in, out, LEN) == 0 ? "yes" : "no");
	error = transfer(dev, UIO_READ, in, 4000, RAM_SIZE - 1000, UIO_SYSSPACE, &resid);
	printf("selftest: physio end of device error %d resid %d\n", error, resid);
	// A kernel address is no user buffer: nothing may reach the driver.
	error = transfer(dev, UIO_READ, in, 4000, 0, UIO_USERSPACE, &resid);
	printf("selftest: physio bad user buffer error %d resid %d pieces %d\n", error, resid,
	    pieces);
	// The device goes before its backing array, which ram_strategy reads and writes.
	destroy_dev(dev);
	free(in, M_DEVBUF);
	free(out, M_DEVBUF);
	free(ram, M_DEVBUF);
}

} // namespace

SYSINIT(physio_selftest, SI_SUB_LATE_ATTACH, SI_ORDER_ANY, physio_selftest, nullptr);

} // namespace kernel
