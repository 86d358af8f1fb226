// The test image's ways to the SMBus controller interface, in place of
// the SMBus device this kernel does not have and of the chassis that
// programs its EEPROM:
// - debug.smbus_xfer takes one transfer record from a user program, runs
//   it through smb_ctlr_read or smb_ctlr_write and copies the record back
//   with the bytes read. Writing the node needs the super-user, as every
//   sysctl write does.
// - the loader variable debug.chassis_eeprom ("OFF:HEX[,OFF:HEX...]", the
//   offset in decimal and the bytes in hex) is written into the chassis
//   EEPROM once the SMBus host has attached and before product
//   identification reads it. The emulator's EEPROMs come back blank from
//   a machine reset, so a test cannot write the image on one boot for the
//   next.

#include "dev/smbus/smb_ctlr.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

int
hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Parses the whole text into image (and the mask of bytes it names);
// false on any fault, with nothing to be written.
bool
parse_chassis_eeprom(const char *s, uint8_t image[256], bool given[256])
{
	while (*s != '\0') {
		int off = 0, digits = 0;
		for (; *s >= '0' && *s <= '9'; s++, digits++) {
			off = off * 10 + (*s - '0');
			if (off > 255)
				return false;
		}
		if (digits == 0 || *s++ != ':')
			return false;
		int n = 0;
		while (*s != '\0' && *s != ',') {
			int hi = hex_digit(s[0]), lo = hi < 0 ? -1 : hex_digit(s[1]);
			if (lo < 0 || off + n > 255)
				return false;
			image[off + n] = uint8_t(hi << 4 | lo);
			given[off + n] = true;
			n++;
			s += 2;
		}
		if (n == 0)
			return false;
		if (*s == ',' && *++s == '\0')
			return false;
	}
	return true;
}

void
chassis_eeprom_standin(void *)
{
	char text[KENV_MVALLEN];
	if (getenv_string("debug.chassis_eeprom", text, sizeof(text)) == 0)
		return;
	uint8_t image[256] = {};
	bool given[256] = {};
	if (!parse_chassis_eeprom(text, image, given)) {
		printf("selftest: debug.chassis_eeprom \"%s\" is malformed, nothing written\n", text);
		return;
	}
	int bytes = 0, err = 0;
	for (int i = 0; i < 256 && err == 0; i++) {
		if (!given[i])
			continue;
		err = smb_ctlr_write(CHASSIS_EEPROM_ADDR, uint8_t(i), 0, 1, &image[i]);
		bytes += err == 0;
	}
	printf("selftest: chassis EEPROM %d bytes written, error %d\n", bytes, err);
}

// The record the user program and the node share.
struct smbus_user_xfer {
	uint8_t sux_addr;	// 7-bit slave address
	uint8_t sux_cmd;	// command byte: the EEPROM offset
	uint8_t sux_flags;	// SMB_F_* transfer flags
	uint8_t sux_write;	// 1 write, 0 read
	uint16_t sux_len;	// bytes, at most sizeof(sux_data)
	uint16_t sux_spare;
	uint8_t sux_data[256];
};
static_assert(sizeof(smbus_user_xfer) == 264);
static_assert(offsetof(smbus_user_xfer, sux_len) == 4);
static_assert(offsetof(smbus_user_xfer, sux_data) == 8);

int
sysctl_smbus_xfer(sysctl_oid *, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return EINVAL;
	if (req->newlen != sizeof(smbus_user_xfer))
		return EINVAL;
	smbus_user_xfer x;
	if (int e = SYSCTL_IN(req, &x, sizeof(x)))
		return e;
	if (x.sux_len == 0 || x.sux_len > sizeof(x.sux_data) || x.sux_addr > 0x7f ||
	    (x.sux_flags & ~(SMB_F_BYTE | SMB_F_SHORT | SMB_F_QUIET)) != 0)
		return EINVAL;
	int e = x.sux_write ? smb_ctlr_write(x.sux_addr, x.sux_cmd, x.sux_flags, x.sux_len, x.sux_data)
			    : smb_ctlr_read(x.sux_addr, x.sux_cmd, x.sux_flags, x.sux_len, x.sux_data);
	if (e != 0)
		return e;
	return SYSCTL_OUT(req, &x, sizeof(x));
}

} // namespace

// After the SMBus hosts attach (device configuration, third), before
// product identification (middle).
SYSINIT(chassis_eeprom_standin, SI_SUB_CONFIGURE, SI_ORDER_MIDDLE - 1, chassis_eeprom_standin,
    nullptr);

SYSCTL_PROC(_debug, OID_AUTO, smbus_xfer, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    sysctl_smbus_xfer, "S,smbus_user_xfer", "One SMBus transfer for a test program");

} // namespace kernel
