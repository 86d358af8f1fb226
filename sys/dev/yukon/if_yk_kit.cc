// The kit's chip, event, link-management and timer modules as this
// driver needs them: the chip read and reset, the MACs set up from the
// media codes, the queues started at level 2, and the PHY interrupts
// turned into link events.

#include "dev/yukon/if_ykvar.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum { MOD_CHIP, MOD_EVENT, MOD_ADDR, MOD_RLMT, MOD_TIMER };

uint32_t
gp_stat(yk_context *c, int port)
{
	return yk_read_2(c, yk_gmac(port, YK_GM_GP_STAT));
}

// The link as the PHY shows it, noted for the link events.
void
note_link(yk_context *c, int port, uint32_t st)
{
	c->link_speed[port] = uint8_t(st & YK_GP_SPEED);
	c->duplex_status[port] = uint8_t((st >> YK_GP_DUPLEX_SHIFT) & 0xF);
}

void
link_event(yk_context *c, int port, uint32_t st)
{
	bool up = st & YK_GP_LINK;
	if (up == c->link_up[port])
		return;
	c->link_up[port] = up;
	if (up) {
		note_link(c, port, st);
		SkEventQueue(c, 1, YK_EV_LINK_UP, uint32_t(port), 0);
	} else {
		SkEventQueue(c, 1, YK_EV_LINK_DOWN, 0, uint32_t(port));
	}
}

} // namespace

int
SkGeInit(yk_context *c, int level)
{
	switch (level) {
	case 0:
		c->link_up[0] = c->link_up[1] = false;
		c->ram_active = 0;
		break;
	case 1: {
		yk_write_2(c, YK_REG_CTST, YK_CS_RST_SET);
		yk_write_2(c, YK_REG_CTST, YK_CS_RST_CLR);
		uint8_t id = yk_read_1(c, YK_REG_CHIP_ID);
		// A chip that does not answer reads all zeros or all ones.
		if (id == 0 || id == 0xFF)
			return 1;
		c->chip_id = id;
		c->nports = (yk_read_1(c, YK_REG_MAC_CFG) & YK_MAC_CFG_SINGLE) ? 1 : 2;
		break;
	}
	case 2:
		// The queues run: each port's MAC set up and its rings loaded.
		// The PHY negotiates afresh and interrupts when its link is up.
		for (int p = 0; p < c->nports; p++) {
			(void)SkGeInitPort(c, p);
			PortInitBmu(c, p);
			SkMacRxTxEnable(c, p);
			c->link_up[p] = false;
		}
		break;
	default:
		return 1;
	}
	c->module_level[MOD_CHIP] = level;
	return 0;
}

void
SkGeDeInit(yk_context *c)
{
	for (int p = 0; p < c->nports; p++) {
		yk_write_2(c, yk_gmac(p, YK_GM_GP_CTRL), 0);
		c->link_up[p] = false;
	}
	yk_write_2(c, YK_REG_CTST, YK_CS_RST_SET);
	c->module_level[MOD_CHIP] = 0;
}

void
SkEventInit(yk_context *c, int level)
{
	if (level == 0) {
		// Buffers of events never dispatched go back to the pool.
		while (c->ev_n > 0) {
			SkDrvFreeRlmtMbuf(c, c->events[c->ev_head].buf);
			c->ev_head = (c->ev_head + 1) % YK_EVENTS;
			c->ev_n--;
		}
		c->ev_head = 0;
	}
	c->module_level[MOD_EVENT] = level;
}

void
SkRlmtInit(yk_context *c, int level)
{
	if (level == 0) {
		memset(c->rlmt_addr, 0, sizeof(c->rlmt_addr));
		memset(c->rlmt_mode, 0, sizeof(c->rlmt_mode));
	} else if (level == 1) {
		// Each port's link-management frames go to its own address.
		for (int p = 0; p < c->nports; p++)
			bcopy(c->phys_addr[p], c->rlmt_addr[p], 6);
	}
	c->module_level[MOD_RLMT] = level;
}

void
SkTimerInit(yk_context *c, int level)
{
	c->module_level[MOD_TIMER] = level;
}

int
SkGeHwInitLevel(yk_context *c, int level)
{
	if (level != c->init_level)
		return 0;
	if (SkGeInit(c, level) != 0)
		return -1;
	SkEventInit(c, level);
	SkAddrInit(c, level);
	SkRlmtInit(c, level);
	SkTimerInit(c, level);
	if (c->init_level < 2)
		c->init_level++;
	return 0;
}

void
SkGeYellowLED(yk_context *c, bool on)
{
	yk_write_1(c, YK_REG_LED, on ? 1 : 0);
}

int
SkGeInitAssignRamToQueues(yk_context *c, int active, bool dual)
{
	if (active < 0 || active >= c->nports)
		return 1;
	c->ram_active = active;
	c->ram_dual = dual;
	return 0;
}

int
SkGeInitPort(yk_context *c, int port)
{
	if (port < 0 || port >= c->nports)
		return 1;
	const yk_media_codes &k = c->media[port];
	yk_write_2(c, yk_gmac(port, YK_GM_GP_CTRL), uint16_t((k.speed & 0x7) |
	    (k.duplex1 & 0xF) << YK_GP_DUPLEX_CODE_SHIFT |
	    (c->frame_class[port] & 0x3) << YK_GP_CLASS_SHIFT));
	return 0;
}

void
SkMacRxTxEnable(yk_context *c, int port)
{
	uint32_t reg = yk_gmac(port, YK_GM_GP_CTRL);
	yk_write_2(c, reg, uint16_t(yk_read_2(c, reg) | YK_GP_RX_EN | YK_GP_TX_EN));
}

void
SkYuk2RestartRxBmu(yk_context *c, int port)
{
	uint32_t csr = c->rx[port].block + YK_Q_CSR;
	yk_write_4(c, csr, YK_BMU_RESET);
	yk_write_4(c, csr, YK_BMU_START);
}

void
SkGeSirqIsr(yk_context *c, uint32_t main_src)
{
	static const uint32_t phy[2] = {YK_IS_PHY1, YK_IS_PHY2};
	for (int p = 0; p < c->nports; p++)
		if (main_src & phy[p])
			link_event(c, p, gp_stat(c, p));
}

} // namespace kernel
