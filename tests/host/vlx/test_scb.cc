// The SCB reset pulse of the router call, against a model of the boards'
// ports: the RE-Kasso's indexed board registers (0x55/0x56), the Force
// registers of the RE-Varne and RE-Dossa (0x100/0x101) and the RE-Lumet's
// port 0x4036. Only the Sevrin chassis pulses the line.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_fpga_int.h"

namespace kernel {
extern long host_delay_total_us;
}

using namespace kernel;

namespace {

struct BoardPorts {
	uint8_t index55 = 0, index100 = 0;
	uint8_t kasso_regs[256] = {};
	uint8_t force_regs[16] = {};
	uint8_t port4036 = 0;
	std::vector<std::pair<u_int, uint8_t>> writes;
};
BoardPorts ports;

u_int
port_in(u_int port, int)
{
	switch (port) {
	case 0x56:
		return ports.kasso_regs[ports.index55];
	case 0x101:
		return ports.force_regs[ports.index100 & 15];
	case 0x4036:
		return ports.port4036;
	default:
		return 0xff;
	}
}

void
port_out(u_int port, u_int data, int)
{
	ports.writes.emplace_back(port, uint8_t(data));
	switch (port) {
	case 0x55:
		ports.index55 = uint8_t(data);
		break;
	case 0x56:
		ports.kasso_regs[ports.index55] = uint8_t(data);
		break;
	case 0x100:
		ports.index100 = uint8_t(data);
		break;
	case 0x101:
		ports.force_regs[ports.index100 & 15] = uint8_t(data);
		break;
	case 0x4036:
		ports.port4036 = uint8_t(data);
		break;
	}
}

const host_port_handler board_ports = {port_in, port_out};

using writes = std::vector<std::pair<u_int, uint8_t>>;

} // namespace

TEST(ScbRestart, EachBoardPulsesItsLineAndRestoresIt)
{
	host_kernel_init();
	host_set_port_handler(&board_ports);
	const struct {
		const char *what;
		const re_data *board;
		int product;
		writes want;
		long delay_us;
	} rows[] = {
		{"RE-Kasso", &re_kasso_data, 5, {{0x55, 0x40}, {0x56, 0xc1}, {0x55, 0x40}, {0x56, 0x81}},
		    100},
		{"RE-Lumet", &re_lumet_data, 5, {{0x4036, 0x9b}, {0x4036, 0xdb}}, 100},
		{"RE-Varne", &re_varne_data, 5, {{0x100, 7}, {0x101, 0xd3}, {0x100, 7}, {0x101, 0xf3}},
		    200},
		{"RE-Dossa", &re_dossa_data, 5, {{0x100, 7}, {0x101, 0xd3}, {0x100, 7}, {0x101, 0xf3}},
		    200},
		// No line on the Ulvar; no pulse outside the Sevrin chassis.
		{"Ulvar", &ulvar_data, 5, {}, 0},
		{"RE-Kasso in another chassis", &re_kasso_data, 4, {}, 0},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		ports = BoardPorts{};
		ports.kasso_regs[0x40] = 0x81;
		ports.force_regs[7] = 0xf3;
		ports.port4036 = 0xdb;
		this_re = r.board;
		vlx_product_type = r.product;
		long before = host_delay_total_us;
		EXPECT_EQ(scb_restart(), 0);
		EXPECT_EQ(ports.writes, r.want);
		EXPECT_EQ(host_delay_total_us - before, r.delay_us);
	}
	this_re = nullptr;
	vlx_product_type = 1;
	host_set_port_handler(nullptr);
}

// The Force boards' FPGA interrupt switches: RE-Varne's mask bit, RE-Dossa's
// two bits per slot; a slot beyond the register changes nothing.
TEST(FpgaInt15, ForceRegisterBits)
{
	host_kernel_init();
	host_set_port_handler(&board_ports);
	const struct {
		void (*fn)(int *, int);
		int slot, on;
		uint8_t reg, before, after;
	} rows[] = {
		{re_varne_enable_fpga_int15, 0, 1, 0x02, 0xff, 0x7f},
		{re_varne_enable_fpga_int15, 0, 0, 0x02, 0x01, 0x81},
		{re_dossa_enable_fpga_int15, 0, 1, 0x0d, 0x01, 0x07},
		{re_dossa_enable_fpga_int15, 1, 1, 0x0d, 0x00, 0x30},
		{re_dossa_enable_fpga_int15, 1, 0, 0x0d, 0xff, 0xcf},
		{re_dossa_enable_fpga_int15, 2, 1, 0x0d, 0x00, 0x80},
		{re_dossa_enable_fpga_int15, 3, 1, 0x0d, 0x00, 0x00},
		{re_dossa_enable_fpga_int15, -1, 1, 0x0d, 0x00, 0x00},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.reg) << " slot " << r.slot << " on " << r.on);
		ports = BoardPorts{};
		ports.force_regs[r.reg] = r.before;
		int slot = r.slot;
		r.fn(&slot, r.on);
		EXPECT_EQ(ports.force_regs[r.reg], r.after);
	}
	host_set_port_handler(nullptr);
}
