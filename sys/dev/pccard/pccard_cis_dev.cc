// The CIS device of a 16-bit card bus: "pccard%u.cis" hands out the raw
// tuples of the card's CIS, copied once at open.

#include "dev/pccard/pccard_child.h"
#include "dev/pccard/pccard_cis_dev.h"
#include "dev/pccard/pccardvar.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

pccard_softc *
softc_of(cdev *dev)
{
	return static_cast<pccard_softc *>(dev->si_drv1);
}

bool
has_child(pccard_softc *sc)
{
	device_t *kids;
	int n;
	if (device_get_children(sc->dev, &kids, &n) != 0)
		return false;
	// The array comes from device_get_children, which leaves it to the caller to free.
	free(kids, M_TEMP);
	return n > 0;
}

// One opener at a time. The copy is made here and kept until close, so reads do not touch the
// card. A bus without children opens too, with no copy, and reads as empty.
int
pccard_cis_open(cdev *dev, int, int, thread *)
{
	pccard_softc *sc = softc_of(dev);
	if (sc->cis_open)
		return EBUSY;
	if (has_child(sc)) {
		auto *copy = static_cast<pccard_cis_copy *>(malloc(sizeof(pccard_cis_copy),
		    M_TEMP, M_WAITOK | M_ZERO));
		pccard_cis_window w;
		pccard_cis_window_init(&w, sc);
		// On failure cis_open is still false, so a later open can try again.
		if (int error = pccard_build_cis_copy(&w.io, copy)) {
			free(copy, M_TEMP);
			return error;
		}
		sc->cis_copy = copy;
	}
	sc->cis_open = true;
	return 0;
}

int
pccard_cis_close(cdev *dev, int, int, thread *)
{
	pccard_softc *sc = softc_of(dev);
	free(sc->cis_copy, M_TEMP);
	sc->cis_copy = nullptr;
	sc->cis_open = false;
	return 0;
}

// Copies out in pieces of up to 128 bytes. uiomove advances uio_offset and lowers uio_resid, so a
// 300-byte copy read into 512 bytes goes as 128, 128 and 44; the next piece is 0 and ends the
// loop. A full user buffer ends it the same way, with want at 0.
int
pccard_cis_read(cdev *dev, uio *uio, int)
{
	pccard_softc *sc = softc_of(dev);
	if (sc->cis_copy == nullptr || uio->uio_offset < 0)
		return 0;
	uint8_t chunk[128];
	for (;;) {
		size_t want = uio->uio_resid < int(sizeof chunk) ? size_t(uio->uio_resid) :
		    sizeof chunk;
		size_t n = pccard_cis_copy_read(sc->cis_copy, uint64_t(uio->uio_offset), chunk,
		    want);
		if (n == 0)
			return 0;
		if (int error = uiomove(chunk, int(n), uio))
			return error;
	}
}

int
pccard_cis_ioctl(cdev *, u_long, caddr_t, int, thread *)
{
	return ENOTTY;
}

cdevsw pccard_cis_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "pccard",
	.d_open = pccard_cis_open, .d_close = pccard_cis_close, .d_read = pccard_cis_read,
	.d_ioctl = pccard_cis_ioctl
};

} // namespace

int
pccard_device_create(pccard_softc *sc)
{
	int unit = device_get_unit(sc->dev);
	sc->cisdev = make_dev(&pccard_cis_cdevsw, unit << 16, 0, 0, 0666, "pccard%u.cis",
	    unit);
	if (sc->cisdev == nullptr)
		return ENOMEM;
	// softc_of finds the bus through this pointer.
	sc->cisdev->si_drv1 = sc;
	return 0;
}

void
pccard_device_destroy(pccard_softc *sc)
{
	// The node goes before the copy is freed, because reads through the node use the copy.
	if (sc->cisdev != nullptr)
		destroy_dev(sc->cisdev);
	sc->cisdev = nullptr;
	free(sc->cis_copy, M_TEMP);
	sc->cis_copy = nullptr;
	sc->cis_open = false;
}

} // namespace kernel
