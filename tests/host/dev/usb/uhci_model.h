#pragma once
// A UHCI controller's registers for host tests and fuzz targets, as the
// driver sees them through the port handler: reset bits that clear at
// once, the halted bit following the run bit, write-one-to-clear status
// and port change bits, and ports whose device (if any) enables when
// asked; and a device's default pipe opened on the driver's bus.

#include "dev/usb/uhcivar.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"

namespace uhcitest {

using namespace kernel;

inline constexpr u_int IOBASE = 0xc000;

struct FakeRegs {
	uint16_t cmd = 0, sts = UHCI_STS_HCH, intr = 0, frnum = 0;
	uint32_t flbase = 0;
	uint16_t portsc[2] = {};
	bool device[2] = {};
	bool enables[2] = {};		// the port takes the enable bit
};
inline FakeRegs regs;

inline u_int
fake_in(u_int port, int)
{
	switch (port - IOBASE) {
	case UHCI_CMD:
		return regs.cmd;
	case UHCI_STS:
		return regs.sts;
	case UHCI_INTR:
		return regs.intr;
	case UHCI_FRNUM:
		return regs.frnum;
	case UHCI_FLBASEADDR:
		return regs.flbase;
	case UHCI_PORTSC1:
	case UHCI_PORTSC2:
		return regs.portsc[(port - IOBASE - UHCI_PORTSC1) / 2];
	default:
		return 0;
	}
}

inline void
fake_out(u_int port, u_int data, int)
{
	switch (port - IOBASE) {
	case UHCI_CMD:
		regs.cmd = uint16_t(data & ~(UHCI_CMD_HCRESET | UHCI_CMD_GRESET));
		regs.sts = uint16_t((regs.sts & ~UHCI_STS_HCH) |
		    ((regs.cmd & UHCI_CMD_RS) ? 0 : UHCI_STS_HCH));
		break;
	case UHCI_STS:
		regs.sts = uint16_t(regs.sts & ~(data & 0x1f));
		break;
	case UHCI_INTR:
		regs.intr = uint16_t(data);
		break;
	case UHCI_FRNUM:
		regs.frnum = uint16_t(data);
		break;
	case UHCI_FLBASEADDR:
		regs.flbase = data;
		break;
	case UHCI_PORTSC1:
	case UHCI_PORTSC2: {
		unsigned i = (port - IOBASE - UHCI_PORTSC1) / 2;
		uint16_t &p = regs.portsc[i];
		uint16_t changes = uint16_t(data & (UHCI_PORTSC_CSC | UHCI_PORTSC_POEDC |
		    UHCI_PORTSC_OCIC));
		uint16_t keep = uint16_t(p & (UHCI_PORTSC_CCS | UHCI_PORTSC_LSDA | UHCI_PORTSC_LS |
		    UHCI_PORTSC_CSC | UHCI_PORTSC_POEDC | UHCI_PORTSC_OCIC) & ~changes);
		uint16_t set = uint16_t(data & (UHCI_PORTSC_SUSP | UHCI_PORTSC_PR | UHCI_PORTSC_RD));
		if ((data & UHCI_PORTSC_PE) && regs.device[i] && regs.enables[i] &&
		    !(data & UHCI_PORTSC_PR))
			set |= UHCI_PORTSC_PE;
		p = uint16_t(keep | set);
		break;
	}
	default:
		break;
	}
}

inline const host_port_handler fake_ports = {fake_in, fake_out};

// A full-speed device at the address with its default pipe open.
inline usbd_status
open_default(usbd_device_record *d, usbd_bus_record *bus, uint8_t address, uint8_t maxp)
{
	d->bus = bus;
	d->address = address;
	d->speed = USB_SPEED_FULL;
	d->def_ep_desc = {7, UDESC_ENDPOINT, 0, UE_CONTROL, {maxp, 0}, 0};
	d->def_ep.edesc = &d->def_ep_desc;
	return usbd_setup_pipe(d, nullptr, &d->def_ep, 0, &d->default_pipe);
}

} // namespace uhcitest
