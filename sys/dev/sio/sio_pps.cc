// Pulse-per-second capture on a serial port: a pulse wired to DCD (or to
// CTS with the port flag 0x10000) is timestamped in the interrupt.

#include "siovar.h"

#include "sys/timepps.h"

namespace kernel {

void
sio_pps_check(com_s *com, u_char modem_status)
{
	if (((modem_status ^ com->last_modem_status) & com->pps_bit) == 0)
		return;
	pps_capture(&com->pps);
	pps_event(&com->pps,
	    (modem_status & com->pps_bit) ? PPS_CAPTUREASSERT : PPS_CAPTURECLEAR);
}

} // namespace kernel
