// The serial driver on the ISA bus: ports from the hints and the
// plug-and-play serial identifiers.

#include "dev/sio/siovar.h"
#include "sys/bus_private.h"
#include "sys/errno.h"
#include "isa/isavar.h"

namespace kernel {

namespace {

isa_pnp_id sio_ids[] = {
	{0x0005d041, "Standard PC COM port"},	// PNP0500
	{0x0105d041, "16550A-compatible COM port"},	// PNP0501
	{0x0205d041, "Multiport serial device (non-intelligent 16550)"},	// PNP0502
	{0x1005d041, "Generic IRDA-compatible device"},	// PNP0510
	{0x1105d041, "Generic IRDA-compatible device"},	// PNP0511
	{0x12206804, nullptr},	// ACH2012
	{0x7602a904, nullptr},	// AEI0276
	{0x00007905, nullptr},	// AKY0000
	{0x21107905, nullptr},	// AKY1021
	{0x01405407, nullptr},	// AZT4001
	{0x56039008, nullptr},	// BDP0356
	{0x56159008, nullptr},	// BDP1556
	{0x36339008, nullptr},	// BDP3336
	{0x0014490a, nullptr},	// BRI1400
	{0x0015490a, nullptr},	// BRI1500
	{0x0034490a, nullptr},	// BRI3400
	{0x0094490a, nullptr},	// BRI9400
	{0x00b4490a, nullptr},	// BRIB400
	{0x0030320d, nullptr},	// CIR3000
	{0x0100440e, nullptr},	// CRD0001
	{0x01308c0e, nullptr},	// CTL3001
	{0x36033610, nullptr},	// DAV0336
	{0x01009416, nullptr},	// ETT0001
	{0x0000aa1a, nullptr},	// FUJ0000
	{0x1200c31e, nullptr},	// GVC0012
	{0x0303c31e, nullptr},	// GVC0303
	{0x0505c31e, nullptr},	// GVC0505
	{0x0116c31e, nullptr},	// GVC1601
	{0x0050c31e, nullptr},	// GVC5000
	{0x3800f91e, nullptr},	// GWY0038
	{0x9062f91e, nullptr},	// GWY6290
	{0x8100e425, nullptr},	// IOD0081
	{0x71004d24, nullptr},	// IBM0071
	{0x21002534, nullptr},	// MAE0021
	{0x0000f435, nullptr},	// MOT0000
	{0x5015f435, nullptr},	// MOT1550
	{0xf015f435, nullptr},	// MOT15F0
	{0x6045f435, nullptr},	// MOT4560
	{0x61e7a338, nullptr},	// NECE761
	{0x0160633a, nullptr},	// NSC6001
	{0x08804f3f, nullptr},	// OZO8008
	{0x0f804f3f, nullptr},	// OZO800F
	{0x39804f3f, nullptr},	// OZO8039
	{0x00914f3f, nullptr},	// OZO9100
	{0x3024a341, nullptr},	// PMC2430
	{0x1000eb49, nullptr},	// ROK0010
	{0x1200b23d, nullptr},	// OMR0012
	{0x5002734a, nullptr},	// RSS0250
	{0x6202734a, nullptr},	// RSS0262
	{0x1010104d, nullptr},	// SHP1010
	{0x10f0a34d, nullptr},	// SMCF010
	{0xc100ad4d, nullptr},	// SMM00C1
	{0x9012b04e, nullptr},	// SUP1290
	{0x1013b04e, nullptr},	// SUP1310
	{0x8013b04e, nullptr},	// SUP1380
	{0x8113b04e, nullptr},	// SUP1381
	{0x5016b04e, nullptr},	// SUP1650
	{0x7016b04e, nullptr},	// SUP1670
	{0x7420b04e, nullptr},	// SUP2074
	{0x8020b04e, nullptr},	// SUP2080
	{0x8420b04e, nullptr},	// SUP2084
	{0x7121b04e, nullptr},	// SUP2171
	{0x8024b04e, nullptr},	// SUP2480
	{0x01007256, nullptr},	// USR0001
	{0x02007256, nullptr},	// USR0002
	{0x04007256, nullptr},	// USR0004
	{0x06007256, nullptr},	// USR0006
	{0x11007256, nullptr},	// USR0011
	{0x01017256, nullptr},	// USR0101
	{0x30207256, nullptr},	// USR2030
	{0x50207256, nullptr},	// USR2050
	{0x70207256, nullptr},	// USR2070
	{0x30307256, nullptr},	// USR3030
	{0x31307256, nullptr},	// USR3031
	{0x50307256, nullptr},	// USR3050
	{0x70307256, nullptr},	// USR3070
	{0x90307256, nullptr},	// USR3090
	{0x70917256, nullptr},	// USR9170
	{0x90917256, nullptr},	// USR9190
	{0x04f0235c, nullptr},	// WACF004
	{0x0300695c, nullptr},	// WCI0003
	{0x01a0896a, nullptr},	// ZTIA001
	{0x61f7896a, nullptr},	// ZTIF761
	{0, nullptr},
};

int
sio_isa_probe(device_t dev)
{
	// A plug-and-play device must be one of ours; a hinted one has no
	// identifier and is probed as it is.
	if (ISA_PNP_PROBE(device_get_parent(dev), dev, sio_ids) == ENXIO)
		return ENXIO;
	return sioprobe(dev, 0, 0, 0);
}

int
sio_isa_attach(device_t dev)
{
	return sioattach(dev, 0, 0);
}

kobj_method sio_isa_methods[] = {
	KOBJMETHOD(device_probe, sio_isa_probe),
	KOBJMETHOD(device_attach, sio_isa_attach),
	KOBJMETHOD(device_detach, siodetach),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t sio_isa_driver = {"sio", sio_isa_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(sio, isa, ::kernel::sio_isa_driver, ::kernel::sio_devclass, nullptr, nullptr);
