// Restarting the ports' rings without losing the controller: a reset of
// one port the kit asks for, the recovery of both ports after the
// receive path fell out of step, and the switch of the traffic from one
// MAC to the other. Frames in flight are dropped, receive buffers kept
// for re-posting.

#include "dev/yukon/if_ykvar.h"

namespace kernel {

void
yk_ring_lock(yk_context *c, int port)
{
	mtx_lock(&c->rx_lock[port]);
	mtx_lock(&c->tx_lock[port]);
	mtx_lock(&c->tx_sync_lock[port]);
}

void
yk_ring_unlock(yk_context *c, int port)
{
	mtx_unlock(&c->tx_sync_lock[port]);
	mtx_unlock(&c->tx_lock[port]);
	mtx_unlock(&c->rx_lock[port]);
}

namespace {

void
restart_status(yk_context *c)
{
	PortStartStatus(c);
	yk_write_4(c, YK_REG_STAT_LEV, 4);
	c->status_restarts++;
}

} // namespace

void
SkGePortReset(yk_context *c, int port, int)
{
	if (port < 0 || port >= c->nports)
		return;
	yk_ring_lock(c, port);
	SkGeCsSetReceiveFlags(c, 2, port);
	PortStopBmu(c, port);
	// What the controller reported before it stopped is still taken.
	ProcessStatusList(c);
	ClearPortRxLeTable(c, port, true);
	ClearPortTxLeTable(c, port);
	(void)SkGeInitPort(c, port);
	yk_write_4(c, YK_REG_STAT_LEV, 4);
	(void)SkAddrMcUpdate(c, port);
	PortInitBmu(c, port);
	yk_ring_unlock(c, port);
}

void
SkGePortRecover(yk_context *c)
{
	for (int p = 0; p < c->nports; p++) {
		yk_ring_lock(c, p);
		c->operational[p] = false;
		// Let the receive FIFO drain before its queues stop.
		uint32_t base = uint32_t(p) * YK_PORT_STRIDE;
		for (int i = 0; i < 10; i++)
			if (yk_read_4(c, base + YK_RXF_PTR_A) == yk_read_4(c, base + YK_RXF_PTR_B))
				break;
		PortStopBmu(c, p);
		if (p == c->nports - 1)
			PortStopStatus(c);
		ClearPortRxLeTable(c, p, true);
		ClearPortTxLeTable(c, p);
	}
	if (c->recover_request & 0x20)
		SkYuk2RestartRxBmu(c, c->recover_request & 1);
	c->hist_n = c->hist_idx = 0;
	for (int p = c->nports - 1; p >= 0; p--) {
		SkGeCsSetReceiveFlags(c, 2, p);
		c->rx_csum[p][0] = c->rx_csum[p][1] = 0;
		if (p == c->nports - 1)
			restart_status(c);
		(void)SkGeInitPort(c, p);
		PortInitBmu(c, p);
		(void)SkAddrMcUpdate(c, p);
		SkMacRxTxEnable(c, p);
		c->operational[p] = true;
		c->received[p] = true;
		yk_ring_unlock(c, p);
	}
	c->recover_request = c->recover_reason = 0;
	c->recoveries++;
}

void
PortSwitch(yk_context *c, int from, int to)
{
	if (c->dual || c->nports != 2 || from == to || from < 0 || from > 1 || to < 0 || to > 1)
		return;
	ProcessStatusList(c);
	for (int p = 0; p < 2; p++)
		yk_ring_lock(c, p);
	for (int p = 0; p < 2; p++) {
		PortStopBmu(c, p);
		ClearPortRxLeTable(c, p, true);
		ClearPortTxLeTable(c, p);
	}
	c->active = to;
	c->port_swap = to != 0;
	(void)SkGeInitAssignRamToQueues(c, to, false);
	for (int p = 0; p < 2; p++) {
		(void)SkGeInitPort(c, p);
		PortInitBmu(c, p);
	}
	(void)SkAddrSwap(c, from, to);
	for (int p = 0; p < 2; p++) {
		(void)SkAddrMcUpdate(c, p);
		SkMacRxTxEnable(c, p);
		SkGeCsSetReceiveFlags(c, 2, p);
	}
	for (int p = 1; p >= 0; p--)
		yk_ring_unlock(c, p);
}

} // namespace kernel
