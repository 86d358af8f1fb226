// The hardware watchdog timers of the PC platform and the older boards.
// Each variant programs its timer and then runs the soft countdown with
// the same period, so the two watchdogs always agree.

#include "vlx/vlx_watchdog.h"
#include "machine/cpufunc.h"
#include "sys/clock.h"

namespace kernel {

const dog_delay cpvdelay[] = {{5, 4}, {18, 5}, {73, 6}, {291, 7}, {0, 0}};
const dog_delay tekdelay[] = {{4, 79}, {16, 95}, {66, 111}, {266, 127}, {0, 0}};
const dog_delay forcedelay[] = {{4, 8}, {16, 10}, {64, 12}, {257, 14}, {0, 0}};
const dog_delay kon_wdog_duration[] = {{1, 48}, {4, 64}, {16, 80}, {65, 96}, {262, 112}, {0, 0}};

namespace {

// The PC's second 8254 and its enable register.
constexpr u_int I8254_ENABLE = 0x243;
constexpr u_int I8254_CNT1 = 0x245;
constexpr u_int I8254_CNT2 = 0x246;
constexpr u_int I8254_CTRL = 0x247;
constexpr uint8_t I8254_RUN = 0x30;

// RE-Kasso board registers.
constexpr u_int KASSO_INDEX = 0x5d;
constexpr u_int KASSO_DATA = 0x5f;
constexpr u_int KASSO_PAT = 0x5b;
constexpr uint8_t KASSO_WDOG_REG = 3;

// The Teknor-style timer (RE-Lumet, RE-Fimbel and the Kontron boards).
constexpr u_int TEK_CTRL = 0x192;
constexpr u_int TEK_STROBE = 0x196;
constexpr u_int TEK_STATUS = 0x197;
constexpr uint8_t TEK_CTRL_ENABLE = 0x04;
constexpr uint8_t TEK_STATUS_ARM = 0x02;
constexpr uint8_t TEK_STATUS_TIMEOUT = 0x01;
constexpr u_int SYSCTL_PORT_B = 0x61;

// The Force timer registers.
constexpr u_int FORCE_INDEX = 0x100;
constexpr u_int FORCE_DATA = 0x101;

int
period_of(int n)
{
	return n == -1 || n == -2 ? lastdogtime : n;
}

// Whether a request only needs a pat: the countdown runs with that period.
bool
only_pat(int n)
{
	return wdog_countdown != 0 && n == lastdogtime;
}

// The new period, or the one in use when n cannot be counted.
int
new_period(int n)
{
	return dog_period_ok(n) ? n : lastdogtime;
}

void
kasso_reg(uint8_t reg, uint8_t value)
{
	outb(KASSO_INDEX, reg);
	outb(KASSO_DATA, value);
}

void
force_reg(uint8_t reg, uint8_t value)
{
	outb(FORCE_INDEX, reg);
	outb(FORCE_DATA, value);
}

uint8_t
force_reg_read(uint8_t reg)
{
	outb(FORCE_INDEX, reg);
	return inb(FORCE_DATA);
}

void
port_bits(u_int port, uint8_t set, uint8_t clear)
{
	outb(port, uint8_t((inb(port) & ~clear) | set));
}

uint8_t tek_strobe;
bool varne_panic_seen;

} // namespace

void
vlx_dog_reset_state()
{
	tek_strobe = 0;
	varne_panic_seen = false;
}

void
ulvar_dog_drvinit()
{
	// Counter 1 as a rate generator at about 19.1 Hz, then read back its
	// status: a timer that is there reports the mode just programmed.
	outb(I8254_CTRL, 0x74);
	outb(I8254_CNT1, 0x01);
	outb(I8254_CNT1, 0xf4);
	outb(I8254_CTRL, 0xe4);
	uint8_t status = inb(I8254_CNT1);
	dogreset = (status & 0x3f) == 0x34 ? i8254_dogreset : soft_dogreset;
}

void
i8254_dogreset(int n)
{
	outb(I8254_ENABLE, 0);
	if (n == 0) {
		soft_dogreset(0);
		return;
	}
	n = new_period(period_of(n));
	// The count is in 1/20 seconds; a period the counter cannot hold
	// takes the longest it can, never a wrapped short one.
	uint32_t count = 20u * uint32_t(n) + 200u;
	if (count > 0xffff)
		count = 0xffff;
	outb(I8254_CTRL, 0xb4);
	outb(I8254_CNT2, uint8_t(count));
	outb(I8254_CNT2, uint8_t(count >> 8));
	outb(I8254_ENABLE, I8254_RUN);
	soft_dogreset(n);
}

void
re_kasso_dog_drvinit()
{
	dogreset = re_kasso_dogreset;
}

void
re_kasso_dogreset(int n)
{
	if (n == 0) {
		kasso_reg(KASSO_WDOG_REG, 0);
		soft_dogreset(0);
		return;
	}
	n = new_period(period_of(n));
	if (!only_pat(n))
		kasso_reg(KASSO_WDOG_REG, uint8_t(dog_delay_code(cpvdelay, n) | 0x18));
	outb(KASSO_PAT, 0);
	soft_dogreset(n);
}

void
re_lumet_dog_drvinit()
{
	outb(TEK_CTRL, 0);
	outb(TEK_CTRL, 1);
	dogreset = re_lumet_dogreset;
}

void
re_lumet_dogreset(int n)
{
	if (n == 0) {
		port_bits(TEK_CTRL, 0, TEK_CTRL_ENABLE);
		outb(TEK_STROBE, 0x7f);
		port_bits(TEK_STATUS, 0, TEK_STATUS_ARM);
		port_bits(TEK_CTRL, TEK_CTRL_ENABLE, 0);
		soft_dogreset(0);
		return;
	}
	n = new_period(period_of(n));
	if (!only_pat(n)) {
		tek_strobe = uint8_t(dog_delay_code(tekdelay, n) | 0x80);
		port_bits(TEK_CTRL, 0, TEK_CTRL_ENABLE);
		port_bits(TEK_STATUS, TEK_STATUS_ARM, 0);
	}
	outb(TEK_STROBE, tek_strobe);
	soft_dogreset(n);
}

int
re_lumet_panic_on_wdog_timeout(int *fired)
{
	bool quiet = (inb(TEK_STATUS) & TEK_STATUS_TIMEOUT) != 0 && (inb(SYSCTL_PORT_B) & 0x80) != 0;
	if (!quiet)
		*fired = 1;
	return 0;
}

int
re_fimbel_panic_on_wdog_timeout(int *)
{
	(void)inb(TEK_STATUS);
	return 0;
}

void
re_varne_dog_drvinit()
{
	force_reg(4, 0xff);
	dogreset = re_varne_dogreset;
}

void
re_varne_dogreset(int n)
{
	if (n == 0) {
		force_reg(6, 0xcf);
		force_reg(5, 0xff);
		soft_dogreset(0);
		return;
	}
	if (n == -2 && !varne_panic_seen) {
		// The panic path reprograms the timer fully once, whatever
		// state the timer was left in.
		varne_panic_seen = true;
		n = lastdogtime;
		lastdogtime = 0;
	}
	n = new_period(period_of(n));
	if (only_pat(n)) {
		force_reg(5, 0xff);
		soft_dogreset(n);
		return;
	}
	force_reg(6, 0xcf);
	force_reg(5, 0xff);
	force_reg(4, 0xff);
	force_reg(6, uint8_t(dog_delay_code(forcedelay, n) | 0x30));
	force_reg(5, 0xff);
	soft_dogreset(n);
}

int
re_varne_panic_on_wdog_timeout(int *fired)
{
	if ((force_reg_read(4) & 0x02) != 0)
		*fired = 1;
	return 0;
}

void
re_morvel_dog_drvinit()
{
	dogreset = re_morvel_dogreset;
}

void
re_morvel_dogreset(int n)
{
	uint8_t code = 0;
	if (n != 0) {
		n = new_period(period_of(n));
		code = uint8_t(dog_delay_code(kon_wdog_duration, n) | 0x80);
	}
	port_bits(TEK_CTRL, 0, TEK_CTRL_ENABLE);
	outb(TEK_STROBE, code);
	port_bits(TEK_CTRL, TEK_CTRL_ENABLE, 0);
	soft_dogreset(n);
}

int
re_morvel_panic_on_wdog_timeout(int *fired)
{
	if ((inb(TEK_STATUS) & TEK_STATUS_TIMEOUT) != 0)
		*fired = 1;
	return 0;
}

} // namespace kernel
