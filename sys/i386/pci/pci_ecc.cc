// Memory-controller error reporting for six chipsets: the set-up routines
// that route multi-bit errors to the NMI, the data-integrity reports, and
// the check routines the NMI handler runs on a memory parity error.

#include "i386/pci/pci_ecc.h"
#include "i386/pci/pci_cfgreg.h"
#include "dev/pci/pcireg.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "vlx/vlx_re.h"

namespace kernel {

// Sets up memory error reporting on known host bridges and reports multi-bit errors when a check
// is run. ecc_setup picks a routine by device id; those with a check routine record the device in
// cfg_save and the check in ecc_mbe_check through remember. The check later reads that device's
// error registers with rd, and report leaves the text, a flag and a count in the vlx_re_ globals.
// There is one cfg_save, so the last device recorded is the one checked.
char vlx_re_eccmbe_buf[VLX_ECCMBE_BUFSIZE];
int vlx_re_eccmbe_nmi;
int vlx_re_eccmbecount;
// Null until remember runs. It must change together with cfg_save, since a check routine run on
// another chipset's device would misread its registers.
void (*ecc_mbe_check)();
ecc_cfg cfg_save;

SYSCTL_DECL(_hw_re);
SYSCTL_INT(_hw_re, OID_AUTO, eccmbecount, CTLFLAG_RD, &vlx_re_eccmbecount, 0, "");

namespace {

// The motherboard's NMI status and control port: bit 2 set masks the NMI
// on PCI SERR#.
constexpr u_int NMI_SC_PORT = 0x61;
constexpr u_char NMI_SERR_MASKED = 0x04;

const char *const integrity_modes[4] = {"Non-ECC", "EC-only", "ECC Mode",
	"ECC Mode with h/w scrubbing"};
const char NO_MBE[] = "\nECC: Error status register doesn't indicate MBE\n";

uint32_t
rd(int reg, int width)
{
	// Goes to the device in cfg_save, so a set-up routine must call remember before its first rd
	// or wr.
	return pci_cfgregread(cfg_save.bus, cfg_save.slot, cfg_save.func, reg, width);
}

void
wr(int reg, uint32_t v, int width)
{
	pci_cfgregwrite(cfg_save.bus, cfg_save.slot, cfg_save.func, reg, v, width);
}

void
remember(int bus, int slot, int func, void (*check)())
{
	cfg_save = {bus, slot, func};
	ecc_mbe_check = check;
}

void
print_mode(int index)
{
	printf("DRAM Data Integrity Mode: %s\n", integrity_modes[index & 3]);
}

void
nmi_unmask(const char *disabled, const char *enabled)
{
	// Both arguments serve as printf formats and must take exactly one integer. The unmasking
	// itself does not depend on bootverbose, only the messages do.
	u_char v = inb(NMI_SC_PORT);
	if (!(v & NMI_SERR_MASKED))
		return;
	if (bootverbose)
		printf(disabled, v);
	outb(NMI_SC_PORT, v & ~NMI_SERR_MASKED);
	// Read again so that the second message appears only if the bit really cleared.
	v = inb(NMI_SC_PORT);
	if (bootverbose && !(v & NMI_SERR_MASKED))
		printf(enabled, v);
}

// Sets SERR# Enable (bit 8) of the command register. The set-now line shows
// the value read back, or the value written when show_written is set.
void
serr_enable(const char *unset, bool show_written)
{
	uint32_t cmd = rd(PCIR_COMMAND, 2);
	// A bit that is already set means no write and no message.
	if (cmd & 0x100)
		return;
	if (bootverbose)
		printf(unset, cmd);
	uint32_t written = cmd | 0x100;
	wr(PCIR_COMMAND, written, 2);
	cmd = rd(PCIR_COMMAND, 2);
	if (bootverbose)
		printf("SERR# Enable is set now (0x%4x)\n", show_written ? written : cmd);
}

// The 82845's and E7221's SMI lines: reported, and switched off for
// multi-bit errors.
void
smi_off_on_multibit(uint32_t smicmd)
{
	if (bootverbose)
		printf("Found SMI %s on single bit ECC errors\n", (smicmd & 1) ? "enabled" :
		    "disabled");
	if (smicmd & 2) {
		if (bootverbose)
			printf("Disabling SMI on multibit error\n");
		// Only bit 1 is dropped; the single-bit SMI setting in bit 0 stays as found.
		wr(0xcc, smicmd & ~2u, 2);
	}
}

void
rows_82845(int bus, int slot, int func)
{
	// Each register counts units of 32 MB, so 0x10 prints as 0x20000000. The address is passed in
	// because ecc_setup also calls this for a device that was not given to remember.
	for (int row = 0; row < 4; row++)
		printf("Bank %d endaddr 0x%lx\n", row,
		    u_long(uint32_t(pci_cfgregread(bus, slot, func, 0x60 + row, 1) * 0x2000000u)));
}

// A report: the text into the buffer, logged, flagged for the trap handler
// and counted.
void
report(const char *fmt, ...) __printflike(1, 2);
void
report(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	// A long text is cut to the buffer and still terminated, which the check routines rely on when
	// they take its strlen.
	vsnprintf(vlx_re_eccmbe_buf, sizeof(vlx_re_eccmbe_buf), fmt, ap);
	va_end(ap);
	kern_log(LOG_CRIT, "%s", vlx_re_eccmbe_buf);
	vlx_re_eccmbe_nmi = 1;
	vlx_re_eccmbecount++;
}

// A second error latched behind the first: logged, its text appended when
// it fits behind what the buffer holds already, flagged and counted.
void
report_second(size_t used, const char *text)
{
	kern_log(LOG_CRIT, "\nECC: MBE multiple detected\n");
	size_t n = strlen(text);
	// Testing n first keeps 159 - n from wrapping around. A text of 48 characters behind another
	// 48 fits, as 48 is below 111. One that does not fit leaves the buffer alone, but is still
	// flagged and counted.
	if (n < 159 && used < 159 - n)
		strlcpy(vlx_re_eccmbe_buf + used, text, sizeof(vlx_re_eccmbe_buf) - used);
	vlx_re_eccmbe_nmi = 1;
	vlx_re_eccmbecount++;
}

// The check routines.

void
check_82845()
{
	uint32_t errsts = rd(0xc8, 2);
	// Without the multi-bit flag in bit 1 only a log line results; the trap handler's flag and the
	// count stay as they were.
	if (errsts & 2) {
		report("\nECC: MBE detected at address 0x%x memory\n", (rd(0x80, 4) >> 1) << 5);
		wr(0xc8, errsts | 2, 2);
	} else {
		kern_log(LOG_CRIT, NO_MBE);
	}
}

void
check_e7501()
{
	char text[VLX_ECCMBE_BUFSIZE];
	snprintf(text, sizeof(text), "\nECC: MBE detected at address 0x%x memory\n",
	    rd(0xb0, 4) << 6);
	// Stays 0 when only the second status register shows an error, so the text then goes to the
	// start of the buffer.
	size_t used = 0;
	if (rd(0x80, 1) & 2) {
		report("%s", text);
		wr(0x80, 2, 1);
		used = strlen(vlx_re_eccmbe_buf);
	}
	if (rd(0x82, 1) & 2) {
		report_second(used, text);
		wr(0x82, 1, 1);
	}
}

void
check_e7320()
{
	char text[VLX_ECCMBE_BUFSIZE];
	// Widened before the shift: 0x10000000 << 4 is 0x100000000, which no longer fits in 32 bits.
	snprintf(text, sizeof(text), "\nECC: MBE detected at address 0x%llx memory\n",
	    (unsigned long long)(uint64_t(rd(0xa4, 4)) << 4));
	size_t used = 0;
	// Either of bits 1 and 9 counts as an error, and just the ones found set are written back.
	if (uint32_t first = rd(0x80, 2) & 0x202) {
		report("%s", text);
		wr(0x80, first, 2);
		used = strlen(vlx_re_eccmbe_buf);
	}
	if (uint32_t second = rd(0x82, 2) & 0x202) {
		report_second(used, text);
		wr(0x82, second, 2);
	}
}

void
check_440bx()
{
	uint32_t errsts = rd(0x91, 1);
	// Bit 4 flags the error and bits 5 to 7 give the row, so 0xb0 reports row 5.
	if (errsts & 0x10) {
		report("\nECC: MBE detected in DRAM row %d, memory block 0x%x\n",
		    int((errsts >> 5) & 7), rd(0x80, 4) & 0xfffff000u);
		// Written only after the report has read the row and address, because these writes clear
		// the latched error.
		wr(0x91, 0x11, 1);
		wr(0x80, 3, 1);
	} else {
		kern_log(LOG_CRIT, NO_MBE);
	}
}

void
check_serverworks()
{
	if (rd(0x47, 1) & 4) {
		// Packs three fields: the row in bits 29 to 31, the column address in bits 15 to 28 and
		// the row address below. 0x40018005 reports row 2, row address 0x5 and column address 0x3.
		uint32_t mesr = rd(0x94, 4);
		report("\nECC: MBE detected in DRAM row %d, row address 0x%x ,column address 0x%x\n",
		    int(mesr >> 29), mesr & 0x7fff, (mesr >> 15) & 0x3fff);
		wr(0x47, 6, 1);
	} else {
		kern_log(LOG_CRIT, NO_MBE);
	}
}

// The set-up routines.

void
setup_440bx(int bus, int slot, int func)
{
	remember(bus, slot, func, check_440bx);
	uint32_t nbxcfg = rd(0x50, 4), dramc = rd(0x57, 1), errcmd = rd(0x90, 1);
	(void)rd(PCIR_COMMAND, 2);
	if (bootverbose) {
		static const char *const types[4] = {"BANK_EDO", "BANK_SDR", "BANK_RDR",
			"BANK_RESERVED"};
		uint32_t errsts = rd(0x91, 1), eap = rd(0x80, 4);
		printf("Memory type = %s ERRCMD 0x%2x NBXCFG 0x%x\n", types[(dramc >> 3) & 3],
		    errcmd, nbxcfg);
		printf("ERRSTS 0x%2x EAP 0x%x\n", errsts, eap);
		// Boundaries count units of 8 MB, so 0x10 prints as 0x8000000. A set NBXCFG bit, 24 for
		// row 0 up to 31 for row 7, marks a row without ECC.
		for (int row = 0; row < 8; row++)
			printf("Bank %d endaddr 0x%lx ecc %s\n", row,
			    u_long(rd(0x60 + row, 1)) * 0x800000ul,
			    (nbxcfg & (1u << (24 + row))) ? "off" : "on");
	}
	print_mode(int((nbxcfg >> 7) & 3));
	nmi_unmask("NMI on PCI SERR# is disabled (0x%2x)\n",
	    "NMI on PCI SERR# is enabled now (0x%2x)\n");
	serr_enable("SERR# Enable is unset (0x%4x)\n", false);
	// Switched on in the bridge last, once SERR# and the NMI have been enabled to carry the error.
	if (!(errcmd & 2)) {
		if (bootverbose)
			printf("Multiple-Bit ECC/Parity error reporting is off\n");
		wr(0x90, errcmd | 2, 1);
		if (bootverbose && (rd(0x90, 1) & 2))
			printf("Multiple-Bit ECC/Parity error reporting has been turned on\n");
	}
}

void
setup_82845(int bus, int slot, int func)
{
	remember(bus, slot, func, check_82845);
	uint32_t errcmd = rd(0xca, 2);
	(void)rd(PCIR_COMMAND, 2);
	uint32_t drc = rd(0x7c, 4), smicmd = rd(0xcc, 2);
	if (bootverbose) {
		uint32_t errsts = rd(0xc8, 2), eap = rd(0x8c, 4);
		printf("ERRCMD 0x%2x DRC 0x%x SMICMD 0x%x\n", errcmd, drc, smicmd);
		printf("ERRSTS 0x%2x EAP 0x%x\n", errsts, eap);
		rows_82845(bus, slot, func);
	}
	int mode = int((drc >> 20) & 3);
	print_mode(mode);
	nmi_unmask("Found NMI on PCI SERR# disabled (0x%2x)\n",
	    "NMI on PCI SERR# has been enabled now (0x%2x)\n");
	smi_off_on_multibit(smicmd);
	serr_enable("Found SERR# Enable unset (0x%4x)\n", false);
	// With mode 0 there is no ECC to report on, so the register is left as it is.
	if (mode != 0 && !(errcmd & 2)) {
		if (bootverbose)
			printf("Found Multiple-Bit ECC/Parity error reporting disabled\n");
		wr(0xca, (errcmd | 2) & 0xff, 1);
		if (bootverbose && (rd(0xca, 1) & 2))
			printf("Multiple-Bit ECC/Parity error reporting has been enabled\n");
	}
}

void
setup_e7221(int bus, int slot, int func)
{
	remember(bus, slot, func, check_82845);
	uint32_t errcmd = rd(0xca, 2);
	(void)rd(PCIR_COMMAND, 2);
	uint32_t smicmd = rd(0xcc, 2);
	if (bootverbose) {
		uint32_t errsts = rd(0xc8, 2), deap = rd(0x58, 4);
		printf("ERRCMD 0x%2x DRC 0x%x SMICMD 0x%x\n", errcmd, 0u, smicmd);
		printf("ERRSTS 0x%2x DEAP 0x%x\n", errsts, deap);
	}
	nmi_unmask("Found NMI on PCI SERR# disabled (0x%2x)\n",
	    "NMI on PCI SERR# has been enabled now (0x%2x)\n");
	smi_off_on_multibit(smicmd);
	serr_enable("Found SERR# Enable unset (0x%4x)\n", true);
}

void
setup_e7501_errors(int bus, int slot, int func)
{
	remember(bus, slot, func, check_e7501);
	// This routine only reports the setting and does not change it.
	if (bootverbose)
		printf("SERR on Multi-bit DRAM ECC Error: %s\n",
		    (rd(0x8c, 1) & 2) ? "Enabled" : "Disabled");
}

void
setup_e7320_errors(int bus, int slot, int func)
{
	remember(bus, slot, func, check_e7320);
	uint32_t v = rd(0x8c, 1);
	if (!(v & 2)) {
		if (bootverbose)
			printf("Multi-Bit ECC error reporting is off\n");
		wr(0x8c, v | 2, 1);
		if (bootverbose && (rd(0x8c, 1) & 2))
			printf("Multi-Bit ECC error reporting has been turned on\n");
	}
	// Any set bit gets the whole byte cleared, unlike smi_off_on_multibit, which drops a single
	// bit.
	if (rd(0x8a, 1) != 0) {
		wr(0x8a, 0, 1);
		if (bootverbose)
			printf("SMI on memory error is disabled\n");
	}
}

void
setup_serverworks(int bus, int slot, int func)
{
	remember(bus, slot, func, check_serverworks);
	uint32_t errcmd = rd(0x46, 1), efcr = rd(0xe0, 1), mccr = rd(0x92, 2);
	if (bootverbose) {
		uint32_t errsts = rd(0x47, 1), mesr = rd(0x94, 4);
		printf("EFCR = 0x%x MCCR = 0x%x ERRCMD 0x%2x \n", efcr, mccr, errcmd);
		printf("ERRSTS = 0x%x MESR = 0x%x\n", errsts, mesr);
	}
	// EFCR bit 2 decides first; MCCR bit 0 matters only when that is set.
	printf("DRAM Data Integrity Mode: %s\n", !(efcr & 4) ? "Non-ECC" :
	    (mccr & 1) ? "ECC Mode with h/w scrubbing" : "ECC Mode");
}

// The host bridges of the E7501 and E7320 report the mode only; their error
// functions are set up separately.
void
mode_of_hub(int bus, int slot, int func, bool e7320)
{
	// Reads by explicit address instead of rd, so cfg_save keeps pointing at the error function
	// that the check routine needs.
	uint32_t drc = pci_cfgregread(bus, slot, func, 0x7c, 4);
	if (bootverbose)
		printf("DRAM Controller Mode = 0x%08x\n", drc);
	uint32_t low = pci_cfgregread(bus, slot, func, 0x52, 2) & 1;
	// A field of 2 with low at 1 gives 3, scrubbing. For the E7320 bit 0 is forced on, so it
	// prints either EC-only or scrubbing.
	print_mode(int(((drc >> 20) & 3) | (e7320 ? 1 : low)));
}

} // namespace

void
ecc_identify_start()
{
	// The bridge scan gets here for each function it identifies, so earlier text is lost, while
	// the flag and the count survive.
	memset(vlx_re_eccmbe_buf, 0, sizeof(vlx_re_eccmbe_buf));
}

void
ecc_setup(int bus, int slot, int func, uint32_t id, int busnum)
{
	switch (id) {
	case 0x71928086:
	case 0x71a28086:
		setup_440bx(bus, slot, func);
		break;
	case 0x1a308086:
		setup_82845(bus, slot, func);
		break;
	case 0x25888086:
		setup_e7221(bus, slot, func);
		break;
	case 0x25418086:
		setup_e7501_errors(bus, slot, func);
		break;
	case 0x35938086:
		setup_e7320_errors(bus, slot, func);
		break;
	case 0x00091166:
		// busnum is what the caller read from the bridge, so among bridges sharing this id only
		// one leading to bus 0 is set up.
		if (busnum == 0)
			setup_serverworks(bus, slot, func);
		break;
	case 0x254c8086:
		mode_of_hub(bus, slot, func, false);
		break;
	case 0x35928086:
		mode_of_hub(bus, slot, func, true);
		break;
	case 0x25608086:
		// Index 0 is fixed, so this id is reported as Non-ECC without reading a mode, and it gets
		// no check routine.
		print_mode(0);
		if (bootverbose)
			rows_82845(bus, slot, func);
		break;
	}
}

} // namespace kernel
