// The Yukon-2 chip function table and its start and stop: starting
// takes the ports' configured media and MTU into the kit and lets the
// link-management module start the ports; stopping silences the chip
// and drops what its rings held.

#include "dev/yukon/port/if_yk_port.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int YK_RLMT_NET_DUAL = 2008;

} // namespace

void
yk_port_media_update(yk_context *c, int port)
{
	// One network: every MAC takes port A's media.
	const yk_port *src = c->ports[c->dual ? port : 0];
	if (src == nullptr)
		return;
	PacMediaUpdate(&c->media[port], src->cfg_speed, src->cfg_duplex, src->cfg_media);
}

void
GetConfiguration(yk_context *c)
{
	for (int p = 0; p < c->nports; p++)
		yk_port_media_update(c, p);
}

int
SkGeStart(yk_context *c)
{
	uint32_t need = YK_STATE_MEM | YK_STATE_INTR;
	if ((c->state & need) != need || (c->state & YK_STATE_STARTED))
		return -1;
	if (SkGeHwInitLevel(c, 0) != 0 || SkGeHwInitLevel(c, 1) != 0)
		return -1;
	GetConfiguration(c);
	for (int p = 0; p < c->nports; p++) {
		const yk_port *pt = c->ports[c->dual ? p : 0];
		c->frame_class[p] = pt == nullptr || pt->ifd.ifd_mtu < 1501 ? 1 : 3;
	}
	if (SkGeHwInitLevel(c, 2) != 0)
		return -1;
	for (int p = 0; p < c->nports; p++)
		SkGeCsSetReceiveFlags(c, 2, p);
	PortStartStatus(c);
	if (c->dual)
		SkEventQueue(c, 2, YK_RLMT_NET_DUAL, 2, 0);
	SetRlmtMode(c);
	SkEventQueue(c, 2, YK_RLMT_PORT_START, 0, 0);
	if (c->dual && c->nports == 2)
		SkEventQueue(c, 2, YK_RLMT_PORT_START, 1, 0);
	SkEventDispatcher(c);
	if (c->has_override)
		(void)SkAddrOverride(c, 0, c->override_addr, YK_ADDR_LOGICAL);
	c->state |= YK_STATE_STARTED;
	yk_write_4(c, YK_REG_IMASK, YK2_IMASK);
	yk_write_4(c, YK_REG_HWE_IMASK, YK2_HWE_IMASK);
	// The receive rings get their checksum starts and buffers now: a
	// frame arriving before the first interrupt finds room.
	for (int p = 0; p < c->nports; p++)
		c->refill[p](c, p);
	return 0;
}

void
SkGeStop(yk_context *c)
{
	if (!(c->state & YK_STATE_STARTED))
		return;
	c->tx_level_max[0] = c->tx_level_max[1] = 0;
	for (int p = 0; p < c->nports; p++) {
		(void)SkAddrMcClear(c, p);
		(void)SkAddrMcUpdate(c, p);
		(void)SkAddrPromiscuousChange(c, p, 0);
	}
	yk_write_4(c, YK_REG_IMASK, 0);
	PortStopAllBmus(c);
	c->xmit[0] = c->xmit[1] = NoXmitFrame;
	SkEventQueue(c, 2, YK_RLMT_PORT_STOP, 0, 0);
	if (c->dual && c->nports == 2)
		SkEventQueue(c, 2, YK_RLMT_PORT_STOP, 1, 0);
	SkEventDispatcher(c);
	SkGeDeInit(c);
	SkGeClear(c);
	c->init_level = 1;
	c->state &= ~(YK_STATE_STARTED | YK_STATE_RUNNING);
}

void
SkGeYukon2(yk_context *c)
{
	c->chip_table = true;
	c->free_mem = BoardFreeMem;
	c->init_mem = BoardInitMem;
	c->drv_init = SkGeDrvInit;
	c->drv_uninit = SkGeDrvUnInit;
	c->start = SkGeStart;
	c->stop = SkGeStop;
	c->port_recover = SkGePortRecover;
	c->xmit[0] = c->xmit[1] = NoXmitFrame;
	c->spec_tx = SpecTxHdlr;
	c->drv_event = SkGeDrvEvent;
	c->cs_set_rx = SkGeCsSetReceiveFlags;
	c->clear = SkGeClear;
	c->refill[0] = c->refill[1] = FillRxLeTable;
	c->tx_level = GetTxQueueLevel;
	for (int p = 0; p < 2; p++)
		c->if_speed[p] = SkSetMacIfSpeed(c->link_speed[p], c->chip_family);
}

bool
ChipSelect(yk_context *c)
{
	if (!yk_is_yukon2(c->chip_id)) {
		printf("Chip id not supported\n");
		return false;
	}
	SkGeYukon2(c);
	return true;
}

} // namespace kernel
