// The "tekiic" device: EEPROM bytes at the file offset or at the handle's
// address, one transfer owning the lines at a time. On the board whose
// SMBus host shares the lines, the host is off for the whole transfer.

#include "dev/iicbus/tekiic_dev.h"
#include "dev/smbus/piix_smb.h"
#include "sys/conf.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_re.h"

namespace kernel {

tekiic_table *tekiic_sc_head;
uint32_t tekiic_busy;
cdev *tekiic_node;

namespace {

constexpr int TEKIIC_WAIT_TICKS = 100;

int
tekiic_open(cdev *, int, int, thread *td)
{
	if (bus_table_get(tekiic_sc_head) == nullptr)
		return ENOMEM;
	tekiic_sc *h = bus_handle_take(tekiic_sc_head, bus_pid_of(td), false);
	if (h == nullptr)
		return EWOULDBLOCK;
	h->flags = 0;
	h->device = 0;
	h->addr_lo = h->addr_hi = 0;
	return 0;
}

int
tekiic_close(cdev *, int, int, thread *)
{
	bus_table_free(tekiic_sc_head);
	return 0;
}

// Both transfers: the host off on shared lines, the lines owned for the
// transfer, and on shared lines both released and the host on again.
int
tekiic_transfer(uio *uio, bool is_read)
{
	bool shared = re_has_feature(RE_F_SMB_SHARED);
	if (tekiic_get_scp(uio->uio_td) == nullptr)
		return EINVAL;
	if (shared)
		cfg_smb_interface(0);
	tekiic_sc *scp;
	int error = bus_begin(tekiic_sc_head, uio->uio_td, &scp, tekiic_request_bus);
	if (error == 0) {
		uint16_t addr = uint16_t((scp->flags & TEKIIC_SC_ADDR) ? scp->addr_lo
									: uint32_t(uio->uio_offset));
		int len = uio->uio_resid < TEKIIC_BUF_SIZE ? int(uio->uio_resid) : TEKIIC_BUF_SIZE;
		uint8_t *buf = tekiic_sc_head->buf;
		auto dev = uint8_t(scp->device);
		if (is_read) {
			error = at24c32_read(dev, addr, int(scp->flags), len, buf);
			if (error == 0)
				error = uiomove(buf, len, uio);
		} else {
			error = uiomove(buf, len, uio);
			if (error == 0)
				error = at24c32_write(dev, addr, int(scp->flags), len, buf);
		}
		(void)tekiic_release_bus(scp);
	}
	if (shared) {
		at24c32_tristate();
		cfg_smb_interface(1);
	}
	return error;
}

int
tekiic_read(cdev *, uio *uio, int)
{
	return tekiic_transfer(uio, true);
}

int
tekiic_write(cdev *, uio *uio, int)
{
	return tekiic_transfer(uio, false);
}

int
tekiic_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	switch (cmd) {
	case TEKIIC_IOC_NOWAIT:
	case TEKIIC_IOC_DEVICE:
	case TEKIIC_IOC_USE_ADDR:
	case TEKIIC_IOC_ADDR:
	case TEKIIC_IOC_TRACE:
	case TEKIIC_IOC_RESET:
	case TEKIIC_IOC_LED_GET:
	case TEKIIC_IOC_LED_SET:
		break;
	default:
		return ENODEV;
	}
	tekiic_sc *scp = tekiic_get_scp(td);
	if (scp == nullptr)
		return EINVAL;
	int *iarg = reinterpret_cast<int *>(data);
	uint8_t bval = *reinterpret_cast<uint8_t *>(data);
	auto set_flag = [scp](uint32_t flag, bool on) {
		scp->flags = on ? scp->flags | flag : scp->flags & ~flag;
	};
	switch (cmd) {
	case TEKIIC_IOC_NOWAIT: set_flag(TEKIIC_SC_NOWAIT, *iarg != 0); return 0;
	case TEKIIC_IOC_DEVICE:
		if (bval > TEKIIC_MAX_DEVICE) {
			kern_log(LOG_ERR, "tekiic: ID EEPROM device %d out of range (%d..%d)", bval, 0,
			    TEKIIC_MAX_DEVICE);
			return EINVAL;
		}
		scp->device = bval;
		return 0;
	case TEKIIC_IOC_USE_ADDR: set_flag(TEKIIC_SC_ADDR, *iarg != 0); return 0;
	case TEKIIC_IOC_ADDR:
		// A negative address is taken as it is; the EEPROM sees its low
		// 16 bits.
		if (*iarg > TEKIIC_MAX_ADDR) {
			kern_log(LOG_ERR, "tekiic: ID EEPROM address %d out of range (%d..%d)", *iarg,
			    0, TEKIIC_MAX_ADDR);
			return EINVAL;
		}
		scp->addr_lo = uint32_t(*iarg);
		scp->addr_hi = *iarg < 0 ? 0xffffffffu : 0;
		return 0;
	case TEKIIC_IOC_TRACE: tekiic_trace = *iarg != 0; return 0;
	case TEKIIC_IOC_RESET: at24c32_reset(); return 0;
	case TEKIIC_IOC_LED_GET:
		if (!re_has_feature(RE_F_SLOT_LED))
			return ENXIO;
		*reinterpret_cast<uint8_t *>(data) = force4_pcmcia_slot_led_get();
		return 0;
	default:	// TEKIIC_IOC_LED_SET
		if (!re_has_feature(RE_F_SLOT_LED) || iarg[0] < 0 || iarg[0] > 1)
			return ENXIO;
		iarg[1] &= 0x03;
		force4_pcmcia_slot_led_set(iarg[0], iarg[1]);
		return 0;
	}
}

cdevsw tekiic_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "tekiic",
	.d_open = tekiic_open, .d_close = tekiic_close, .d_read = tekiic_read,
	.d_write = tekiic_write, .d_ioctl = tekiic_ioctl
};

} // namespace

tekiic_sc *
tekiic_get_scp(thread *td)
{
	return bus_handle_find(tekiic_sc_head, td);
}

int
tekiic_request_bus(tekiic_sc *scp)
{
	return bus_request(scp, &tekiic_busy, "tekiicreq", TEKIIC_WAIT_TICKS);
}

int
tekiic_release_bus(tekiic_sc *scp)
{
	return bus_release(scp, &tekiic_busy);
}

void
tekiic_drvinit(void *)
{
	if (!re_has_feature(RE_F_TEKIIC) || tekiic_node != nullptr)
		return;
	if (bootverbose)
		printf("Installed I2C driver\n");
	bus_handles_forget_on_exit<tekiic_table, tekiic_sc_head>();
	tekiic_node = make_dev(&tekiic_cdevsw, 0, 0, 0, 0600, "tekiic");
	at24c32_init();
	at24c32_reset();
}

SYSINIT(tekiic_drvinit, SI_SUB_DRIVERS, SI_ORDER_FIRST, tekiic_drvinit, nullptr);

} // namespace kernel
