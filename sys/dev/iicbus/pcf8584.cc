// PCF8584 transfers: address, bytes, stop, with every status wait bounded
// and a bus left busy cleared a few times before the transfer gives up.

#include "dev/iicbus/pcf8584.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

void (*iic_hw_init_vect)();
uint8_t (*iic_hw_read_vect)(int reg);
void (*iic_hw_write_vect)(int reg, uint8_t value);
void (*iic_hw_group_select_vect)(int group);
uint32_t iic_hw_delay_usec;

uint32_t iic_busy_timeouts, iic_busy_loops, iic_bytes_read, iic_bytes_written;
uint32_t iic_target_ack_timeouts, iic_target_timeouts, iic_xmit_failures;
uint32_t current_group;

namespace {

constexpr const char *WR = "PCF8584(WR):";
constexpr const char *RD = "PCF8584(RD):";

uint8_t
rd(int reg)
{
	return iic_hw_read_vect(reg);
}

void
wr(int reg, uint8_t v)
{
	iic_hw_write_vect(reg, v);
}

// One transfer's identity, for its log lines.
struct xfer {
	const char *who;
	uint8_t group, device;

	// Every error line is followed by the controller's state.
	void status(int pri) const
	{
		kern_log(pri, "%s (i2c_s1=0x%02x, group=%#x, device=%#x)\n", who, rd(PCF_S1),
		    group, device);
	}
	void fail(int pri, const char *fmt, int arg = 0) const
	{
		kern_log(pri, fmt, who, arg);
		status(pri);
	}
	// After the stop the bus should come free; if not, it is only noted.
	void wait_free_at_end() const
	{
		if (pcf8584_wait(PCF_STS_BB, true) != 0) {
			iic_busy_timeouts++;
			fail(LOG_ERR, "%s busy timeout at end\n");
		}
	}
};

// The start both transfers share: the segment, then a free bus.
int
acquire(const xfer &x, bool is_write)
{
	if (iic_hw_group_select_vect != nullptr) {
		iic_hw_group_select_vect(x.group);
		if (is_write) {
			current_group = x.group;
			DELAY(100);
		}
	}
	for (int clears = 0; pcf8584_wait(PCF_STS_BB, true) != 0; clears++) {
		if (clears == PCF_CLEARS) {
			iic_busy_timeouts++;
			x.fail(LOG_ERR, "%s busy timeout at start\n");
			return EBUSY;
		}
		x.fail(LOG_WARNING, "%s busy at start, attempting to clear\n");
		pcf8584_clr_busy();
	}
	return 0;
}

bool
hooks_missing()
{
	return iic_hw_read_vect == nullptr || iic_hw_write_vect == nullptr;
}

} // namespace

int
pcf8584_wait(uint8_t mask, bool want_set)
{
	if (iic_hw_read_vect == nullptr)
		return 0;
	for (int i = 0; i < PCF_POLLS; i++) {
		if (uint32_t(i) > iic_busy_loops)
			iic_busy_loops = uint32_t(i);
		uint8_t s1 = rd(PCF_S1);
		if (want_set ? (s1 & mask) != 0 : (s1 & mask) == 0)
			return 0;
		if (iic_hw_delay_usec != 0)
			DELAY(int(iic_hw_delay_usec));
	}
	return EBUSY;
}

void
pcf8584_clr_busy()
{
	iic_ctlr_init();
	DELAY(2);
	if (iic_hw_write_vect != nullptr) {
		wr(PCF_S1, PCF_CTL_FREE);
		DELAY(120);
		iic_ctlr_init();
		DELAY(2);
	}
}

void
iic_ctlr_init()
{
	if (iic_hw_init_vect != nullptr)
		iic_hw_init_vect();
}

int
iicbus_write(uint8_t group, uint8_t device, uint32_t len, const uint8_t *data)
{
	if (hooks_missing())
		return ENOENT;
	xfer x{WR, group, device};
	if (int error = acquire(x, true))
		return error;
	wr(PCF_S0, uint8_t(device << 1));
	wr(PCF_S1, PCF_CTL_START);
	for (uint32_t i = 0;; i++) {
		if (pcf8584_wait(PCF_STS_PIN, false) != 0) {
			x.fail(LOG_ERR, "%s transmit failure on byte %d\n", int(i));
			wr(PCF_S1, PCF_CTL_STOP);
			iic_xmit_failures++;
			return EIO;
		}
		if (pcf8584_wait(PCF_STS_LRB, false) != 0) {
			x.fail(LOG_ERR, "%s target ack failure on byte %d\n", int(i));
			wr(PCF_S1, PCF_CTL_STOP);
			iic_target_ack_timeouts++;
			return EIO;
		}
		if (i == len)
			break;
		wr(PCF_S0, data[i]);
	}
	wr(PCF_S1, PCF_CTL_STOP);
	x.wait_free_at_end();
	iic_bytes_written++;
	return 0;
}

int
iicbus_read(uint8_t group, uint8_t device, uint32_t len, uint8_t *buf)
{
	if (len == 0)
		return 0;
	if (hooks_missing())
		return ENOENT;
	xfer x{RD, group, device};
	if (int error = acquire(x, false))
		return error;
	wr(PCF_S0, uint8_t(device << 1 | 1));
	wr(PCF_S1, PCF_CTL_START);
	// The first read of S0 only starts reception (it returns the address
	// byte); the last byte is not acknowledged and is read after the stop.
	uint32_t i = 0;
	bool primed = false;
	auto take = [&](uint8_t v) {
		if (primed) {
			buf[i++] = v;
			iic_bytes_read++;
		}
		primed = true;
	};
	for (;;) {
		if (pcf8584_wait(PCF_STS_PIN, false) != 0) {
			x.fail(LOG_ERR, "%s target timeout\n");
			wr(PCF_S1, PCF_CTL_STOP);
			iic_target_timeouts++;
			return EIO;
		}
		if (pcf8584_wait(PCF_STS_LRB, false) != 0) {
			x.fail(LOG_ERR, "%s target ack timeout\n");
			wr(PCF_S1, PCF_CTL_STOP);
			(void)rd(PCF_S0);
			iic_target_ack_timeouts++;
			return EIO;
		}
		if (len > 1 && (!primed || i + 2 < len)) {
			take(rd(PCF_S0));
			continue;
		}
		break;
	}
	wr(PCF_S1, PCF_CTL_NACK);
	take(rd(PCF_S0));
	if (pcf8584_wait(PCF_STS_PIN, false) != 0) {
		x.fail(LOG_ERR, "%s ack failure on 2nd last byte\n");
		wr(PCF_S1, PCF_CTL_STOP);
		iic_target_ack_timeouts++;
		return EIO;
	}
	wr(PCF_S1, PCF_CTL_STOP);
	take(rd(PCF_S0));
	x.wait_free_at_end();
	return 0;
}

void
iic_get_stats(bus_stats *out)
{
	out->busy_timeouts = iic_busy_timeouts;
	out->busy_loops = iic_busy_loops;
	out->read_bytes = iic_bytes_read;
	out->write_bytes = iic_bytes_written;
	out->target_ack_timeouts = iic_target_ack_timeouts;
	out->target_timeouts = iic_target_timeouts;
	out->xmit_failures = iic_xmit_failures;
}

} // namespace kernel
