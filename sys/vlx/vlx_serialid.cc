// The serial identifiers: the RE's, read once at start-up by the board
// (RE-Lumet through a 1-wire device), and the chassis', which only the
// chassis daemon sets.

#include "vlx/vlx_serialid.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

char re_serialid_str[30];
char chassis_serialid[20];

namespace {

constexpr u_int DALLAS_PORT = 0x193;
constexpr uint8_t DALLAS_LINE = 0x08;
uint8_t tek_id_regsav;

void
us_delay(int n)
{
	DELAY(n > 5 ? n - 6 : 0);
}

void
dallas_set_val(int v)
{
	outb(DALLAS_PORT, uint8_t(v ? (tek_id_regsav | DALLAS_LINE) : (tek_id_regsav & ~DALLAS_LINE)));
}

int
dallas_read_val()
{
	return (inb(DALLAS_PORT) & DALLAS_LINE) != 0;
}

// Polls every 10 microseconds for at most limit microseconds.
bool
wait_dallas_val(int v, int limit)
{
	for (int t = 0; t <= limit; t += 10) {
		if (dallas_read_val() == v)
			return true;
		us_delay(10);
	}
	return false;
}

void
dallas_write_zero()
{
	dallas_set_val(0);
	us_delay(105);
	dallas_set_val(1);
}

void
dallas_write_one()
{
	dallas_set_val(0);
	us_delay(5);
	dallas_set_val(1);
	us_delay(105);
}

int
dallas_read_bit()
{
	dallas_set_val(0);
	us_delay(5);
	dallas_set_val(1);
	us_delay(10);
	int b = dallas_read_val();
	us_delay(105);
	return b;
}

} // namespace

uint8_t
dallas_crc(const uint8_t *bytes, int n)
{
	uint8_t crc = 0;
	for (int i = 0; i < n; i++) {
		uint8_t b = bytes[i];
		for (int k = 0; k < 8; k++) {
			bool mix = ((b ^ crc) & 1) != 0;
			crc >>= 1;
			if (mix)
				crc ^= 0x8c;
			b >>= 1;
		}
	}
	return crc;
}

uint8_t
dallas_get_serialid(char *text)
{
	tek_id_regsav = inb(DALLAS_PORT);
	dallas_set_val(0);
	us_delay(480);
	dallas_set_val(1);
	(void)wait_dallas_val(1, 5);
	(void)wait_dallas_val(0, 60);
	us_delay(240);
	// Read ROM (0x0f), least significant bit first.
	for (int i = 0; i < 8; i++) {
		if ((0x0f >> i) & 1)
			dallas_write_one();
		else
			dallas_write_zero();
	}
	us_delay(105);
	uint8_t rom[8];
	for (auto &byte : rom) {
		byte = 0;
		for (int i = 0; i < 8; i++)
			byte = uint8_t(byte | (dallas_read_bit() << i));
	}
	snprintf(text, 17, "%02x%02x%02x%02x%02x%02x%02x%02x", rom[7], rom[6], rom[5], rom[4],
	    rom[3], rom[2], rom[1], rom[0]);
	return dallas_crc(rom, 8);
}

void
re_lumet_init_re_serialid()
{
	for (int attempt = 0; attempt < 10; attempt++)
		if (dallas_get_serialid(re_serialid_str) == 0)
			return;
	kern_log(LOG_ALERT, "Routing Engine Slot %d FAILED CRC on Serial ID = %s\n", int(vlx_re_slotid),
	    re_serialid_str);
	strlcpy(re_serialid_str, "CRC Failed", sizeof(re_serialid_str));
}

void
init_re_serialid(void *)
{
	if (this_re != nullptr)
		this_re->init_re_serialid();
}
SYSINIT(re_serialid, SI_SUB_CONFIGURE, SI_ORDER_ANY, init_re_serialid, nullptr);

// The RE-Lumet board's own reader of the text: served whether or not the
// text is empty. No node uses it; hw.re.serialid serves only a text that
// was read.
int
re_lumet_sctl_hw_re_serialid(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	return sysctl_handle_string(oidp, re_serialid_str, sizeof(re_serialid_str), req);
}

namespace {

int
sctl_hw_re_serialid(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	if (re_serialid_str[0] == '\0')
		return 0;
	return re_lumet_sctl_hw_re_serialid(oidp, arg1, arg2, req);
}

bool
chassis_serialid_served()
{
	int t = vlx_product_type;
	return (t >= 16 && t <= 18) || t == 20 || (t >= 22 && t <= 32);
}

// Anyone reads the value. Only the chassis daemon, running privileged,
// sets it: both are checked before anything is written, so a refused
// write changes nothing.
int
sctl_hw_chassis_serialid(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (!chassis_serialid_served())
		return 0;
	if (req->newptr != nullptr && req->td != nullptr &&
	    (suser(req->td) != 0 || strncmp(req->td->td_proc->p_comm, "shelfd", 6) != 0))
		return EPERM;
	return sysctl_handle_string(oidp, chassis_serialid, sizeof(chassis_serialid), req);
}

} // namespace

SYSCTL_DECL(_hw_re);
SYSCTL_PROC(_hw_re, OID_AUTO, serialid, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sctl_hw_re_serialid, "A", "");
SYSCTL_NODE(_hw, OID_AUTO, chassis, CTLFLAG_RD, nullptr, "Chassis");
SYSCTL_PROC(_hw_chassis, OID_AUTO, serialid, CTLTYPE_STRING | CTLFLAG_RW | CTLFLAG_ANYBODY, nullptr, 0,
    sctl_hw_chassis_serialid, "A", "");

} // namespace kernel
