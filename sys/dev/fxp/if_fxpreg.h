#pragma once
// The 8255x controller as the driver sees it: the system control block's
// registers, its commands, and the shared-memory records (command blocks,
// receive frame areas, the statistics dump) the controller reads and
// writes by DMA. Everything is little-endian.

#include "sys/types.h"

namespace kernel {

// System control block, offsets in the register window.
enum : uint32_t {
	FXP_CSR_SCB_STATUS = 0,		// u8: bits 2-5 receive unit, 6-7 command unit
	FXP_CSR_SCB_STATACK = 1,	// u8: causes; writing them back acknowledges
	FXP_CSR_SCB_COMMAND = 2,	// u8
	FXP_CSR_SCB_INTRCNTL = 3,	// u8: bit 0 masks every cause
	FXP_CSR_SCB_GENERAL = 4,	// u32: the pointer a command takes
	FXP_CSR_PORT = 8,		// u32
	FXP_CSR_EEPROMCONTROL = 14,	// u16
	FXP_CSR_MDICONTROL = 16,	// u32
	FXP_CSR_FLOWCONTROL = 0x19,	// shown in time-out messages
};

enum : uint8_t {
	FXP_SCB_STATACK_FCP = 0x01,
	FXP_SCB_STATACK_SWI = 0x04,
	FXP_SCB_STATACK_MDI = 0x08,
	FXP_SCB_STATACK_RNR = 0x10,	// receiver not ready
	FXP_SCB_STATACK_CNA = 0x20,	// command unit left the active state
	FXP_SCB_STATACK_FR = 0x40,	// frame received
	FXP_SCB_STATACK_CXTNO = 0x80,	// a command with the interrupt bit completed
};

enum : uint8_t {
	FXP_SCB_COMMAND_RU_START = 0x01,
	FXP_SCB_COMMAND_RU_BASE = 0x06,
	FXP_SCB_COMMAND_CU_START = 0x10,
	FXP_SCB_COMMAND_CU_RESUME = 0x20,
	FXP_SCB_COMMAND_CU_DUMP_ADR = 0x40,
	FXP_SCB_COMMAND_CU_BASE = 0x60,
	FXP_SCB_COMMAND_CU_DUMPRESET = 0x70,
};
enum : uint8_t { FXP_SCB_INTR_DISABLE = 0x01 };
// Command unit state in the status byte's top two bits.
enum : uint8_t { FXP_SCB_CUS_MASK = 0xc0, FXP_SCB_CUS_ACTIVE = 0x80 };

enum : uint32_t { FXP_PORT_SELECTIVE_RESET = 2 };

// EEPROM control register bits.
enum : uint16_t {
	FXP_EEPROM_EESK = 0x1,	// clock
	FXP_EEPROM_EECS = 0x2,	// chip select
	FXP_EEPROM_EEDI = 0x4,	// data to the EEPROM
	FXP_EEPROM_EEDO = 0x8,	// data from the EEPROM
};
enum : uint32_t {
	FXP_EEPROM_OPC_ERASE = 0x4,	// 100: erase/write enable and disable
	FXP_EEPROM_OPC_WRITE = 0x5,	// 101
	FXP_EEPROM_OPC_READ = 0x6,	// 110
};

// MDI control register.
enum : uint32_t {
	FXP_MDI_WRITE = 0x04000000,
	FXP_MDI_READ = 0x08000000,
	FXP_MDI_READY = 0x10000000,
};

// Command block head: status, command, link.
enum : uint16_t {
	FXP_CB_STATUS_OK = 0x2000,
	FXP_CB_STATUS_C = 0x8000,
	FXP_CB_COMMAND_NOP = 0x0,
	FXP_CB_COMMAND_IAS = 0x1,
	FXP_CB_COMMAND_CONFIG = 0x2,
	FXP_CB_COMMAND_MCAS = 0x3,
	FXP_CB_COMMAND_XMIT = 0x4,
	FXP_CB_COMMAND_IPCBXMIT = 0x9,
	FXP_CB_COMMAND_SF = 0x0008,
	FXP_CB_COMMAND_I = 0x2000,
	FXP_CB_COMMAND_S = 0x4000,
	FXP_CB_COMMAND_EL = 0x8000,
};

struct fxp_tbd {
	uint32_t tb_addr;
	uint32_t tb_size;
};
static_assert(sizeof(fxp_tbd) == 8);

// A transmit command block: 16 bytes of head, then the buffer
// descriptors (from byte 24 on controllers with the extended area, whose
// bytes 16 to 23 hold the checksum request).
constexpr int FXP_NTXSEG = 32;
struct fxp_cb_tx {
	uint16_t cb_status;
	uint16_t cb_command;
	uint32_t link_addr;
	uint32_t tbd_array_addr;
	uint16_t byte_count;
	uint8_t tx_threshold;
	uint8_t tbd_number;
	fxp_tbd tbd[FXP_NTXSEG];
};
static_assert(sizeof(fxp_cb_tx) == 272);
static_assert(offsetof(fxp_cb_tx, tx_threshold) == 14);
static_assert(offsetof(fxp_cb_tx, tbd) == 16);
constexpr int FXP_NTXCB = 256;
constexpr int FXP_NRFABUFS = 128;
constexpr uint32_t FXP_TXCB_SZ = FXP_NTXCB * sizeof(fxp_cb_tx);
static_assert(FXP_TXCB_SZ == 0x11000);
// Byte 16 and 17 of an IP-checksum transmit block hold the checksum
// request the driver writes at bytes 18 and 19.
constexpr int FXP_TX_IPCB_FLAGS = 18;
constexpr int FXP_TX_IPCB_SCHED = 19;
constexpr int FXP_TX_TBD_EXT = 24;	// first buffer descriptor on 82550/82551
constexpr int FXP_TX_TBD_ARRAY_EXT = 32;	// array address with extended blocks

// A receive frame area, 2 bytes into its cluster so that the IP header
// after the Ethernet header is 4-byte aligned.
struct fxp_rfa {
	uint16_t rfa_status;
	uint16_t rfa_control;
	uint8_t link_addr[4];	// at byte 6 of the cluster: written byte by byte
	uint32_t rbd_addr;
	uint16_t actual_size;
	uint16_t size;
} __attribute__((packed));
static_assert(sizeof(fxp_rfa) == 16);
enum : uint16_t {
	FXP_RFA_STATUS_CRC = 0x0800,
	FXP_RFA_STATUS_C = 0x8000,
	FXP_RFA_CONTROL_EL = 0x8000,
	FXP_RFA_SIZE_MASK = 0x3fff,
};
constexpr int FXP_RFA_ALIGN = 2;
constexpr int FXP_RFA_EXT_SIZE = 32;	// the frame area of 82550/82551
constexpr int FXP_RFA_BUF = 2046;	// frame area and frame, from its start

// The statistics dump, 17 counters.
struct fxp_stats {
	uint32_t tx_good;
	uint32_t tx_maxcols;
	uint32_t tx_latecols;
	uint32_t tx_underruns;
	uint32_t tx_lostcrs;
	uint32_t tx_deffered;
	uint32_t tx_single_collisions;
	uint32_t tx_multiple_collisions;
	uint32_t tx_total_collisions;
	uint32_t rx_good;
	uint32_t rx_crc_errors;
	uint32_t rx_alignment_errors;
	uint32_t rx_rnr_errors;
	uint32_t rx_overrun_errors;
	uint32_t rx_cdt_errors;
	uint32_t rx_shortframes;
	uint32_t completion_status;
};
static_assert(sizeof(fxp_stats) == 68);

// The configure command: the head, then 22 bytes (32 with the extended
// area).
constexpr int FXP_CONFIG_LEN = 22;
constexpr int FXP_CONFIG_LEN_EXT = 32;
struct fxp_cb_config {
	uint16_t cb_status;
	uint16_t cb_command;
	uint32_t link_addr;
	uint8_t bytes[FXP_CONFIG_LEN_EXT];
};
static_assert(sizeof(fxp_cb_config) == 40);

// Individual address set-up.
struct fxp_cb_ias {
	uint16_t cb_status;
	uint16_t cb_command;
	uint32_t link_addr;
	uint8_t macaddr[6];
};
static_assert(offsetof(fxp_cb_ias, macaddr) == 8);

// The multicast set-up command: up to 80 addresses.
constexpr int FXP_MAXMCS = 80;
struct fxp_cb_mcs {
	uint16_t cb_status;
	uint16_t cb_command;
	uint32_t link_addr;
	uint16_t mc_cnt;	// bytes, 6 an address
	uint8_t mc_addr[FXP_MAXMCS][6];
};
static_assert(offsetof(fxp_cb_mcs, mc_addr) == 10);
static_assert(sizeof(fxp_cb_mcs) == 492);
constexpr uint32_t FXP_MCS_AREA = sizeof(fxp_cb_mcs);

// PHY types of EEPROM word 6.
enum : int { FXP_PHY_DP83840 = 4, FXP_PHY_82555 = 7, FXP_PHY_DP83840A = 10 };

} // namespace kernel
