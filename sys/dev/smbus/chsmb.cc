// The chassis mastership device, the bus segment selectors, bus recovery
// and the qv55 slot expander, all over the controller interface.

#include "dev/smbus/chsmb.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"

namespace kernel {

// Drives small devices on the system-management bus through the smb_ctlr_read and smb_ctlr_write
// hooks: reg_read and reg_write carry the mastership registers, byte_read and byte_write the
// devices addressed without a register. An engine claims the chassis with chsmb_become_master,
// keeps it with chsmb_refresh_mastership and gives it up with chsmb_relinquish_master, while
// vlx_ore_present records whether the other engine is there. The two set_group functions cache the
// selector byte, so that asking again for the selected segment costs no bus traffic.
uint32_t iox_reg_initialized;
uint8_t iox_reg_value;
uint32_t tvr_smb_mux_initialized;
uint8_t tvr_smb_mux_value;

const uint32_t kw720_mux_settings[8] = {0x80, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};
const uint32_t fenlow_gossin_mux_settings[7] = {0x80, 0x10, 0x04, 0x01, 0x20, 0x08, 0x02};
const uint32_t doveth_elsket_mux_settings[7] = {0x20, 0x01, 0x02, 0x04, 0x08, 0x10, 0x40};

namespace {

// The assembly ids of the two board families whose multiplexers wire their
// seven channels in an order of their own.
constexpr uint16_t kw740[] = {447, 449};
constexpr uint16_t rk570[] = {496, 497};

bool
is_board(const uint16_t (&ids)[2], uint16_t id)
{
	return id == ids[0] || id == ids[1];
}

// One register of the mastership device: two bytes at the register, the
// first one meaningful.
int
reg_read(uint8_t reg, uint8_t *value)
{
	uint8_t buf[2] = {};
	// Read into a local pair, so that the caller's value changes only when the transfer succeeds.
	int error = smb_ctlr_read(CHSMB_MASTERSHIP_ADDR, reg, SMB_F_SHORT, 2, buf);
	if (error == 0)
		*value = buf[0];
	return error;
}

int
reg_write(uint8_t reg, uint8_t value)
{
	const uint8_t buf[2] = {value, 0};
	return smb_ctlr_write(CHSMB_MASTERSHIP_ADDR, reg, SMB_F_SHORT, 2, buf);
}

int
byte_read(uint8_t addr, uint8_t *value)
{
	return smb_ctlr_read(addr, 0, SMB_F_BYTE, 1, value);
}

int
byte_write(uint8_t addr, uint8_t value)
{
	return smb_ctlr_write(addr, 0, SMB_F_BYTE, 1, &value);
}

// The multiplexer byte of a group on this board. The seven-group tables
// have no eighth segment: group 7 there selects nothing (all channels
// off), so that no segment is reached by a group it does not belong to.
uint8_t
tavrel_mux_byte(int group)
{
	// Without a descriptor the id is 0 and the default table serves. Group 3 gives 0x04 there but
	// 0x01 on ids 447 and 449. The default table is indexed unchecked, so the caller must keep
	// group within 0 to 7.
	uint16_t id = this_re != nullptr ? this_re->assembly_id : 0;
	if (is_board(kw740, id))
		return group < 7 ? uint8_t(fenlow_gossin_mux_settings[group]) : 0;
	if (is_board(rk570, id))
		return group < 7 ? uint8_t(doveth_elsket_mux_settings[group]) : 0;
	return uint8_t(kw720_mux_settings[group]);
}

void
online_led_off_at_shutdown(void *, int)
{
	chsmb_online_led(0);
}

} // namespace

// Three answers: 1 present, 0 absent, -1 when the register could not be read, so a plain truth
// test would take a failed read for a present engine.
int
chsmb_is_nre_present()
{
	uint8_t v;
	if (reg_read(CHSMB_REG_PRESENCE, &v) != 0)
		return -1;
	return (v & CHSMB_NRE_PRESENT) != 0;
}

void
chsmb_relinquish_master()
{
	uint8_t v;
	if (reg_read(CHSMB_REG_MASTER_CONF, &v) != 0) {
		kern_log(LOG_WARNING, "failed to read mastership register\n");
		return;
	}
	// Only the request bit changes; the rest is written back as read. The same read yields the
	// slot: 0x15 is written back as 0x14 and, with bit 0x04 set, makes this slot 1. After a failed
	// read the slot id keeps its old value.
	v &= uint8_t(~CHSMB_CONF_REQUEST);
	vlx_re_slotid = (v & CHSMB_CONF_SLOT) != 0 ? 1 : 0;
	kern_log(LOG_DEBUG, "Setting slotID %d, master_regs 0x%x\n", int(vlx_re_slotid), v);
	if (reg_write(CHSMB_REG_MASTER_CONF, v) != 0)
		kern_log(LOG_WARNING, "failed to initialize mastership register\n");
}

int
chsmb_init_mastership()
{
	chsmb_relinquish_master();
	vlx_ore_present = chsmb_is_nre_present();
	return vlx_ore_present;
}

int
chsmb_become_master()
{
	// The alive count and the first alive mark go in before the request, so that the claim is
	// never made without them; a failure at any of the three writes ends the attempt.
	int error = reg_write(CHSMB_REG_MASTER_ALIVE_CNT, uint8_t(refresh_timeout));
	if (error != 0) {
		kern_log(LOG_WARNING, "Failed to write to master alive cnt register\n");
		return error;
	}
	if ((error = reg_write(CHSMB_REG_MASTER_ALIVE, 1)) != 0) {
		kern_log(LOG_WARNING, "Failed to write to master alive register\n");
		return error;
	}
	if ((error = reg_write(CHSMB_REG_MASTER_CONF, CHSMB_CONF_REQUEST)) != 0) {
		kern_log(LOG_WARNING, "Failed to write to master config register\n");
		return error;
	}
	uint8_t conf = 0;
	// Twenty sleeps of a twentieth of a second allow about one second for the grant. With hz below
	// 20 the division gives 0, which tsleep takes as no time limit, hence the minimum of one tick.
	// A wakeup or a time-out just reads the register again; any other result, such as a signal,
	// gives up.
	for (int round = 0; round < 20; round++) {
		uint8_t v;
		if (reg_read(CHSMB_REG_MASTER_CONF, &v) != 0)
			kern_log(LOG_WARNING, "Failed to read master config register\n");
		else
			conf = v;
		if (conf & CHSMB_CONF_MASTER)
			return 0;
		int slept = tsleep(&tnp_master_re, PZERO | PCATCH, "master", hz / 20 > 0 ? hz / 20 : 1);
		if (slept != 0 && slept != EWOULDBLOCK)
			break;
	}
	tnp_set_master_re(0);
	kern_log(LOG_WARNING, "mastership: timeout becoming master mstr_conf=%x\n", conf);
	// The request is withdrawn on failure, since one left standing could still be granted after
	// the caller has been told EBUSY.
	if (reg_write(CHSMB_REG_MASTER_CONF, uint8_t(conf & ~CHSMB_CONF_REQUEST)) != 0)
		kern_log(LOG_WARNING, "Cannot write to master conf register\n");
	return EBUSY;
}

int
chsmb_refresh_mastership()
{
	static int num_fails;
	uint8_t v;
	int error = reg_read(CHSMB_REG_MASTER_CONF, &v);
	if (error != 0) {
		kern_log(LOG_WARNING, "failed to read mastership register\n");
	} else if (!(v & CHSMB_CONF_MASTER)) {
		kern_log(LOG_NOTICE, "Mastership lost 0x%x", v);
		chsmb_relinquish_master();
		vlx_ore_present = chsmb_is_nre_present();
		// Finding the mastership lost also returns 0: the result reports only whether the
		// registers could be accessed, not who is master.
		return 0;
	} else if ((error = reg_write(CHSMB_REG_MASTER_ALIVE, 1)) == 0) {
		vlx_ore_present = chsmb_is_nre_present();
		return 0;
	}
	if (++num_fails > 4) {
		kern_log(LOG_WARNING, "Failed too many times to access the mastership registers\n");
		num_fails = 0;
	}
	return error;
}

void
chsmb_update_master_alive_interval(int seconds)
{
	// Clamped before narrowing: 300 becomes 255, where a bare cast would give 44, and negative
	// values become 0.
	uint8_t n = uint8_t(seconds > 255 ? 255 : seconds < 0 ? 0 : seconds);
	if (reg_write(CHSMB_REG_MASTER_ALIVE_CNT, n) != 0)
		kern_log(LOG_WARNING, "Failed to write to master alive cnt register\n");
}

void
chsmb_online_led(int on)
{
	if (reg_write(CHSMB_REG_ONLINE_LED, on ? CHSMB_LED_ON : 0) != 0)
		kern_log(LOG_WARNING, "failed to set online LED to %s\n", on ? "ON" : "OFF");
}

void
chsmb_init()
{
	if (this_re != nullptr) {
		smb_hw_group_select_vector = this_re->set_group;
		smb_hw_error_recovery_vector = this_re->smb_error_recovery;
	}
	chsmb_online_led(1);
	(void)EVENTHANDLER_REGISTER(shutdown_final, online_led_off_at_shutdown,
	    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
}

void
tavrel_smb_init()
{
	if (this_re != nullptr)
		smb_hw_group_select_vector = this_re->set_group;
}

int
chsmb_set_group(int group)
{
	if (group < 0 || group > 15)
		return EINVAL;
	int error;
	if (!iox_reg_initialized) {
		if ((error = byte_read(CHSMB_IOX_ADDR, &iox_reg_value)) != 0) {
			kern_log(LOG_ERR, "IOX read failed\n");
			return error;
		}
		iox_reg_initialized = 1;
	}
	if ((iox_reg_value & 0x0f) == group)
		return 0;
	// The group is the low four bits and the upper four must survive, which is why the first call
	// reads the device: a cached 0xa3 with group 5 is written as 0xa5.
	iox_reg_value = uint8_t((iox_reg_value & 0xf0) | group);
	if ((error = byte_write(CHSMB_IOX_ADDR, iox_reg_value)) != 0) {
		kern_log(LOG_ERR, "IOX set group failed 0x%x", group);
		return error;
	}
	// The cache takes what the device reports, not what was written, over up to four reads until
	// the group shows.
	for (int i = 0; i < 4; i++) {
		if ((error = byte_read(CHSMB_IOX_ADDR, &iox_reg_value)) != 0) {
			kern_log(LOG_ERR, "IOX set group failed 0x%x", group);
			return error;
		}
		if ((iox_reg_value & 0x0f) == group)
			return 0;
		kern_log(LOG_ERR, "SET_GRP failed group %x, value %x\n", group, iox_reg_value);
	}
	kern_log(LOG_ERR, "SET_GRP failed group %x, value %x\n", group, iox_reg_value);
	return 0;
}

int
tavrel_set_group(int group)
{
	if (group < 0 || group > 7)
		return EINVAL;
	int error;
	if (!tvr_smb_mux_initialized) {
		if ((error = byte_read(TAVREL_MUX_ADDR, &tvr_smb_mux_value)) != 0) {
			kern_log(LOG_ERR, "SMB MUX read failed\n");
			return error;
		}
		tvr_smb_mux_initialized = 1;
	}
	// Unlike the expander, the multiplexer byte is replaced whole and not read back.
	uint8_t b = tavrel_mux_byte(group);
	if (b == tvr_smb_mux_value)
		return 0;
	tvr_smb_mux_value = b;
	if ((error = byte_write(TAVREL_MUX_ADDR, b)) != 0)
		kern_log(LOG_ERR, "SMB MUX set group failed 0x%x", group);
	return error;
}

int
chsmb_error_recovery(const smb_handle *h, uint8_t cmd, int len, uint8_t *buf, int is_read)
{
	uint8_t v;
	int error = reg_read(CHSMB_REG_BUS_WDOG, &v);
	if (error != 0) {
		kern_log(LOG_ALERT,
		    "SMB bus in an unstable condition. Some device failed on the SMB bus");
		return error;
	}
	bool quiet = (h->flags & SMB_F_QUIET) != 0;
	// With the clear bit already set the bus is not hung, so the failure is put down to the
	// addressed device and the transfer is not repeated. Otherwise writing the bit clears the hang
	// and the failed transfer is run once more with its own command, flags and buffer.
	if (v & CHSMB_BUS_CLEAR) {
		if (!quiet)
			kern_log(LOG_DEBUG, "SMB device not present?\n");
		return EIO;
	}
	if (!quiet)
		kern_log(LOG_CRIT, "SMB bus hang was detected. Some device on the SMB bus failed\n");
	if ((error = reg_write(CHSMB_REG_BUS_WDOG, uint8_t(v | CHSMB_BUS_CLEAR))) != 0) {
		kern_log(LOG_CRIT, "Write to CPLD watch-dog failed");
		return error;
	}
	return is_read ? smb_ctlr_read(h->addr, cmd, h->flags, len, buf)
		       : smb_ctlr_write(h->addr, cmd, h->flags, len, buf);
}

int
smb_qv55_get_re_id()
{
	uint8_t v;
	if (byte_read(QV55_SLOTID_ADDR, &v) != 0) {
		vlx_ore_present = -1;
		return -1;
	}
	// Presence is active low in bit 2 and the slot is bit 1: 0x02 means slot 1 with the other
	// engine present, 0x06 slot 1 without it.
	vlx_ore_present = (v & 0x04) == 0 ? 1 : 0;
	return (v >> 1) & 1;
}

int
smb_qv55_set_default()
{
	int error = byte_write(QV55_CONTROL_ADDR, 0xff);
	if (error != 0)
		printf("Cannot write to SMB, addr 0x%x cmd 0x%x\n", QV55_CONTROL_ADDR, 0xff);
	return error;
}

int
smb_qv55_set_online_default()
{
	uint8_t v;
	int error = byte_read(QV55_CONTROL_ADDR, &v);
	if (error != 0) {
		printf("Cannot read from SMB, addr 0x%x\n", QV55_CONTROL_ADDR);
		return error;
	}
	// Clears bits 5 and 6 and keeps the others: 0xff, as smb_qv55_set_default leaves it, becomes
	// 0x9f.
	v &= 0x9f;
	if ((error = byte_write(QV55_CONTROL_ADDR, v)) != 0)
		printf("Cannot write to SMB, addr 0x%x cmd 0x%x\n", QV55_CONTROL_ADDR, v);
	return error;
}

} // namespace kernel
