// The polled 16550 console over a fake UART on the host's port bus.

#include <gtest/gtest.h>
#include <string>

#include "sys/cons.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/host_console.h"

using namespace kernel;

namespace {

struct FakeUart {
	bool present = true;
	unsigned char scratch = 0, lcr = 0, divisor_lo = 0xff;
	std::string sent, input;
} uart;

u_int
uart_in(u_int port, int)
{
	if (!uart.present || port < 0x3f8 || port > 0x3ff)
		return 0xff;
	switch (port - 0x3f8) {
	case 0:
		if (uart.lcr & 0x80)
			return uart.divisor_lo;
		if (!uart.input.empty()) {
			int c = uart.input.front();
			uart.input.erase(0, 1);
			return c;
		}
		return 0;
	case 3:
		return uart.lcr;
	case 5:
		return 0x60 | (uart.input.empty() ? 0 : 1);	// transmitter ready
	case 7:
		return uart.scratch;
	}
	return 0;
}

void
uart_out(u_int port, u_int data, int)
{
	if (!uart.present || port < 0x3f8 || port > 0x3ff)
		return;
	switch (port - 0x3f8) {
	case 0:
		if (uart.lcr & 0x80)
			uart.divisor_lo = data;
		else
			uart.sent.push_back(char(data));
		break;
	case 3:
		uart.lcr = data;
		break;
	case 7:
		uart.scratch = data;
		break;
	}
}

const host_port_handler handler = {uart_in, uart_out};

} // namespace

// Both the host console and the serial console are candidates; the
// multiple-console boot flag makes every candidate active, not only the best.
void
cninit_all()
{
	unsigned saved = boothowto;
	boothowto |= 0x20000000;
	cninit();
	boothowto = saved;
}

TEST(SioConsole, CarriesKernelOutputWhenTheUartExists)
{
	uart = FakeUart{};
	host_set_port_handler(&handler);
	cninit_all();
	kernel::printf("up\n");
	host_set_port_handler(nullptr);
	EXPECT_EQ(uart.sent, "up\r\n");
	EXPECT_EQ(uart.divisor_lo, 12);	// 9600 baud, the console speed
	EXPECT_EQ(uart.lcr, 0x03);	// 8 bits, divisor latch closed
}

TEST(SioConsole, ReadsInput)
{
	uart = FakeUart{};
	uart.input = "k";
	host_set_port_handler(&handler);
	cninit_all();
	host_console_input("");
	int c = cncheckc();
	host_set_port_handler(nullptr);
	EXPECT_EQ(c, 'k');
}

TEST(SioConsole, AbsentUartIsNotUsed)
{
	uart = FakeUart{};
	uart.present = false;
	host_set_port_handler(&handler);
	cninit();
	kernel::printf("nobody\n");
	host_set_port_handler(nullptr);
	EXPECT_TRUE(uart.sent.empty());
}
