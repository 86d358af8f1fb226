// Decoding an NMI: the motherboard's parity and I/O channel check latches
// in port 0x61 and, on EISA boards, the extended status in port 0x461.

#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/trap.h"
#include "i386/pci/pci_ecc.h"

namespace kernel {

int
isa_nmi(int)
{
	int retval = 0;
	u_char isa_port = inb(0x61);
	u_char eisa_port = inb(0x461);
	kern_log(LOG_CRIT, "NMI ISA %x, EISA %x\n", isa_port, eisa_port);
	if (isa_port & 0x80) {
		kern_log(LOG_CRIT, "RAM parity error, likely hardware failure.");
		if (ecc_mbe_check != nullptr)
			ecc_mbe_check();
		// Masking and unmasking the check clears the latch.
		outb(0x61, (isa_port & 0x0f) | 0x04);
		outb(0x61, isa_port & 0x0b);
		retval = 1;
	} else if (isa_port & 0x40) {
		kern_log(LOG_CRIT, "I/O channel check, likely hardware failure.");
		outb(0x61, (isa_port & 0x0f) | 0x08);
		outb(0x61, isa_port & 0x07);
		retval = 1;
	}
	if (eisa_port == 0xff)
		return retval;
	if (eisa_port & 0x80) {
		kern_log(LOG_CRIT, "EISA watchdog timer expired, likely hardware failure.");
		retval = 1;
	}
	if (eisa_port & 0x40) {
		kern_log(LOG_CRIT, "EISA bus timeout, likely hardware failure.");
		retval = 1;
	}
	if (eisa_port & 0x20) {
		kern_log(LOG_CRIT, "EISA I/O port status error.");
		retval = 1;
	}
	return retval;
}

} // namespace kernel
