// The transmit step of the serial driver's interrupt service: a FIFO's
// worth of the output chain into the UART, and the transmit interrupt
// enabled exactly while output remains.
//
// The 16550 raises its transmit interrupt when the holding register (the
// FIFO) empties, and when the interrupt is enabled while it is already
// empty; writing a byte or reading the identification with that interrupt
// pending withdraws it. A request the 8259 saw come and go before the
// processor took it arrives as a spurious IRQ 7, so the step never lets
// its own writes raise and withdraw one.

#include "dev/sio/siovar.h"
#include "sys/time.h"
#include "machine/cpufunc.h"

namespace kernel {

bool
sio_tx_fill(com_s *com, u_char *int_ctl)
{
	// Masked while the FIFO fills: the first byte into an idle transmitter
	// passes straight to the shift register and raises the interrupt, the
	// second withdraws it.
	if (*int_ctl & IER_ETXRDY) {
		*int_ctl &= u_char(~IER_ETXRDY);
		outb(com->int_ctl_port, *int_ctl);
	}
	u_char *ioptr = com->obufq.l_head;
	u_int ocount = u_int(com->obufq.l_tail - ioptr);
	if (ocount > com->tx_fifo_size)
		ocount = com->tx_fifo_size;
	// The timestamp unit sends a byte at a time, each stamped.
	if (com->unit == siotsunit && ocount > 1)
		ocount = 1;
	if (com->unit == siotsunit && ocount > 0 && siotso < SIO_NTIMESTAMPS)
		nanouptime(&siots[siotso++]);
	com->bytes_out += ocount;
	while (ocount-- > 0)
		outb(com->data_port, *ioptr++);
	com->obufq.l_head = ioptr;
	if (ioptr < com->obufq.l_tail)
		return false;
	lbq *qp = com->obufq.l_next;
	qp->l_queued = false;
	qp = qp->l_next;
	if (qp != nullptr) {
		com->obufq.l_head = qp->l_head;
		com->obufq.l_tail = qp->l_tail;
		com->obufq.l_next = qp;
		return false;
	}
	com->state &= u_char(~CS_BUSY);
	return true;
}

void
sio_tx_arm(com_s *com, u_char int_ctl)
{
	u_char want = int_ctl & u_char(~IER_ETXRDY);
	if ((int_ctl & IER_ERXRDY) && com->state >= (CS_BUSY | CS_TTGO | CS_ODEVREADY))
		want |= IER_ETXRDY;
	if (want != int_ctl)
		outb(com->int_ctl_port, want);
}

} // namespace kernel
