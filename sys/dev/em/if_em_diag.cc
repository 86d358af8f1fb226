// The em port's diagnostics: the modes the shared diagnostics engine
// switches (MAC/PHY loopback, promiscuous reception), and the port's
// character device with its register, configuration and test-frame
// commands.

#include "dev/em/if_em.h"
#include "dev/pci/pcivar.h"
#include "sys/conf.h"
#include "sys/mbuf.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {


namespace {

using em_diag_rw = fxp_diag_rw;

// The commands the shared engine's devices have in common, and the
// gigabit port's own.
enum : u_long {
	EM_DIAG_PCI_READ = FXP_DIAG_PCI_READ,
	EM_DIAG_PCI_WRITE = FXP_DIAG_PCI_WRITE,
	EM_DIAG_REG_READ = FXP_DIAG_REG_READ,
	EM_DIAG_REG_WRITE = FXP_DIAG_REG_WRITE,
	EM_DIAG_MEM_READ = fxp_diag_cmd(FXP_IOC_INOUT, 8, 5),
	EM_DIAG_MEM_WRITE = fxp_diag_cmd(FXP_IOC_IN, 8, 6),
	EM_DIAG_LOOPBACK_SET = FXP_DIAG_LOOPBACK_SET,
	EM_DIAG_LOOPBACK_SEND = FXP_DIAG_LOOPBACK_SEND,
	EM_DIAG_RESET = FXP_DIAG_RESET,
	EM_DIAG_PROMISC_SET = FXP_DIAG_PROMISC_SET,
	EM_DIAG_PROMISC_SEND = FXP_DIAG_PROMISC_SEND,
	EM_DIAG_SET_DEST = FXP_DIAG_SET_DEST,
	EM_DIAG_ALL_ON = fxp_diag_cmd(FXP_IOC_VOID, 0, 13),
	EM_DIAG_ALL_OFF = fxp_diag_cmd(FXP_IOC_VOID, 0, 14),
};

constexpr uint32_t EM_DIAG_REG_LIMIT = 0x20000;
constexpr uint32_t EM_DIAG_MEM_LIMIT = 0xfffff;
constexpr uint32_t EM_DIAG_MEM_HOLE_END = 0x7ffff;

void
em_start_diag(em_ifd *ifdp)
{
	em_start_locked(ifdp);
}

cdevsw em_cdevsw = {
	.d_version = D_VERSION, .d_name = "em", .d_ioctl = em_ioctl
};

// A window offset the device commands may touch: aligned, below the
// limit, outside the hole, and inside the register BAR that is mapped.
bool
em_diag_offset_ok(adapter *a, uint32_t offset, uint32_t limit, bool hole)
{
	if (offset >= limit || (offset & 3) != 0)
		return false;
	if (hole && offset >= EM_DIAG_REG_LIMIT && offset <= EM_DIAG_MEM_HOLE_END)
		return false;
	return a->res_memory != nullptr && offset + 4 <= rman_get_size(a->res_memory);
}

int
em_ioctl_locked(adapter *a, u_long cmd, caddr_t data)
{
	int error = fxp_diag_ioctl(a, &a->diag, &em_diag_callbacks, a->dev, cmd, data);
	if (error != FXP_DIAG_OWN_COMMAND)
		return error;
	auto *rw = reinterpret_cast<em_diag_rw *>(data);
	switch (cmd) {
	case EM_DIAG_REG_READ:
	case EM_DIAG_REG_WRITE:
	case EM_DIAG_MEM_READ:
	case EM_DIAG_MEM_WRITE: {
		bool mem = cmd == EM_DIAG_MEM_READ || cmd == EM_DIAG_MEM_WRITE;
		if (!em_diag_offset_ok(a, rw->offset, mem ? EM_DIAG_MEM_LIMIT : EM_DIAG_REG_LIMIT,
		    mem))
			return EINVAL;
		if (cmd == EM_DIAG_REG_READ || cmd == EM_DIAG_MEM_READ)
			rw->value = em_read_reg(&a->hw, rw->offset);
		else
			em_write_reg(&a->hw, rw->offset, rw->value);
		return 0;
	}
	case EM_DIAG_RESET:
		if (is_em_mode(a, FXP_DIAG_ANY))
			return EBUSY;
		return em_reset_hw(&a->hw) != E1000_SUCCESS ? ENXIO : 0;
	case EM_DIAG_ALL_ON:
		em_in_diags = 1;
		return 0;
	case EM_DIAG_ALL_OFF:
		em_in_diags = 0;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

const fxp_diag_callbacks em_diag_callbacks = {is_em_mode, set_em_mode, em_start_diag};

int
is_em_mode(void *arg, int mode)
{
	auto *a = static_cast<adapter *>(arg);
	bool loopback = a->diag_mode & EM_DIAG_LOOPBACK;
	bool promisc = a->ifd.ifd_down_reason & IFD_DOWN_PROMISC;
	switch (mode) {
	case FXP_DIAG_LOOPBACK: return loopback;
	case FXP_DIAG_PROMISC: return promisc;
	case FXP_DIAG_ANY: return loopback || (!vlx_bevrin_simulation && promisc);
	default: return 0;
	}
}

void
set_em_mode(void *arg, int mode, int on)
{
	auto *a = static_cast<adapter *>(arg);
	if (mode == FXP_DIAG_LOOPBACK) {
		if (on) {
			a->diag_mode |= EM_DIAG_LOOPBACK;
			em_set_loopback(a);
		} else {
			a->diag_mode &= ~EM_DIAG_LOOPBACK;
			em_disable_loopback(a);
		}
	} else if (mode == FXP_DIAG_PROMISC) {
		if (on) {
			a->ifd.ifd_down_reason |= IFD_DOWN_PROMISC;
			em_set_promisc(a);
		} else {
			a->ifd.ifd_down_reason &= ~IFD_DOWN_PROMISC;
			em_disable_promisc(a);
		}
	}
}

void
em_set_loopback(adapter *a)
{
	em_hw *hw = &a->hw;
	hw->autoneg = 0;
	bool m88 = hw->media_type == em_media_type_copper && hw->phy_type == em_phy_m88;
	if (m88) {
		(void)em_write_phy_reg(hw, M88E1000_PHY_SPEC_CTRL, 0x0808);
		(void)em_write_phy_reg(hw, PHY_CTRL, 0x9140);
		(void)em_write_phy_reg(hw, PHY_CTRL, 0x8140);
	}
	// Loopback at 1000 full.
	(void)em_write_phy_reg(hw, PHY_CTRL, 0x4140);
	uint32_t ctrl = em_read_reg(hw, E1000_CTRL);
	if (m88) {
		ctrl &= ~E1000_CTRL_SPD_SEL;
		ctrl |= E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX | E1000_CTRL_SPD_1000 |
		    E1000_CTRL_FD | E1000_CTRL_ILOS;
	} else if (!(em_read_reg(hw, E1000_STATUS) & E1000_STATUS_FD)) {
		ctrl |= E1000_CTRL_SLU | E1000_CTRL_ILOS;
	}
	em_write_reg(hw, E1000_CTRL, ctrl);
	if (m88) {
		(void)em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x1f);
		(void)em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0x8ffc);
		(void)em_write_phy_reg(hw, M88E1000_PHY_PAGE_SELECT, 0x1f);
		(void)em_write_phy_reg(hw, M88E1000_PHY_GEN_CONTROL, 0x8ff0);
	}
	em_delay_us(500);
}

void
em_disable_loopback(adapter *a)
{
	em_hw *hw = &a->hw;
	em_write_reg(hw, E1000_RCTL, em_read_reg(hw, E1000_RCTL) & ~E1000_RCTL_LBM);
	hw->autoneg = 1;
	uint16_t ctrl;
	if (em_read_phy_reg(hw, PHY_CTRL, &ctrl) == 0 && (ctrl & MII_CR_LOOPBACK)) {
		(void)em_write_phy_reg(hw, PHY_CTRL, uint16_t(ctrl & ~MII_CR_LOOPBACK));
		(void)em_phy_reset(hw);
	}
	em_stop(a);
	em_delay_ms(5);
	em_init_locked(a);
}

int
em_ioctl(cdev *dev, u_long cmd, caddr_t data, int, thread *td)
{
	if (dev == nullptr || td == nullptr || dev->si_drv1 == nullptr)
		return EINVAL;
	auto *a = static_cast<adapter *>(dev->si_drv1);
	mtx_lock(&a->mtx);
	int error = a->hw_init_done ? em_ioctl_locked(a, cmd, data) : ENXIO;
	mtx_unlock(&a->mtx);
	return error;
}

void
em_diag_attach(adapter *a, int unit)
{
	fxp_diag_init(&a->diag, &a->mtx, &a->ifd);
	cdev *d = make_dev(&em_cdevsw, unit, 0, 0, 0640, "em%d", unit);
	if (d != nullptr)
		d->si_drv1 = a;
	a->diag_dev = d;
}

void
em_diag_detach(adapter *a)
{
	if (a->diag_dev != nullptr) {
		destroy_dev(static_cast<cdev *>(a->diag_dev));
		a->diag_dev = nullptr;
	}
	// No frame may wait in a slot once the adapter is gone.
	fxp_diag_drop_frames(&a->diag);
}

} // namespace kernel
