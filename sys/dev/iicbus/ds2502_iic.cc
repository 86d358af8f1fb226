// The DS2502 behind the I2C-to-1-wire bridge: reset, byte reads and
// writes, each after the bridge's 1-wire side is idle, and the one pass
// that reads the ROM id and the memory for the iic device's ID EEPROM
// commands.

#include "dev/iicbus/ds2502.h"
#include "dev/iicbus/iic_dev.h"
#include "dev/iicbus/pcf8584.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_serialid.h"

namespace kernel {

ds2502_report_fn *ds2502_error_vect;
ds2502_report_fn *ds2502_trace_vect;

#define DS2502_REPORT(fmt, ...)                                               \
	do {                                                                  \
		if (ds2502_error_vect != nullptr)                             \
			ds2502_error_vect(fmt, __func__ __VA_OPT__(, ) __VA_ARGS__); \
	} while (0)

namespace {

constexpr int BRIDGE_POLLS = 3;
constexpr int PRODUCT_VASKOR = 20, PRODUCT_EPHRIN = 21, PRODUCT_DELVANE = 33;

uint8_t rom_buf[DS2502_ROM_LEN];
uint8_t mem_buf[DS2502_MEM_LEN];
int init_done;

int
bridge_write(const uint8_t *bytes, uint32_t len)
{
	return -iicbus_write(DS2502_BRIDGE_GROUP, DS2502_BRIDGE_ADDR, len, bytes);
}

int
bridge_read(uint8_t *byte)
{
	return -iicbus_read(DS2502_BRIDGE_GROUP, DS2502_BRIDGE_ADDR, 1, byte);
}

int
bridge_pointer(uint8_t reg)
{
	const uint8_t cmd[2] = {DS2502_BR_POINTER, reg};
	return bridge_write(cmd, 2);
}

// The bridge's 1-wire side idle: 0; still busy: reported in func's name,
// -1; or the I2C error.
int
wait_idle(int unit, const char *fmt, const char *func)
{
	uint8_t status;
	int r = ds2502_busy(unit, &status);
	if (r > 0 && ds2502_error_vect != nullptr)
		ds2502_error_vect(fmt, func);
	return r > 0 ? -1 : r;
}

} // namespace

int
ds2502_busy(int, uint8_t *status)
{
	*status = 0;
	if (int error = bridge_pointer(DS2502_BR_STATUS))
		return error;
	for (int i = 0; i < BRIDGE_POLLS; i++) {
		if (int error = bridge_read(status))
			return error;
		if (!(*status & DS2502_BR_BUSY))
			return 0;
		(void)tsleep(&iic_busy, BUS_SLEEP_PRI, "iicreq", hz / 20);
	}
	return 1;
}

int
ds2502_reset(int unit)
{
	const uint8_t cmd = DS2502_BR_RESET;
	uint8_t status;
	if (int error = bridge_write(&cmd, 1))
		return error;
	int r = ds2502_busy(unit, &status);
	if (r < 0)
		return r;
	if (r > 0) {
		DS2502_REPORT("DS2502: %s : device busy after reset\n");
		return -1;
	}
	if (!(status & DS2502_BR_PRESENCE)) {
		DS2502_REPORT("DS2502: %s : presence pulse detection failed\n");
		return -1;
	}
	return 0;
}

int
ds2502_read_byte(int unit, uint8_t *byte)
{
	const uint8_t cmd = DS2502_BR_READ;
	if (int r = wait_idle(unit, "DS2502: %s : device busy\n", __func__))
		return r;
	if (int error = bridge_write(&cmd, 1))
		return error;
	if (int r = wait_idle(unit, "DS2502: %s : device busy after read command\n", __func__))
		return r;
	if (int error = bridge_pointer(DS2502_BR_DATA))
		return error;
	return bridge_read(byte);
}

int
ds2502_write_byte(int unit, uint8_t byte)
{
	const uint8_t cmd[2] = {DS2502_BR_WRITE, byte};
	if (int r = wait_idle(unit, "DS2502: %s : device busy\n", __func__))
		return r;
	return bridge_write(cmd, 2);
}

int
ds2502_read_contents(int unit, uint8_t *rom, uint8_t *mem)
{
	if (rom == nullptr || mem == nullptr) {
		DS2502_REPORT("DS2502: %s : Invalid arguments\n");
		return -1;
	}
	if (int r = ds2502_reset(unit))
		return r;
	if (int r = ds2502_write_byte(unit, DS2502_READ_ROM))
		return r;
	for (int i = 0; i < DS2502_ROM_LEN; i++)
		if (int r = ds2502_read_byte(unit, &rom[i]))
			return r;
	const uint8_t cmd[3] = {DS2502_READ_MEMORY, 0x00, 0x00};
	for (uint8_t b : cmd)
		if (int r = ds2502_write_byte(unit, b))
			return r;
	uint8_t got;
	if (int r = ds2502_read_byte(unit, &got))
		return r;
	uint8_t want = dallas_crc(cmd, 3);
	if (got != want) {
		DS2502_REPORT("DS2502: %s : CRC mismatch expected 0x%x, got 0x%x\n", want, got);
		return -1;
	}
	for (int i = 0; i < DS2502_MEM_LEN; i++)
		if (int r = ds2502_read_byte(unit, &mem[i]))
			return r;
	return ds2502_read_byte(unit, &got);	// the data's CRC, not checked
}

int
iic_ds2502_read_contents(thread *td)
{
	if (vlx_product_type != PRODUCT_VASKOR && vlx_product_type != PRODUCT_EPHRIN &&
	    vlx_product_type != PRODUCT_DELVANE)
		return 0;
	if (vlx_cap_p == nullptr || !vlx_cap_p->is_master || init_done)
		return 0;
	iic_sc *scp = iic_get_scp(td);
	if (scp == nullptr)
		return EINVAL;
	if (int error = iic_request_bus(scp))
		return error;
	// Read aside: a failed pass leaves the kept copy as it was.
	uint8_t rom[DS2502_ROM_LEN], mem[DS2502_MEM_LEN];
	int r = ds2502_read_contents(0, rom, mem);
	(void)iic_release_bus(scp);
	if (r < 0) {
		kern_log(LOG_ERR, "Unable to read ds2502 error - %d\n", -r);
		return -r;
	}
	memcpy(rom_buf, rom, sizeof rom_buf);
	memcpy(mem_buf, mem, sizeof mem_buf);
	init_done = 1;
	return 0;
}

int
iic_ds2502_read_vector(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	const uint8_t *from;
	size_t len;
	switch (cmd) {
	case IIC_IOC_ID_MEM:
		from = mem_buf;
		len = sizeof mem_buf;
		break;
	case IIC_IOC_ID_ROM:
		from = rom_buf;
		len = sizeof rom_buf;
		break;
	default:
		return ENODEV;
	}
	if (int error = iic_ds2502_read_contents(td))
		return error;
	void *where = reinterpret_cast<void *>(uintptr_t(*reinterpret_cast<uint32_t *>(data)));
	return copyout(from, user_ptr<void>::from_raw(where), len);
}

void
iic_ds2502_platform_init(void *)
{
	if (vlx_product_type == PRODUCT_VASKOR)
		iic_ds2502_vect = iic_ds2502_read_vector;
}

SYSINIT(iic_ds2502, SI_SUB_CONFIGURE, SI_ORDER_ANY, iic_ds2502_platform_init, nullptr);

} // namespace kernel
