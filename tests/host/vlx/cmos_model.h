#pragma once
// A model of the RTC's CMOS behind the port calls: an index register and
// 128 bytes, kept across calls the way the chip keeps them.

#include "machine/cpufunc.h"
#include "vlx/vlx_cmos.h"

namespace vlxtest {

struct FakeCmos {
	uint8_t index = 0;
	uint8_t bytes[128] = {};
};
inline FakeCmos cmos;

inline u_int
cmos_in(u_int port, int)
{
	return port == kernel::CMOS_DATA_PORT ? cmos.bytes[cmos.index & 0x7f] : 0xff;
}

inline void
cmos_out(u_int port, u_int data, int)
{
	if (port == kernel::CMOS_INDEX_PORT)
		cmos.index = uint8_t(data);
	else if (port == kernel::CMOS_DATA_PORT)
		cmos.bytes[cmos.index & 0x7f] = uint8_t(data);
}

inline const kernel::host_port_handler cmos_ports = {cmos_in, cmos_out};

} // namespace vlxtest
