#pragma once
// Yukon-2 list elements, status elements and the register offsets the
// list-element data path uses. Both element layouts are what the
// controller reads and writes in DMA memory (little-endian).

#include <cstddef>
#include <cstdint>

namespace kernel {

// A list element the driver posts.
struct yk_le {
	uint32_t addr;		// address or value
	uint16_t len;
	uint8_t ctrl;
	uint8_t opcode;
};
static_assert(sizeof(yk_le) == 8);
static_assert(offsetof(yk_le, opcode) == 7);

// A status element the controller writes.
struct yk_st {
	uint32_t word;
	uint16_t len;
	uint8_t link;		// bit 0: the port
	uint8_t opcode;		// bit 7 while new
};
static_assert(sizeof(yk_st) == 8);
static_assert(offsetof(yk_st, opcode) == 7);

enum : uint8_t {
	YK_OP_OWN = 0x80,
	YK_OP_ADDR64 = 0xA1,
	YK_OP_PACKET = 0xC1,
	YK_OP_BUFFER = 0xC0,
	YK_OP_TCPCSUM = 0x9F,
	YK_OP_RXCSUM_START = 0x92,
	// Status kinds (low seven bits).
	YK_ST_RXSTAT = 0x60,
	YK_ST_RXTIMESTAMP = 0x61,
	YK_ST_RXCSUM = 0x64,
	YK_ST_TXINDEX = 0x68,
	YK_ST_INVALID = 0x7F,
	// Control byte.
	YK_CTRL_EOP = 0x80,
	YK_CTRL_CSUM = 0x1E,
	YK_CTRL_RX = 0x40,
};

// Receive status word.
enum : uint32_t {
	YK_RX_GOOD = 0x100,
	YK_RX_BCAST = 0x200,
	YK_RX_MCAST = 0x400,
	YK_RX_ERRORS = 0x18FB,
};

// Queue register blocks and the offsets within one.
enum : uint32_t {
	YK_Q_R1 = 0x000,
	YK_Q_R2 = 0x080,
	YK_Q_XA1 = 0x280,
	YK_Q_XA2 = 0x380,
	YK_PREF_CTRL = 0x450,
	YK_PREF_PUT = 0x464,
	YK_PREF_LAST = 0x424,
	YK_PREF_NEXT = 0x400,
	YK_REG_MAIN_SRC = 0x08,
	YK_REG_IMASK = 0x0C,
	YK_REG_HWE_IMASK = 0x14,
	YK_REG_INT_SRC = 0x1C,
	YK_REG_INT_CTRL = 0x2C,
	YK_REG_STAT_CTRL = 0xE80,
	YK_REG_STAT_PUTGET = 0xE94,
	YK_REG_STAT_TIMER = 0xEC0,
	YK_REG_IMOD_INIT = 0x140,
	YK_REG_IMOD_CTRL = 0x148,
	YK_REG_IMOD_MASK = 0x14C,
	// Per port, at port x 128: the receive FIFO's pointers the watchdog
	// compares, the two byte registers of its receive queue, and the FIFO
	// pointers a recovery waits on to agree.
	YK_RXF_WATCH1 = 0xC70,
	YK_RXF_WATCH2 = 0xC78,
	YK_RXQ_BYTE1 = 0x448,
	YK_RXQ_BYTE2 = 0x44A,
	YK_RXF_PTR_A = 0xD60,
	YK_RXF_PTR_B = 0xD70,
	YK_PORT_STRIDE = 0x80,
};

// The MAC of each port: a register block of its own at port x 0x1000. Its
// receive control switches the unicast and multicast filters; the
// multicast hash is four 16-bit words; the station addresses are three
// 16-bit words each, the first the physical address, the second the
// logical one; the MAC counters sit at their counter numbers, and the
// counter-clear bit of the PHY address register zeroes them.
enum : uint32_t {
	YK_GMAC = 0x2800,
	YK_GMAC_STRIDE = 0x1000,
	YK_GM_RX_CTRL = 0x0C,
	YK_GM_SRC_ADDR1 = 0x1C,
	YK_GM_SRC_ADDR2 = 0x28,
	YK_GM_MC_HASH = 0x34,
	YK_GM_PHY_ADDR = 0x88,
	// The controller's permanent address of each port, at port x 8.
	YK_REG_MAC_ADDR = 0x100,
};
enum : uint16_t {
	YK_GM_RXCR_UCF = 0x8000,	// unicast filter on
	YK_GM_RXCR_MCF = 0x4000,	// multicast filter on
	YK_GM_MIB_CLEAR = 0x20,
};
constexpr uint32_t
yk_gmac(int port, uint32_t reg)
{
	return YK_GMAC + uint32_t(port) * YK_GMAC_STRIDE + reg;
}

// The kit's view of the chip: the control and status register (software
// reset), the yellow LED, the MAC configuration (bit 0: one MAC only)
// and chip identifier, the status unit's level register, each queue's
// bus-master control, and in each MAC the general status the kit reads
// the link from and the general control it sets up.
enum : uint32_t {
	YK_REG_CTST = 0x0004,
	YK_REG_LED = 0x0006,
	YK_REG_MAC_CFG = 0x011A,
	YK_REG_CHIP_ID = 0x011B,
	YK_REG_STAT_LEV = 0xE18,
	YK_Q_CSR = 0x34,
	YK_GM_GP_STAT = 0x00,
	YK_GM_GP_CTRL = 0x04,
};
enum : uint32_t {
	YK_CS_RST_SET = 0x1,
	YK_CS_RST_CLR = 0x2,
	YK_MAC_CFG_SINGLE = 0x1,
	YK_BMU_RESET = 0x1,
	YK_BMU_START = 0x2,
	// Main interrupt source: each port's PHY.
	YK_IS_PHY1 = 0x10,
	YK_IS_PHY2 = 0x1000,
	// General status: link up; the kit's speed code in the low three
	// bits, its duplex status in bits 4-7.
	YK_GP_LINK = 0x1000,
	YK_GP_SPEED = 0x0007,
	YK_GP_DUPLEX_SHIFT = 4,
	// General control: receiver and transmitter on; the kit's speed and
	// duplex codes and frame-size class.
	YK_GP_RX_EN = 0x1000,
	YK_GP_TX_EN = 0x0800,
	YK_GP_DUPLEX_CODE_SHIFT = 4,
	YK_GP_CLASS_SHIFT = 8,
};

// Interrupt moderation control values.
enum : uint32_t {
	YK_IMOD_STOP = 2,
	YK_IMOD_START = 4,
};

// The interrupts the Yukon-2 chips take, and their hardware errors.
constexpr uint32_t YK2_IMASK = 0xEF001F1F;
constexpr uint32_t YK2_HWE_IMASK = 0x3F003F3F;

// Prefetch control values.
enum : uint32_t {
	YK_PREF_RESET_ON = 1,
	YK_PREF_RESET_OFF = 2,
	YK_PREF_ON = 8,
};

constexpr int YK_RING_BYTES = 1024;
constexpr int YK_RING_LES = YK_RING_BYTES / int(sizeof(yk_le));	// 128
constexpr int YK_STATUS_BYTES = 16384;
constexpr int YK_STATUS_LES = YK_STATUS_BYTES / int(sizeof(yk_st));	// 2048
constexpr int YK_RX_MAX_INFLIGHT = 127;
constexpr int YK_TX_MAX_INFLIGHT = 128;
constexpr int YK_MAX_SEGS = 16;
constexpr int YK_RX_BUF = 2048;
constexpr int YK_MAX_FRAME = 1514;
constexpr int YK_MIN_FRAME = 60;
constexpr uint32_t YK_RING_ALIGN = 4096;

} // namespace kernel
