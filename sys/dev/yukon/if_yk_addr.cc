// The kit's address module: the station addresses of each port, the
// multicast hash it builds and loads into the port's MAC, the
// promiscuous switches of the MAC's receive filters, and the MAC
// counters.

#include "dev/yukon/if_ykvar.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
port_ok(const yk_context *c, int port)
{
	return port >= 0 && port < c->nports && port < 2;
}

void
write_addr(yk_context *c, int port, uint32_t reg, const uint8_t *a)
{
	for (int w = 0; w < 3; w++)
		yk_write_2(c, yk_gmac(port, reg + uint32_t(w) * 4),
		    uint16_t(a[2 * w] | (a[2 * w + 1] << 8)));
}

// The receive filters as the port's promiscuous mode wants them.
void
apply_rx_filters(yk_context *c, int port)
{
	uint32_t reg = yk_gmac(port, YK_GM_RX_CTRL);
	uint16_t v = yk_read_2(c, reg) | YK_GM_RXCR_UCF | YK_GM_RXCR_MCF;
	if (c->promisc_mode[port] & YK_PROMISC_ALL)
		v &= uint16_t(~(YK_GM_RXCR_UCF | YK_GM_RXCR_MCF));
	else if (c->promisc_mode[port] & YK_PROMISC_MULTI)
		v &= uint16_t(~YK_GM_RXCR_MCF);
	yk_write_2(c, reg, v);
}

} // namespace

int
yk_mc_hash_bit(const uint8_t *addr)
{
	uint32_t crc = 0xFFFFFFFF;
	for (int i = 0; i < 6; i++) {
		for (int b = 0; b < 8; b++) {
			uint32_t in = (addr[i] >> b) & 1;
			uint32_t top = crc >> 31;
			crc <<= 1;
			if (in ^ top)
				crc ^= 0x04C11DB7;
		}
	}
	return int(crc & 0x3F);
}

void
SkAddrInit(yk_context *c, int level)
{
	if (level == 0) {
		memset(c->phys_addr, 0, sizeof(c->phys_addr));
		memset(c->logical_addr, 0, sizeof(c->logical_addr));
		memset(c->mc_hash, 0, sizeof(c->mc_hash));
		memset(c->promisc_mode, 0, sizeof(c->promisc_mode));
		return;
	}
	if (level != 1)
		return;
	static const uint8_t none[6] = {};
	for (int p = 0; port_ok(c, p); p++) {
		// A restart keeps the addresses given since level 0.
		if (memcmp(c->phys_addr[p], none, 6) == 0)
			for (int i = 0; i < 6; i++)
				c->phys_addr[p][i] = yk_read_1(c, YK_REG_MAC_ADDR + uint32_t(p) * 8 +
				    uint32_t(i));
		if (memcmp(c->logical_addr[p], none, 6) == 0)
			bcopy(c->phys_addr[p], c->logical_addr[p], 6);
		write_addr(c, p, YK_GM_SRC_ADDR1, c->phys_addr[p]);
		write_addr(c, p, YK_GM_SRC_ADDR2, c->logical_addr[p]);
	}
}

int
SkAddrOverride(yk_context *c, int port, const uint8_t *addr, int kind)
{
	if (!port_ok(c, port) || addr == nullptr || (addr[0] & 1))
		return EINVAL;
	if (kind == YK_ADDR_LOGICAL) {
		bcopy(addr, c->logical_addr[port], 6);
		write_addr(c, port, YK_GM_SRC_ADDR2, addr);
		return 0;
	}
	if (kind == YK_ADDR_PHYSICAL) {
		bcopy(addr, c->phys_addr[port], 6);
		write_addr(c, port, YK_GM_SRC_ADDR1, addr);
		return 0;
	}
	return EINVAL;
}

int
SkAddrSwap(yk_context *c, int from, int to)
{
	if (!port_ok(c, from) || !port_ok(c, to) || from == to)
		return EINVAL;
	// The network's address follows it to the other MAC; each MAC keeps
	// its own physical address.
	uint8_t a[6];
	bcopy(c->logical_addr[from], a, 6);
	bcopy(c->logical_addr[to], c->logical_addr[from], 6);
	bcopy(a, c->logical_addr[to], 6);
	write_addr(c, from, YK_GM_SRC_ADDR2, c->logical_addr[from]);
	write_addr(c, to, YK_GM_SRC_ADDR2, c->logical_addr[to]);
	// So do its groups and promiscuous mode, loaded by the next update.
	uint64_t h = c->mc_hash[from];
	c->mc_hash[from] = c->mc_hash[to];
	c->mc_hash[to] = h;
	uint8_t mode = c->promisc_mode[from];
	c->promisc_mode[from] = c->promisc_mode[to];
	c->promisc_mode[to] = mode;
	return 0;
}

int
SkAddrMcClear(yk_context *c, int port)
{
	if (!port_ok(c, port))
		return EINVAL;
	c->mc_hash[port] = 0;
	return 0;
}

int
SkAddrMcAdd(yk_context *c, int port, const uint8_t *addr, int)
{
	if (!port_ok(c, port) || addr == nullptr || !(addr[0] & 1))
		return EINVAL;
	c->mc_hash[port] |= uint64_t(1) << yk_mc_hash_bit(addr);
	return 0;
}

int
SkAddrMcUpdate(yk_context *c, int port)
{
	if (!port_ok(c, port))
		return EINVAL;
	for (int w = 0; w < 4; w++)
		yk_write_2(c, yk_gmac(port, YK_GM_MC_HASH + uint32_t(w) * 4),
		    uint16_t(c->mc_hash[port] >> (16 * w)));
	apply_rx_filters(c, port);
	return 0;
}

int
SkAddrPromiscuousChange(yk_context *c, int port, uint8_t mode)
{
	if (!port_ok(c, port) || (mode & ~(YK_PROMISC_ALL | YK_PROMISC_MULTI)))
		return EINVAL;
	c->promisc_mode[port] = mode;
	apply_rx_filters(c, port);
	return 0;
}

uint32_t
SkGmMacStatistic(yk_context *c, int port, uint32_t counter)
{
	if (!port_ok(c, port))
		return 0;
	return yk_read_4(c, yk_gmac(port, counter));
}

void
SkGmResetCounter(yk_context *c, int port)
{
	if (!port_ok(c, port))
		return;
	uint32_t reg = yk_gmac(port, YK_GM_PHY_ADDR);
	uint16_t v = yk_read_2(c, reg);
	yk_write_2(c, reg, v | YK_GM_MIB_CLEAR);
	yk_write_2(c, reg, v & uint16_t(~YK_GM_MIB_CLEAR));
}

} // namespace kernel
