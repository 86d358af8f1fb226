// Fuzz target for the boards' settings kept in CMOS behind the
// hw.re.thermal_control_circuit and hw.re.extended_mem_test nodes (and the
// host temperature node): any board, any CMOS contents as the BIOS left
// them, and reads and writes of the nodes with any value. Input: the
// board's index, 128 bytes of CMOS, then steps of five bytes (the node and
// whether it is written in the first, the value after it). A write may
// change only the one register a setting lives in and the BIOS's additive
// checksum, and where it changes the checksum, the checksum must move by
// exactly what the register moved, so that the BIOS still finds it right.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/vlx/cmos_model.h"
#include "machine/host_sched.h"
#include "sys/sysctl.h"
#include "vlx/vlx_cmos.h"
#include "vlx/vlx_re.h"

using namespace kernel;
using vlxtest::cmos;

namespace {

void
build()
{
	host_kernel_init();
	sysctl_register_all(nullptr);
	host_set_port_handler(&vlxtest::cmos_ports);
}

constexpr const char *nodes[] = {"hw.re.thermal_control_circuit", "hw.re.extended_mem_test",
				 "machdep.hosttemp"};
// The registers the settings live in.
constexpr int setting_regs[] = {0x4e, 0x5f, 0x70};

bool
is_setting_reg(int i)
{
	for (int r : setting_regs)
		if (r == i)
			return true;
	return false;
}

uint16_t
checksum(const uint8_t *b)
{
	return uint16_t(b[CMOS_CKSUM_HI] << 8 | b[CMOS_CKSUM_LO]);
}

void
check_write(const uint8_t *before, const uint8_t *after)
{
	int moved = 0, changed_reg = -1;
	for (int i = 0; i < 128; i++) {
		if (before[i] == after[i] || i == CMOS_CKSUM_HI || i == CMOS_CKSUM_LO)
			continue;
		if (!is_setting_reg(i) || changed_reg >= 0)
			abort();	// a byte no setting lives in, or two registers
		changed_reg = i;
		moved = after[i] - before[i];
	}
	if (checksum(before) != checksum(after) &&
	    uint16_t(checksum(after) - checksum(before)) != uint16_t(moved))
		abort();	// the BIOS's checksum no longer adds up
}

} // namespace

FUZZ_TARGET(build, 129, 129 + 5 * 32)
{
	this_re = vlx_re_data[data[0] % VLX_RE_DATA_SLOTS];
	memcpy(cmos.bytes, data + 1, 128);
	cmos.index = 0;
	for (size_t at = 129; at + 5 <= size; at += 5) {
		const char *name = nodes[(data[at] & 0x7f) % 3];
		int v;
		memcpy(&v, data + at + 1, 4);
		if (data[at] & 0x80) {
			uint8_t before[128];
			memcpy(before, cmos.bytes, sizeof before);
			(void)kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof v, nullptr,
						  0);
			check_write(before, cmos.bytes);
		} else {
			int got = -1;
			size_t len = sizeof got, moved = 0;
			(void)kernel_sysctlbyname(nullptr, name, &got, &len, nullptr, 0, &moved, 0);
			if (moved > sizeof got)
				abort();
		}
	}
	this_re = nullptr;
}
