// The "iic" device: a register byte, then the caller's bytes, to or from
// one device on one bus segment, one transfer owning the bus at a time.

#include "dev/iicbus/iic_dev.h"
#include "dev/iicbus/pcf8584.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

iic_table *iic_sc_head;
uint32_t iic_busy;
d_ioctl_t *iic_ds2502_vect;

namespace {

cdev *iic_node;

int
iic_open(cdev *, int, int, thread *td)
{
	if (bus_table_get(iic_sc_head) == nullptr)
		return ENOMEM;
	iic_sc *h = bus_handle_take(iic_sc_head, bus_pid_of(td), true);
	if (h == nullptr)
		return EWOULDBLOCK;
	h->flags = 0;
	h->group = 0;
	h->addr = 0;
	h->spare = 0;
	return 0;
}

int
iic_close(cdev *, int, int, thread *)
{
	bus_table_free(iic_sc_head);
	return 0;
}

// The register byte the transfer starts with: the one-shot offset, used
// up here, or the file offset's low byte.
uint8_t
take_reg(iic_sc *scp, const uio *uio)
{
	if (scp->flags & IIC_SC_REG) {
		scp->flags &= ~uint32_t(IIC_SC_REG);
		return scp->reg;
	}
	return uint8_t(uio->uio_offset);
}

int
iic_write(cdev *, uio *uio, int)
{
	iic_sc *scp;
	if (int error = bus_begin(iic_sc_head, uio->uio_td, &scp, iic_request_bus))
		return error;
	uint8_t *buf = iic_sc_head->buf;
	uint32_t hdr = 0;
	if (!(scp->flags & IIC_SC_RAW))
		buf[hdr++] = take_reg(scp, uio);
	uint32_t len = uio->uio_resid < IIC_BUF_SIZE - 1 ? uint32_t(uio->uio_resid)
							 : IIC_BUF_SIZE - 1;
	int error = uiomove(buf + hdr, int(len), uio);
	if (error == 0)
		error = iicbus_write(scp->group, scp->addr, len + hdr, buf);
	(void)iic_release_bus(scp);
	return error;
}

int
iic_read(cdev *, uio *uio, int)
{
	iic_sc *scp;
	if (int error = bus_begin(iic_sc_head, uio->uio_td, &scp, iic_request_bus))
		return error;
	uint8_t *buf = iic_sc_head->buf;
	uint32_t len = uio->uio_resid < IIC_BUF_SIZE ? uint32_t(uio->uio_resid) : IIC_BUF_SIZE;
	int error = 0;
	if (!(scp->flags & IIC_SC_RAW)) {
		uint8_t reg = take_reg(scp, uio);
		error = iicbus_write(scp->group, scp->addr, 1, &reg);
	}
	if (error == 0)
		error = iicbus_read(scp->group, scp->addr, len, buf);
	if (error == 0)
		error = uiomove(buf, int(len), uio);
	(void)iic_release_bus(scp);
	return error;
}

void
set_flag(iic_sc *scp, uint32_t flag, bool on)
{
	scp->flags = on ? scp->flags | flag : scp->flags & ~flag;
}

int
iic_ioctl(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td)
{
	switch (cmd) {
	case IIC_IOC_NOWAIT:
	case IIC_IOC_ADDR:
	case IIC_IOC_RAW:
	case IIC_IOC_REG:
	case IIC_IOC_STATS:
	case IIC_IOC_GROUP:
	case IIC_IOC_ID_MEM:
	case IIC_IOC_ID_ROM:
		break;
	default:
		return ENODEV;
	}
	iic_sc *scp = iic_get_scp(td);
	if (scp == nullptr)
		return EINVAL;
	// The address and group commands carry one byte, the others an int:
	// read only what the command holds.
	bool byte_arg = cmd == IIC_IOC_ADDR || cmd == IIC_IOC_GROUP;
	int ival = byte_arg ? 0 : *reinterpret_cast<int *>(data);
	uint8_t bval = *reinterpret_cast<uint8_t *>(data);
	switch (cmd) {
	case IIC_IOC_NOWAIT: set_flag(scp, IIC_SC_NOWAIT, ival != 0); return 0;
	case IIC_IOC_ADDR: scp->addr = bval; return 0;
	case IIC_IOC_RAW: set_flag(scp, IIC_SC_RAW, ival != 0); return 0;
	case IIC_IOC_REG:
		scp->reg = uint8_t(ival);
		set_flag(scp, IIC_SC_REG, true);
		return 0;
	case IIC_IOC_GROUP: scp->group = bval; return 0;
	case IIC_IOC_STATS: {
		bus_stats st{};
		iic_get_stats(&st);
		st.collisions = 0;
		return bus_stats_copyout(&st, iic_sc_head, data);
	}
	default:	// the ID EEPROM commands
		return iic_ds2502_vect != nullptr ? iic_ds2502_vect(dev, cmd, data, fflag, td) : 0;
	}
}

cdevsw iic_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "iic", .d_open = iic_open,
	.d_close = iic_close, .d_read = iic_read, .d_write = iic_write, .d_ioctl = iic_ioctl
};

} // namespace

iic_sc *
iic_get_scp(thread *td)
{
	return bus_handle_find(iic_sc_head, td);
}

int
iic_request_bus(iic_sc *scp)
{
	return bus_request(scp, &iic_busy, "iicreq", 2 * hz);
}

int
iic_release_bus(iic_sc *scp)
{
	return bus_release(scp, &iic_busy);
}

cdev *
iic_attach()
{
	iic_ctlr_init();
	iic_busy = 0;
	if (iic_sc_head != nullptr)
		bus_table_free(iic_sc_head);
	bus_handles_forget_on_exit<iic_table, iic_sc_head>();
	if (iic_node == nullptr)
		iic_node = make_dev(&iic_cdevsw, 0, 0, 0, 0600, "iic");
	return iic_node;
}

} // namespace kernel
