// The CPLD mailbox over the secondary ATA channel's task-file ports. A
// transfer is two phases (address, then data), each loaded into the ports,
// started by a command byte and judged by the status byte. The ATA control
// device holds the channel's lock around a transfer.

#include "dev/gpio/gpio_cpld.h"
#include "dev/ata/ata_all.h"
#include "dev/gpio/gpio.h"
#include "dev/gpio/gpio_board.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"

namespace kernel {

namespace {

enum : u_int {
	CPLD_B2 = 0x170,	// byte 2 of an address or a datum
	CPLD_B3 = 0x171,
	CPLD_B0 = 0x172,
	CPLD_B1 = 0x173,
	CPLD_PHASE0 = 0x174,
	CPLD_PHASE1 = 0x175,
	CPLD_DRIVE = 0x176,
	CPLD_CMD = 0x177,	// read: status
};

enum : uint8_t {
	ST_DONE = 0x02,
	ST_ACCEPTED = 0x20,
	ST_READ_VALID = 0x40,
	ST_WRITE_VALID = 0x80,
};

constexpr uint8_t DRIVE_CPLD = 0x1f, DRIVE_SELECT = 0x10;
constexpr uint8_t CMD_WRITE = 0x0c, CMD_READ = 0x14;
constexpr int SETTLE_US = 40, POLL_US = 5, POLLS = 20;

constexpr gpio_pin cpld_select = {GPIO_CHIP_SIO, 12, {}};

struct phase {
	uint8_t code0, code1, command, success;
};
constexpr phase ADDR_FOR_WRITE = {0x00, 0x01, CMD_WRITE, ST_WRITE_VALID};
constexpr phase DATA_FOR_WRITE = {0x02, 0x03, CMD_WRITE, ST_WRITE_VALID};
constexpr phase ADDR_FOR_READ = {0x04, 0x05, CMD_WRITE, ST_WRITE_VALID};
constexpr phase DATA_FOR_READ = {0x06, 0x07, CMD_READ, ST_READ_VALID};

int
run_phase(const phase &p, const uint32_t *value)
{
	if (value != nullptr) {
		outb(CPLD_B2, uint8_t(*value >> 16));
		outb(CPLD_B3, uint8_t(*value >> 24));
		outb(CPLD_B0, uint8_t(*value));
		outb(CPLD_B1, uint8_t(*value >> 8));
	}
	outb(CPLD_PHASE0, p.code0);
	outb(CPLD_PHASE1, p.code1);
	outb(CPLD_DRIVE, DRIVE_CPLD);
	outb(CPLD_CMD, p.command);
	DELAY(SETTLE_US);
	uint8_t st = inb(CPLD_CMD);
	for (int i = 0; !(st & ST_DONE) && i < POLLS; i++) {
		DELAY(POLL_US);
		st = inb(CPLD_CMD);
	}
	if (!(st & ST_DONE))
		return EIO;
	st = inb(CPLD_CMD);
	if (!(st & ST_ACCEPTED)) {
		outb(CPLD_CMD, 0x01);
		outb(CPLD_CMD, 0xfe);
		return EAGAIN;
	}
	return (st & p.success) ? 0 : EAGAIN;
}

// A refused phase is repeated once; anything but success then is EIO.
template <typename F>
int
with_retry(F f)
{
	int error = f();
	if (error == EAGAIN)
		error = f();
	return error == 0 ? 0 : EIO;
}

cpld_request *
as_request(void *request)
{
	return static_cast<cpld_request *>(request);
}

} // namespace

void
rk570_access_cpld(int flag)
{
	(void)gpio_set_level(cpld_select, flag == 0 ? 1 : 0);
}

void
rk570_select_ide_device(int on)
{
	if (on == 1)
		outb(CPLD_DRIVE, DRIVE_SELECT);
	else
		outb(CPLD_DRIVE, uint8_t(inb(CPLD_DRIVE) & ~DRIVE_SELECT));
}

int
rk570_pelkor_write_address_for_read32(uint32_t address)
{
	return run_phase(ADDR_FOR_READ, &address);
}

int
rk570_pelkor_read_data_for_read32()
{
	return run_phase(DATA_FOR_READ, nullptr);
}

int
rk570_pelkor_write_address_for_write32(uint32_t address)
{
	return run_phase(ADDR_FOR_WRITE, &address);
}

int
rk570_pelkor_write_data_for_write32(uint32_t data)
{
	return run_phase(DATA_FOR_WRITE, &data);
}

int
rk570_pelkor_cpld_read32(void *request)
{
	cpld_request *r = as_request(request);
	if (r == nullptr)
		return EFAULT;
	rk570_access_cpld(1);
	rk570_select_ide_device(1);
	int error = with_retry([&] { return rk570_pelkor_write_address_for_read32(r->address); });
	if (error == 0)
		error = with_retry([] { return rk570_pelkor_read_data_for_read32(); });
	if (error == 0) {
		uint32_t b0 = inb(CPLD_B0), b1 = inb(CPLD_B1), b2 = inb(CPLD_B2), b3 = inb(CPLD_B3);
		r->data = b3 << 24 | b2 << 16 | b1 << 8 | b0;
	}
	rk570_select_ide_device(0);
	rk570_access_cpld(0);
	return error;
}

int
rk570_pelkor_cpld_write32(void *request)
{
	cpld_request *r = as_request(request);
	if (r == nullptr)
		return EFAULT;
	rk570_access_cpld(1);
	rk570_select_ide_device(1);
	int error = with_retry([&] { return rk570_pelkor_write_address_for_write32(r->address); });
	if (error == 0)
		error = with_retry([&] { return rk570_pelkor_write_data_for_write32(r->data); });
	rk570_select_ide_device(0);
	rk570_access_cpld(0);
	return error;
}

int
re_rk570_gpio_init()
{
	int error = gpio_velorin_rk570_init();
	pelkor_cpld_read32 = rk570_pelkor_cpld_read32;
	pelkor_cpld_write32 = rk570_pelkor_cpld_write32;
	return error;
}

} // namespace kernel
