// AT24C32-type EEPROMs on the bit-bang lines: start, stop, bytes with
// their acknowledge, 4-byte page writes with the write cycle slept out,
// and sequential reads. Device 0 takes two address bytes, 1-7 one.

#include "dev/smbus/piix_smb.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_at24c32.h"
#include "vlx/vlx_re.h"

namespace kernel {

uint32_t tekiic_trace;
uint32_t at24c32_busy;

namespace {

constexpr int AT24C32_PAGE = 4;
constexpr int AT24C32_WRITE_TICKS = 5;
constexpr int AT24C32_SLEEP_PRI = 75;

#define TRACE(pri, ...)                                                                  \
	do {                                                                             \
		if (tekiic_trace)                                                        \
			kern_log(pri, __VA_ARGS__);                                      \
	} while (0)

const at24c32_io_prims *
io()
{
	return at24c32_io_primitives;
}

void
send_start()
{
	TRACE(LOG_DEBUG, "tekiic: In at24c32_send_start\n");
	io()->put_sda(1);
	io()->put_scl(1);
	io()->put_sda(0);
	io()->put_scl(0);
}

void
send_stop()
{
	TRACE(LOG_DEBUG, "tekiic: In at24c32_send_stop\n");
	io()->put_sda(0);
	io()->put_scl(1);
	io()->put_sda(1);
	io()->put_scl(0);
}

// 0 when the device acknowledged.
int
put_byte(uint8_t data)
{
	TRACE(LOG_DEBUG, "tekiic: In at24c32_put_byte data=0x%x\n", data);
	for (int bit = 7; bit >= 0; bit--) {
		io()->put_sda((data >> bit) & 1);
		io()->put_scl(1);
		io()->put_scl(0);
	}
	io()->put_sda(1);
	io()->put_scl(1);
	int ack = io()->get_sda();
	io()->put_scl(0);
	TRACE(LOG_DEBUG, "tekiic: at24c32_put_byte returned ack=%d\n", ack);
	return ack;
}

uint8_t
get_byte(bool with_ack)
{
	TRACE(LOG_DEBUG, "tekiic: In at23c32_get_byte with_ack=%d\n", int(with_ack));
	uint8_t data = 0;
	for (int bit = 0; bit < 8; bit++) {
		io()->put_sda(1);
		io()->put_scl(1);
		data = uint8_t(data << 1 | (io()->get_sda() ? 1 : 0));
		io()->put_scl(0);
	}
	io()->put_sda(with_ack ? 0 : 1);
	io()->put_scl(1);
	io()->put_scl(0);
	if (with_ack)
		io()->put_sda(1);
	TRACE(LOG_DEBUG, "tekiic: at24c32_get_byte returned data=0x%x\n", data);
	return data;
}

int
control(uint8_t device, bool read)
{
	send_start();
	return put_byte(uint8_t(0xa0 | (device & 7) << 1 | (read ? 1 : 0)));
}

int
addressing(uint8_t device, uint16_t address)
{
	int nak = control(device, false);
	if (device == 0)
		nak |= put_byte(uint8_t(address >> 8));
	nak |= put_byte(uint8_t(address));
	return nak;
}

int
page_write(uint8_t device, uint16_t address, const uint8_t *data, int count)
{
	TRACE(LOG_INFO, "tekiic: In at24c32_page_write: addr=0x%x, count=%d\n", address, count);
	if (count > AT24C32_PAGE)
		return EINVAL;
	int nak = addressing(device, address);
	for (int i = 0; i < count; i++)
		nak |= put_byte(data[i]);
	send_stop();
	return nak ? EIO : 0;
}

int
seqn_read(uint8_t device, uint16_t address, uint8_t *buf, int count)
{
	TRACE(LOG_INFO, "tekiic: In at23c32_seqn_read: addr=0x%x, count=%d\n", address, count);
	int nak = addressing(device, address);
	nak |= control(device, true);
	for (int i = 0; i < count; i++)
		buf[i] = get_byte(i + 1 < count);
	send_stop();
	return nak ? EIO : 0;
}

bool
shared_lines()
{
	return re_has_feature(RE_F_SMB_SHARED);
}

} // namespace

int
at24c32_write(uint8_t device, uint16_t address, int flags, long n, const uint8_t *buf)
{
	TRACE(LOG_INFO, "tekiic: In at24c32_write dev=%d offset=%d flag=%d nbytes=%ld\n", device,
	    address, flags, n);
	if (n <= 0)
		return 0;
	if (io() == nullptr)
		return EIO;
	for (long done = 0; done < n; done += AT24C32_PAGE) {
		int count = n - done < AT24C32_PAGE ? int(n - done) : AT24C32_PAGE;
		if (int error = page_write(device, uint16_t(address + done), buf + done, count))
			return error;
		if (shared_lines()) {
			at24c32_tristate();
			cfg_smb_interface(1);
		}
		(void)tsleep(&at24c32_busy, AT24C32_SLEEP_PRI, "at24c32_write", AT24C32_WRITE_TICKS);
		if (shared_lines())
			cfg_smb_interface(0);
	}
	return 0;
}

int
at24c32_read(uint8_t device, uint16_t address, int flags, long n, uint8_t *buf)
{
	TRACE(LOG_INFO, "tekiic: In at24c32_read dev=%d offset=%d flag=%d nbytes=%ld \n", device,
	    address, flags, n);
	if (n <= 0)
		return 0;
	if (io() == nullptr)
		return EIO;
	long done = 0;
	for (; n - done > AT24C32_PAGE; done += AT24C32_PAGE)
		if (int error = seqn_read(device, uint16_t(address + done), buf + done, AT24C32_PAGE))
			return error;
	return seqn_read(device, uint16_t(address + done), buf + done, int(n - done));
}

} // namespace kernel
