// The "smb" device: per-process handles over the SMBus controller
// interface, one transfer owning the bus at a time, the group select and
// the bus recovery the board installs, and the statistics record.

#include "dev/smbus/smb_dev.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/user_ptr.h"

namespace kernel {

smb_table *smb_sc_head;
uint32_t smb_busy;

namespace {

cdev *smb_node;

smb_handle
as_handle(const smb_sc *scp)
{
	return smb_handle{scp->addr, scp->flags};
}

int
smb_open(cdev *, int, int, thread *td)
{
	if (bus_table_get(smb_sc_head) == nullptr)
		return ENOMEM;
	smb_sc *h = bus_handle_take(smb_sc_head, bus_pid_of(td), true);
	if (h == nullptr)
		return EWOULDBLOCK;
	h->flags = 0;
	h->addr = 0;
	h->group = SMB_NO_GROUP;
	return 0;
}

// The last close: every handle and setting goes with the table.
int
smb_close(cdev *, int, int, thread *)
{
	bus_table_free(smb_sc_head);
	return 0;
}

// The frame of both transfers: handle, bus, group; the transfer with its
// one recovery; the one-shot register cleared and the bus given back.
int
smb_transfer(uio *uio, bool is_read)
{
	smb_sc *scp;
	if (int error = bus_begin(smb_sc_head, uio->uio_td, &scp, smb_request_bus))
		return error;
	int error = 0;
	if (smb_hw_group_select_vector != nullptr && scp->group != SMB_NO_GROUP)
		error = smb_hw_group_select_vector(scp->group);
	uint8_t cmd = (scp->flags & SMB_SC_REG) ? scp->reg : uint8_t(uio->uio_offset);
	int len = uio->uio_resid < SMB_BUF_SIZE ? uio->uio_resid : SMB_BUF_SIZE;
	uint8_t *buf = smb_sc_head->buf;
	if (error == 0 && !is_read)
		error = uiomove(buf, len, uio);
	if (error == 0 && len > 0) {
		error = is_read ? smb_ctlr_read(scp->addr, cmd, scp->flags, len, buf)
				: smb_ctlr_write(scp->addr, cmd, scp->flags, len, buf);
		bool quiet = scp->flags & SMB_SC_QUIET;
		if (error != 0 && smb_hw_error_recovery_vector != nullptr) {
			smb_handle h = as_handle(scp);
			error = smb_hw_error_recovery_vector(&h, cmd, len, buf, is_read);
			if (error == 0 && !quiet)
				kern_log(LOG_INFO, is_read
				    ? "Successfully completed SMB read after bus recovery\n"
				    : "Successfully completed SMB write after bus recovery\n");
		}
		if (error != 0 && !quiet)
			kern_log(LOG_ERR, is_read
			    ? "SMB read failed addr 0x%x, off 0x%x, group 0x%x, flags 0x%x, len 0x%x\n"
			    : "SMB write failed addr 0x%x, off 0x%x, group 0x%x, flags 0x%x, len 0x%x\n",
			    scp->addr, cmd, scp->group, scp->flags, len);
		if (error == 0 && is_read)
			error = uiomove(buf, len, uio);
	}
	scp->flags = uint8_t(scp->flags & ~SMB_SC_REG);
	(void)smb_release_bus(scp);
	return error;
}

int
smb_read(cdev *, uio *uio, int)
{
	return smb_transfer(uio, true);
}

int
smb_write(cdev *, uio *uio, int)
{
	return smb_transfer(uio, false);
}

void
set_flag(smb_sc *scp, uint8_t flag, bool on)
{
	scp->flags = on ? uint8_t(scp->flags | flag) : uint8_t(scp->flags & ~flag);
}

int
smb_stats(caddr_t data)
{
	bus_stats st{};
	if (int error = smb_ctlr_get_stats(&st))
		return error;
	return bus_stats_copyout(&st, smb_sc_head, data);
}

int
smb_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	smb_sc *scp = smb_get_scp(td);
	switch (cmd) {
	case SMB_IOC_NOWAIT:
	case SMB_IOC_ADDR:
	case SMB_IOC_BYTE:
	case SMB_IOC_REG:
	case SMB_IOC_STATS:
	case SMB_IOC_GROUP:
	case SMB_IOC_QUIET:
		if (scp == nullptr)
			return EINVAL;
		break;
	default:
		return ENODEV;
	}
	int ival = 0;
	if ((cmd & 0x1fff0000) == 0x40000)
		ival = *reinterpret_cast<int *>(data);
	uint8_t bval = *reinterpret_cast<uint8_t *>(data);
	switch (cmd) {
	case SMB_IOC_NOWAIT: set_flag(scp, SMB_SC_NOWAIT, ival != 0); return 0;
	case SMB_IOC_ADDR: scp->addr = bval; return 0;
	case SMB_IOC_BYTE: set_flag(scp, SMB_SC_BYTE, ival != 0); return 0;
	case SMB_IOC_REG:
		scp->reg = uint8_t(ival);
		set_flag(scp, SMB_SC_REG, true);
		return 0;
	case SMB_IOC_STATS: return smb_stats(data);
	case SMB_IOC_GROUP: scp->group = bval; return 0;
	case SMB_IOC_QUIET: set_flag(scp, SMB_SC_QUIET, bval != 0); return 0;
	}
	return ENODEV;
}

cdevsw smb_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "smb", .d_open = smb_open,
	.d_close = smb_close, .d_read = smb_read, .d_write = smb_write, .d_ioctl = smb_ioctl
};

} // namespace

smb_sc *
smb_get_scp(thread *td)
{
	return bus_handle_find(smb_sc_head, td);
}

int
smb_request_bus(smb_sc *scp)
{
	return bus_request(scp, &smb_busy, "smbreq", 2 * hz);
}

int
smb_release_bus(smb_sc *scp)
{
	return bus_release(scp, &smb_busy);
}

cdev *
smb_drvinit()
{
	bus_handles_forget_on_exit<smb_table, smb_sc_head>();
	if (smb_node == nullptr)
		smb_node = make_dev(&smb_cdevsw, 0, 0, 0, 0600, "smb");
	return smb_node;
}

void
smb_drvdone()
{
	if (smb_node != nullptr) {
		destroy_dev(smb_node);
		smb_node = nullptr;
	}
}

} // namespace kernel
