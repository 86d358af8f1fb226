/*
 * Gives the controller's registers and flag bits as constants, and lays out the two descriptors
 * with helpers that pack and unpack their words. A transfer starts as a token from uhci_td_token;
 * afterwards uhci_td_actlen, uhci_td_maxlen and uhci_td_toggle read back what happened and what
 * was asked. Lengths are kept as length minus one in 11 bits, so the helpers add or subtract one
 * and let 0x7ff stand for zero.
 */
#pragma once
// The UHCI host controller: its I/O registers, and the transfer and queue
// descriptors it reads from memory (16-byte aligned, little-endian).

#include "sys/types.h"

namespace kernel {

enum : unsigned {
	UHCI_CMD = 0x00,
	UHCI_STS = 0x02,
	UHCI_INTR = 0x04,
	UHCI_FRNUM = 0x06,
	UHCI_FLBASEADDR = 0x08,
	UHCI_SOF = 0x0c,
	UHCI_PORTSC1 = 0x10,
	UHCI_PORTSC2 = 0x12,
	UHCI_NPORTS = 2,
	UHCI_FRAMELIST_COUNT = 1024,
	UHCI_FRAMELIST_ALIGN = 4096,
	UHCI_VFRAMELIST_COUNT = 128,
	UHCI_TD_ALIGN = 16,
	PCI_USBREV = 0x60,
	PCI_LEGSUP = 0xc0,
};

enum : uint16_t {
	UHCI_CMD_RS = 0x0001,
	UHCI_CMD_HCRESET = 0x0002,
	UHCI_CMD_GRESET = 0x0004,
	UHCI_CMD_EGSM = 0x0008,
	UHCI_CMD_FGR = 0x0010,
	UHCI_CMD_MAXP = 0x0080,
	UHCI_STS_USBINT = 0x0001,
	UHCI_STS_USBEI = 0x0002,
	UHCI_STS_RD = 0x0004,
	UHCI_STS_HSE = 0x0008,
	UHCI_STS_HCPE = 0x0010,
	UHCI_STS_HCH = 0x0020,
	UHCI_STS_ALLINTRS = 0x003f,
	UHCI_INTR_ALL = 0x000f,
	UHCI_PORTSC_CCS = 0x0001,
	UHCI_PORTSC_CSC = 0x0002,
	UHCI_PORTSC_PE = 0x0004,
	UHCI_PORTSC_POEDC = 0x0008,
	UHCI_PORTSC_LS = 0x0030,
	UHCI_PORTSC_RD = 0x0040,
	UHCI_PORTSC_LSDA = 0x0100,
	UHCI_PORTSC_PR = 0x0200,
	UHCI_PORTSC_OCI = 0x0400,
	UHCI_PORTSC_OCIC = 0x0800,
	UHCI_PORTSC_SUSP = 0x1000,
	// The bits that keep their meaning when written back.
	UHCI_PORTSC_WRITE_SAFE = UHCI_PORTSC_SUSP | UHCI_PORTSC_PR | UHCI_PORTSC_RD |
	    UHCI_PORTSC_PE,
	UHCI_LEGSUP_PIRQ = 0x2000,
};

enum : uint32_t {
	// Descriptors are 16-byte aligned, which leaves the low bits of a link word free for these
	// flags.
	UHCI_PTR_T = 0x1,
	UHCI_PTR_QH = 0x2,
	UHCI_PTR_VF = 0x4,
	UHCI_TD_ACTLEN_MASK = 0x7ff,
	UHCI_TD_ZERO_ACTLEN = 0x3ff,
	UHCI_TD_BITSTUFF = 0x00020000,
	UHCI_TD_CRCTO = 0x00040000,
	UHCI_TD_NAK = 0x00080000,
	UHCI_TD_BABBLE = 0x00100000,
	UHCI_TD_DBUFFER = 0x00200000,
	UHCI_TD_STALLED = 0x00400000,
	UHCI_TD_ACTIVE = 0x00800000,
	UHCI_TD_IOC = 0x01000000,
	UHCI_TD_IOS = 0x02000000,
	UHCI_TD_LS = 0x04000000,
	UHCI_TD_CERR3 = 0x18000000,
	UHCI_TD_SPD = 0x20000000,
	UHCI_TD_ERRORS = UHCI_TD_BITSTUFF | UHCI_TD_CRCTO | UHCI_TD_BABBLE | UHCI_TD_DBUFFER |
	    UHCI_TD_STALLED,
	UHCI_TD_MAXLEN_MASK = 0xffe00000,
	UHCI_PID_SETUP = 0x2d,
	UHCI_PID_IN = 0x69,
	UHCI_PID_OUT = 0xe1,
};
static_assert(UHCI_TD_ERRORS == 0x00760000);

// The token's length field: length - 1, 0x7ff for no data.
inline uint32_t
uhci_td_maxlen_field(unsigned len)
{
	// 8 bytes become 7 << 21, or 0x00e00000. A length of 2048 would give 0x7ff and read as no
	// data.
	return uint32_t(len == 0 ? 0x7ff : len - 1) << 21;
}

inline uint32_t
uhci_td_token(uint32_t pid, unsigned addr, unsigned endpt, unsigned toggle, unsigned len)
{
	// No argument is masked, so an endpoint address that still has its direction bit 0x80 would
	// set bit 22, inside the length field.
	return pid | (addr << 8) | (endpt << 15) | (toggle << 19) | uhci_td_maxlen_field(len);
}

inline unsigned
uhci_td_actlen(uint32_t status)
{
	// The one is added before masking, so 0x7ff wraps to 0 and the carry is masked away; 0x007
	// gives 8.
	return (status + 1) & UHCI_TD_ACTLEN_MASK;
}

inline unsigned
uhci_td_maxlen(uint32_t token)
{
	return ((token >> 21) + 1) & 0x7ff;
}

inline unsigned
uhci_td_toggle(uint32_t token)
{
	return (token >> 19) & 1;
}

struct uhci_td {
	volatile uint32_t td_link;
	volatile uint32_t td_status;
	volatile uint32_t td_token;
	volatile uint32_t td_buffer;
};
static_assert(sizeof(uhci_td) == 16);

struct uhci_qh {
	volatile uint32_t qh_hlink;
	volatile uint32_t qh_elink;
};
static_assert(sizeof(uhci_qh) == 8);

} // namespace kernel
