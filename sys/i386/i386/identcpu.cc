// CPU identification: completing what the entry code read, the model
// string and the "CPU:" banner. Portable: the host tests drive it with a
// fake CPUID.

#include "sys/systm.h"
#include "sys/kernel.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

// cpu_exthigh stays zero unless extended leaf 0x80000000 answers with its top bit set, so every
// later comparison against it also tells whether extended CPUID leaves may be read.
u_int cpu_class, cpu_exthigh, amd_feature, amd_feature2, cpu_procinfo2;
// The high byte comes from DIR1 and the low byte from DIR0; 0x10 and 0xff are the codes
// identifycyrix() assigns when those registers cannot be read.
u_int cyrix_did;
char cpu_model[128];
// Holds three CPUID leaves of four 4-byte registers each, 3 * 16 = 48 bytes, so the size must not
// shrink below that.
char cpu_brand[48];
int hw_clockrate;
int hw_instruction_sse;
int tsc_is_broken;
uint64_t tsc_freq;

namespace {

struct cpu_nameclass {
	const char *cpu_name;
	u_int cpu_class;
};

// Indexed directly by the global cpu, so the order of the rows must follow the CPU_* values. A
// value past the end gets class 686 and an empty name from the callers.
const cpu_nameclass i386_cpus[] = {
	{"Intel 80286", CPUCLASS_286}, {"i386SX", CPUCLASS_386},
	{"i386DX", CPUCLASS_386}, {"i486SX", CPUCLASS_486},
	{"i486DX", CPUCLASS_486}, {"Pentium", CPUCLASS_586},
	{"Cyrix 486", CPUCLASS_486}, {"Pentium Pro", CPUCLASS_686},
	{"Cyrix 5x86", CPUCLASS_486}, {"Cyrix 6x86", CPUCLASS_486},
	{"Blue Lightning", CPUCLASS_486}, {"Cyrix 6x86MX", CPUCLASS_686},
	{"NexGen 586", CPUCLASS_386}, {"Cyrix 486S/DX", CPUCLASS_486},
	{"Pentium II", CPUCLASS_686}, {"Pentium III", CPUCLASS_686},
	{"Pentium 4", CPUCLASS_686},
};

// Indexed by the low byte of cpu_procinfo. A null entry means no name, and the bound of 8 in
// intel_model() must move with the size of this table.
const char *const cpu_brandtable[] = {
	nullptr, "Intel Celeron", "Intel Pentium III", "Intel Pentium III Xeon",
	nullptr, nullptr, nullptr, nullptr, "Intel Pentium 4",
};

bool
vendor_is(const char *v)
{
	return strcmp(cpu_vendor, v) == 0;
}

// Appends to whatever cpu_model already holds, cutting at the end of the buffer, so a caller that
// wants a fresh name has to empty it first.
void
cat(const char *s)
{
	strlcat(cpu_model, s, sizeof(cpu_model));
}

// Builds the name from the type, family and model fields of cpu_id, and refines the global cpu on
// the way. For example 0x673 has family 0x600 and model 0x70, which gives the Pentium III text and
// CPU_PIII. The class was computed before this runs and is not recomputed.
void
intel_model()
{
	if ((cpu_id & 0xf00) > 0x300) {
		u_int ty = cpu_id & 0x3000;
		if (ty == 0x1000)
			cat("Overdrive ");
		else if (ty == 0x2000)
			cat("Dual ");
		// Stays null for 486 and Pentium models without a case, leaving just the prefix: 0x460
		// yields "i486 ".
		const char *m = nullptr;
		switch (cpu_id & 0xf00) {
		case 0x400:
			cat("i486 ");
			switch (cpu_id & 0xf0) {
			case 0x00: case 0x10: m = "DX"; break;
			case 0x20: m = "SX"; break;
			case 0x30: m = "DX2"; break;
			case 0x40: m = "SL"; break;
			case 0x50: m = "SX2"; break;
			case 0x70: m = "DX2 Write-Back Enhanced"; break;
			case 0x80: m = "DX4"; break;
			}
			break;
		case 0x500:
			cat("Pentium");
			switch (cpu_id & 0xf0) {
			case 0x00: m = " A-step"; break;
			case 0x10: m = "/P5"; break;
			case 0x20: case 0x70: m = "/P54C"; break;
			case 0x30: m = "/P54T Overdrive"; break;
			case 0x40: m = "/P55C"; break;
			case 0x80: m = "/P55C (quarter-micron)"; break;
			default: break;
			}
			break;
		case 0x600:
			switch (cpu_id & 0xf0) {
			case 0x00: m = "Pentium Pro A-step"; break;
			case 0x10: m = "Pentium Pro"; break;
			case 0x30: case 0x50: case 0x60:
				m = "Pentium II/Pentium II Xeon/Celeron";
				cpu = CPU_PII;
				break;
			case 0x70: case 0x80: case 0xa0: case 0xb0:
				m = "Pentium III/Pentium III Xeon/Celeron";
				cpu = CPU_PIII;
				break;
			case 0x90:
				m = "Pentium M/Centrino";
				cpu = CPU_PM;
				break;
			default: m = "Unknown 80686"; break;
			}
			break;
		case 0xf00:
			m = "Pentium 4";
			cpu = CPU_P4;
			break;
		default:
			m = "unknown";
			break;
		}
		if (m != nullptr)
			cat(m);
	}
	// The string read from the extended leaves wins; the index is consulted only when that string
	// is empty. A name found here later replaces the family text in printcpuinfo(), so index 8
	// ends up as "Intel Pentium 4".
	if (cpu_brand[0] == '\0') {
		u_int idx = cpu_procinfo & 0xff;
		if (idx <= 8 && cpu_brandtable[idx] != nullptr)
			strlcpy(cpu_brand, cpu_brandtable[idx], sizeof(cpu_brand));
	}
}

void
amd_model()
{
	// Keys are family and model with the stepping masked off: 0x58c & 0xff0 is 0x580, the K6-2.
	static const struct {
		u_int id;
		const char *name;
	} amd[] = {
		{0x410, "Standard Am486DX"},
		{0x430, "Enhanced Am486DX2 Write-Through"},
		{0x470, "Enhanced Am486DX2 Write-Back"},
		{0x480, "Enhanced Am486DX4/Am5x86 Write-Through"},
		{0x490, "Enhanced Am486DX4/Am5x86 Write-Back"},
		{0x4e0, "Am5x86 Write-Through"},
		{0x4f0, "Am5x86 Write-Back"},
		{0x500, "K5 model 0"},
		{0x510, "K5 model 1"},
		{0x520, "K5 PR166 (model 2)"},
		{0x530, "K5 PR200 (model 3)"},
		{0x560, "K6"},
		{0x570, "K6 266 (model 1)"},
		{0x580, "K6-2"},
		{0x590, "K6-III"},
	};
	cat("AMD ");
	for (const auto &e : amd) {
		if ((cpu_id & 0xff0) == e.id) {
			cat(e.name);
			// Name matching doubles as the place where this model's time-stamp counter is marked
			// unusable.
			if (e.id == 0x500)
				tsc_is_broken = 1;
			return;
		}
	}
	cat("Unknown");
}

void
centaur_model()
{
	switch (cpu_id & 0xff0) {
	case 0x540:
		strlcpy(cpu_model, "IDT WinChip C6", sizeof(cpu_model));
		tsc_is_broken = 1;
		break;
	case 0x580: strlcpy(cpu_model, "IDT WinChip 2", sizeof(cpu_model)); break;
	case 0x660: strlcpy(cpu_model, "VIA C3 Samuel", sizeof(cpu_model)); break;
	case 0x670:
		// Model 7 covers two parts, told apart by bit 3 of the stepping: 0x673 is a Samuel 2 and
		// 0x67a an Ezra.
		strlcpy(cpu_model, (cpu_id & 0x8) ? "VIA C3 Ezra" : "VIA C3 Samuel 2",
		    sizeof(cpu_model));
		break;
	case 0x680: strlcpy(cpu_model, "VIA C3 Ezra-T", sizeof(cpu_model)); break;
	case 0x690: {
		strlcpy(cpu_model, "VIA C3 Nehemiah", sizeof(cpu_model));
		u_int regs[4];
		do_cpuid(0xc0000000, regs);
		if (regs[0] == 0xc0000001) {
			do_cpuid(0xc0000001, regs);
			// Each unit has a pair of bits, present and enabled, and both must be set before the
			// suffix is added. A unit that exists but is switched off is not advertised.
			if ((cpu_id & 0xf) >= 3 && (regs[3] & 0xc) == 0xc)
				cat("+RNG");
			if ((cpu_id & 0xf) >= 8 && (regs[3] & 0xc0) == 0xc0)
				cat("+ACE");
		}
		break;
	}
	default: strlcpy(cpu_model, "VIA/IDT Unknown", sizeof(cpu_model)); break;
	}
}

// Format for the kernel printf's %b: the first byte is the number base, here 16, and each later
// control byte is a one-based bit number followed by its name. \005TSC therefore names bit 4, the
// same bit as FEATURE_TSC. A name must not contain a control character, since that would start the
// next entry.
const char features_bits[] =
    "\020"
    "\001FPU\002VME\003DE\004PSE\005TSC\006MSR\007PAE\010MCE\011CX8\012APIC"
    "\013oldMTRR\014SEP\015MTRR\016PGE\017MCA\020CMOV\021PAT\022PSE36\023PN"
    "\024CLFLUSH\025<b20>\026DTS\027ACPI\030MMX\031FXSR\032SSE\033SSE2\034SS"
    "\035HTT\036TM\037IA64\040PBE";
const char features2_bits[] =
    "\020"
    "\001SSE3\002<b1>\003RSVD2\004MON\005DS_CPL\006VMX\007<b6>\010EST\011TM2"
    "\012<b9>\013CNTX-ID\014<b11>\015<b12>\016CX16\017<b14>\020<b15>"
    "\021<b16>\022<b17>\023<b18>\024<b19>\025<b20>\026<b21>\027<b22>"
    "\030<b23>\031<b24>\032<b25>\033<b26>\034<b27>\035<b28>\036<b29>"
    "\037<b30>\040<b31>";
// The <s..> names are bits that repeat the standard feature word; printcpuinfo() removes them when
// the standard word has them too. An octal escape takes at most three digits, so \0373DNow+ is bit
// number 31 followed by "3DNow+".
const char amd_features_bits[] =
    "\020"
    "\001<s0>\002<s1>\003<s2>\004<s3>\005<s4>\006<s5>\007<s6>\010<s7>"
    "\011<s8>\012<s9>\013<b10>\014SYSCALL\015<s12>\016<s13>\017<s14>"
    "\020<s15>\021<s16>\022<s17>\023<b18>\024MP\025NX\026<b21>\027MMX+"
    "\030<s23>\031<s24>\032FFXSR\033<b26>\034RDTSCP\035<b28>\036LM"
    "\0373DNow+\0403DNow";
const char amd_features2_bits[] =
    "\020"
    "\001LAHF\002CMP\003<b2>\004<b3>\005CR8\006<b5>\007<b6>\010<b7>"
    "\011<b8>\012<b9>\013<b10>\014<b11>\015<b12>\016<b13>\017<b14>"
    "\020<b15>\021<b16>\022<b17>\023<b18>\024<b19>\025<b20>\026<b21>"
    "\027<b22>\030<b23>\031<b24>\032<b25>\033<b26>\034<b27>\035<b28>"
    "\036<b29>\037<b30>\040<b31>";

// The kernel printf knows %b; the compiler's format check does not.
int (*const printf_bits)(const char *, ...) = printf;

} // namespace

// Cyrix configuration registers, reached through an index and a data
// port.
enum : u_char { CCR0 = 0xc0, CCR1 = 0xc1, CCR2 = 0xc2, CCR3 = 0xc3, CCR4 = 0xe8,
	DIR0 = 0xfe, DIR1 = 0xff };
enum : u_int { CR0_NW = 0x20000000, CR0_CD = 0x40000000 };

// The index selects the register for the data access that follows, so nothing else may touch port
// 0x22 between the two. identifycyrix() and init_6x86MX() keep interrupts off around their
// accesses for this reason.
static u_char
read_cyrix_reg(u_char reg)
{
	outb(0x22, reg);
	return inb(0x23);
}

static void
write_cyrix_reg(u_char reg, u_char data)
{
	outb(0x22, reg);
	outb(0x23, data);
}

// Whether flipping bit in reg sticks; the register is restored.
static bool
cyrix_reg_toggles(u_char reg, u_char bit)
{
	// Using exclusive-or makes the probe work whichever state the bit starts in.
	u_char old = read_cyrix_reg(reg);
	write_cyrix_reg(reg, old ^ bit);
	(void)read_cyrix_reg(reg);
	// This second read is the one compared; the value of the first is discarded.
	u_char now = read_cyrix_reg(reg);
	write_cyrix_reg(reg, old);
	return now != old;
}

// Reads the device identification registers, where the part has them.
void
identifycyrix()
{
	// Held across both probes and the identification reads, because the probes briefly leave
	// configuration bits flipped.
	register_t eflags = intr_disable();
	bool ccr2 = cyrix_reg_toggles(CCR2, 0x04);
	bool ccr3 = cyrix_reg_toggles(CCR3, 0x80);
	// Only a working CCR3 bit leads to reading the DIR registers. Otherwise the assigned code
	// steers finishidentcpu(): 0x10 selects CPU_CY486DX, and 0xff masks to 0xf0, which selects
	// CPU_486DLC.
	if (ccr3)
		cyrix_did = read_cyrix_reg(DIR1) << 8 | read_cyrix_reg(DIR0);
	else if (ccr2)
		cyrix_did = 0x10;
	else
		cyrix_did = 0xff;
	intr_restore(eflags);
}

// Settles cpu and cpu_vendor, and on some Cyrix parts cpu_high, cpu_id and cpu_feature as well. It
// has to run before initializecpu() and printcpuinfo(), which branch on those values.
void
finishidentcpu()
{
	if (!vendor_is("CyrixInstead")) {
		// A type-4 part that names no vendor may be an IBM one.
		if (cpu == CPU_486 && cpu_vendor[0] == '\0' && identblue() == IDENTBLUE_IBMCPU) {
			// Later code recognises the part by this vendor text: printcpuinfo() compares against
			// "IBM" to choose the Blue Lightning name.
			strlcpy(cpu_vendor, "IBM", sizeof(cpu_vendor));
			cpu = CPU_BLUE;
		}
		return;
	}
	if (cpu == CPU_486 && identblue() == IDENTBLUE_IBMCPU) {
		strlcpy(cpu_vendor, "IBM", sizeof(cpu_vendor));
		cpu = CPU_BLUE;
		return;
	}
	identifycyrix();
	// The family field already settles the type here, but identifycyrix() still had to run first
	// because the banner prints cyrix_did.
	if ((cpu_id & 0xf00) == 0x600) {
		cpu = CPU_M2;
		return;
	}
	// The upper half of DIR0 gives the part family; DIR1, in bits 8 and up, is ignored.
	switch (cyrix_did & 0xf0) {
	case 0x00:
	case 0xf0:
		cpu = CPU_486DLC;
		break;
	case 0x10:
		cpu = CPU_CY486DX;
		break;
	case 0x20:
		// The lower half splits this group: 0x23 becomes CPU_M1 and 0x28 becomes CPU_M1SC.
		cpu = (cyrix_did & 0x0f) < 8 ? CPU_M1 : CPU_M1SC;
		break;
	case 0x30:
		cpu = CPU_M1;
		break;
	case 0x40:
		cpu = CPU_M1SC;
		break;
	default: {
		cpu = CPU_M2;
		// Make the part answer CPUID, then ask it again.
		u_char ccr3 = read_cyrix_reg(CCR3);
		// CCR4 can be reached only while CCR3 maps the extended registers in. Bit 7 of CCR4 then
		// enables CPUID, and CCR3 gets its old value back before the instruction is used.
		write_cyrix_reg(CCR3, 0x10);
		write_cyrix_reg(CCR4, read_cyrix_reg(CCR4) | 0x80);
		write_cyrix_reg(CCR3, ccr3);
		u_int regs[4];
		do_cpuid(0, regs);
		cpu_high = regs[0];
		do_cpuid(1, regs);
		cpu_id = regs[0];
		cpu_feature = regs[3];
		break;
	}
	}
}

// Keeps the local APIC off until its own set-up wants it.
static void
init_ppro()
{
	// MSR 0x1b is the APIC base register and 0x800 its global enable bit. Read, clear and write
	// back keeps the base address and the other bits as they were.
	uint64_t apicbase = rdmsr(0x1b);
	wrmsr(0x1b, apicbase & ~uint64_t(0x800));
}

// Nothing to set up on these parts in this configuration.
// Cyrix 6x86MX: caches off while the configuration changes, then on with
// the part's own features enabled.
void
init_6x86MX()
{
	register_t eflags = intr_disable();
	// Caching is disabled before the flush so that no new lines are filled once wbinvd has emptied
	// the cache.
	load_cr0(rcr0() | CR0_CD | CR0_NW);
	wbinvd();
	write_cyrix_reg(CCR0, read_cyrix_reg(CCR0) | 0x02);	// NC1: no cache for 640K-1M
	write_cyrix_reg(CCR1, read_cyrix_reg(CCR1) & ~0x10);	// no SMM address space
	write_cyrix_reg(CCR2, read_cyrix_reg(CCR2) & ~0x08);	// no suspend on halt
	u_char ccr3 = read_cyrix_reg(CCR3);
	write_cyrix_reg(CCR3, 0x10);	// the extended registers
	write_cyrix_reg(CCR4, read_cyrix_reg(CCR4) | 0x07);	// directory table entry cache
	write_cyrix_reg(CCR3, ccr3);
	// While this lock bit is set the processor ignores changes to NW in CR0. It is therefore
	// cleared before the CR0 load that turns the caches back on, and set again after it.
	write_cyrix_reg(CCR2, read_cyrix_reg(CCR2) & ~0x04);	// lock NW
	load_cr0(rcr0() & ~(CR0_CD | CR0_NW));
	write_cyrix_reg(CCR2, read_cyrix_reg(CCR2) | 0x04);
	intr_restore(eflags);
}

static void init_mendocino() {}
static void enable_sse() {}

void
initializecpu()
{
	// Depends on cpu as finishidentcpu() left it. It must also come before printcpuinfo(), since
	// intel_model() turns a model 6 part from CPU_PPRO into CPU_PII and the 0x660 branch would no
	// longer be reached.
	if (cpu == CPU_PPRO && vendor_is("GenuineIntel")) {
		if ((cpu_id & 0xff0) == 0x610)
			init_ppro();
		else if ((cpu_id & 0xff0) == 0x660)
			init_mendocino();
	} else if (cpu == CPU_M2) {
		init_6x86MX();
	}
	enable_sse();
}

// Ends the output line, so callers print the entry count or size without a newline. The value 255
// is the encoding for full associativity.
static void
print_AMD_assoc(u_int i)
{
	if (i == 255)
		printf(", fully associative\n");
	else
		printf(", %d-way associative\n", int(i));
}

// Cache and TLB geometry and, on K6-class parts, the write-allocate
// set-up.
void
print_AMD_info()
{
	u_int regs[4];
	if (cpu_exthigh >= 0x80000005) {
		do_cpuid(0x80000005, regs);
		printf("Data TLB: %d entries", int((regs[1] >> 16) & 0xff));
		print_AMD_assoc(regs[1] >> 24);
		printf("Instruction TLB: %d entries", int(regs[1] & 0xff));
		print_AMD_assoc((regs[1] >> 8) & 0xff);
		static const struct {
			const char *name;
			int reg;
		} l1[] = {{"L1 data cache", 2}, {"L1 instruction cache", 3}};
		for (auto &c : l1) {
			// One register packs four bytes: size, associativity, lines per tag and line size.
			// 0x20020140 reads as 32 kbytes, 2-way, 1 line per tag and 64 bytes per line.
			u_int r = regs[c.reg];
			printf("%s: %d kbytes", c.name, int(r >> 24));
			printf(", %d bytes/line", int(r & 0xff));
			printf(", %d lines/tag", int((r >> 8) & 0xff));
			print_AMD_assoc((r >> 16) & 0xff);
		}
	}
	if (cpu_exthigh >= 0x80000006) {
		do_cpuid(0x80000006, regs);
		printf("L2 internal cache: %d kbytes", int(regs[2] >> 16));
		printf(", %d bytes/line", int(regs[2] & 0xff));
		printf(", %d lines/tag", int((regs[2] >> 8) & 0x0f));
		print_AMD_assoc((regs[2] >> 12) & 0x0f);
	}
	// The MSR read below has this meaning only on family 5 from model 6 up; other processors may
	// fault on it or keep something else there, so they leave first.
	u_int family = (cpu_id >> 8) & 0xf, model = (cpu_id >> 4) & 0xf, stepping = cpu_id & 0xf;
	if (family != 5 || model < 6)
		return;
	uint64_t msr = rdmsr(0xc0000082);
	bool newer = model >= 9 || (model == 8 && stepping >= 8);
	// The limit counts units of 4 MB and sits at a different position in the two register layouts.
	// In the older one, 0x20 shifts down to 16, printed as 64M; zero means the feature is off.
	uint64_t limit = newer ? (msr >> 22) & 0x3ffffffffull : (msr >> 1) & 0x7f;
	if (limit == 0) {
		printf("Write Allocate Disable\n");
		return;
	}
	printf("Write Allocate Enable Limit: %dM bytes\n", int(limit * 4));
	printf("Write Allocate 15-16M bytes: %s\n",
	    (msr & (newer ? 0x10000 : 0x1)) ? "Enable" : "Disable");
	if (!newer)
		printf("Hardware Write Allocate Control: %s\n", (msr & 0x100) ? "Enable" : "Disable");
}

void
print_transmeta_info()
{
	u_int regs[4];
	do_cpuid(0x80860000, regs);
	// Saved because the following do_cpuid() calls overwrite regs.
	u_int nreg = regs[0];
	if (nreg >= 0x80860001) {
		do_cpuid(0x80860001, regs);
		printf("  Processor revision %u.%u.%u.%u\n", (regs[1] >> 24) & 0xff,
		    (regs[1] >> 16) & 0xff, (regs[1] >> 8) & 0xff, regs[1] & 0xff);
	}
	if (nreg > 0x80860001) {
		do_cpuid(0x80860002, regs);
		printf("  Code Morphing Software revision %u.%u.%u-%u-%u\n", (regs[1] >> 24) & 0xff,
		    (regs[1] >> 16) & 0xff, (regs[1] >> 8) & 0xff, regs[1] & 0xff, regs[2]);
	}
	if (nreg >= 0x80860006) {
		// Four leaves of 16 bytes fill the first 16 words with text, and the zeroed seventeenth
		// word guarantees a terminator even if all 64 bytes are used.
		u_int info[17];
		for (u_int i = 0; i < 4; i++)
			do_cpuid(0x80860003 + i, &info[i * 4]);
		info[16] = 0;
		printf("  %s\n", reinterpret_cast<const char *>(info));
	}
}

void
set_cpu_class()
{
	cpu_class = cpu < nitems(i386_cpus) ? i386_cpus[cpu].cpu_class : CPUCLASS_686;
}

// Besides printing, this fills in cpu_class, the extended feature words and the clock rate, and
// may change cpu, cpu_feature and tsc_is_broken. It is therefore not a pure display routine that
// can be dropped or moved freely.
void
printcpuinfo()
{
	set_cpu_class();
	printf("CPU: ");
	// A starting name only. The vendor branches below replace it, while a vendor without a branch,
	// such as Cyrix, keeps it unless a brand string is found.
	strlcpy(cpu_model, cpu < nitems(i386_cpus) ? i386_cpus[cpu].cpu_name : "",
	    sizeof(cpu_model));

	u_int regs[4];
	bool intel = vendor_is("GenuineIntel"), amd = vendor_is("AuthenticAMD");
	if (cpu_high > 0 && (intel || amd || vendor_is("GenuineTMx86") ||
	    vendor_is("TransmetaCPU") || vendor_is("Geode by NSC"))) {
		do_cpuid(0x80000000, regs);
		// A processor without extended leaves may answer with unrelated data, so the top bit is
		// checked before the value is believed.
		if (regs[0] & 0x80000000) {
			cpu_exthigh = regs[0];
			if (cpu_exthigh > 0x80000003) {
				u_int *brand = reinterpret_cast<u_int *>(cpu_brand);
				for (u_int i = 0; i < 3; i++) {
					do_cpuid(0x80000002 + i, regs);
					for (int r = 0; r < 4; r++)
						brand[i * 4 + r] = regs[r];
				}
				// The processor supplies all 48 bytes, so termination is forced here rather than
				// assumed.
				cpu_brand[sizeof(cpu_brand) - 1] = '\0';
			}
		}
	}
	if ((intel || amd) && cpu_exthigh > 0x80000000) {
		do_cpuid(0x80000001, regs);
		// The mask picks the bits that mirror the standard word. One set in both is dropped so the
		// banner does not list it twice; one set only in the extended word survives and prints as
		// an <s..> name.
		amd_feature = regs[3] & ~(cpu_feature & 0x0183f3ff);
		amd_feature2 = regs[2];
	}
	if ((intel || amd) && cpu_exthigh > 0x80000007) {
		do_cpuid(0x80000008, regs);
		cpu_procinfo2 = regs[2];
	}

	if (intel) {
		// Emptied because intel_model() only appends; without this the table name would precede
		// the new one. The same holds for amd_model(), whereas centaur_model() overwrites.
		strlcpy(cpu_model, "", sizeof(cpu_model));
		intel_model();
	} else if (amd) {
		strlcpy(cpu_model, "", sizeof(cpu_model));
		amd_model();
	} else if (vendor_is("CentaurHauls")) {
		centaur_model();
	} else if (vendor_is("RiseRiseRise")) {
		strlcpy(cpu_model, "Rise ", sizeof(cpu_model));
		cat((cpu_id & 0xff0) == 0x500 ? "mP6" : "Unknown");
	} else if (vendor_is("IBM")) {
		strlcpy(cpu_model, "Blue Lightning CPU", sizeof(cpu_model));
	} else if (vendor_is("Geode by NSC")) {
		// The comparison includes the stepping, so another stepping of the same model falls
		// through to the unknown name.
		if ((cpu_id & 0xfff) == 0x540) {
			strlcpy(cpu_model, "Geode SC1100", sizeof(cpu_model));
			cpu = CPU_GEODE1100;
			tsc_is_broken = 1;
		} else {
			strlcpy(cpu_model, "Geode/NSC unknown", sizeof(cpu_model));
		}
	}

	// Brand strings may be padded with leading blanks. One that is empty or all blanks leaves the
	// model name built above in place.
	const char *brand = cpu_brand;
	while (*brand == ' ')
		brand++;
	if (*brand != '\0')
		strlcpy(cpu_model, brand, sizeof(cpu_model));

	printf("%s (", cpu_model);
	switch (cpu_class) {
	case CPUCLASS_286: printf("286"); break;
	case CPUCLASS_386: printf("386"); break;
	case CPUCLASS_686:
		hw_clockrate = (tsc_freq + 5000) / 1000000;
		// Both parts add the same 4999 Hz before dividing, so a carry reaches the whole megahertz
		// consistently: 999996000 Hz prints as 1000.00, not 999.00.
		printf("%jd.%02d-MHz ", static_cast<intmax_t>((tsc_freq + 4999) / 1000000),
		    static_cast<int>(((tsc_freq + 4999) / 10000) % 100));
		printf("686");
		break;
	default: printf("Unknown"); break;
	}
	printf("-class CPU)\n");

	// Remembers whether the detail line was started, so that the closing newline appears only
	// then.
	bool printed = false;
	if (cpu_vendor[0] != '\0') {
		printf("  Origin = \"%s\"", cpu_vendor);
		printed = true;
	}
	if (cpu_id != 0) {
		printf("  Id = 0x%x", cpu_id);
		printed = true;
	}
	if (intel || amd || vendor_is("GenuineTMx86") || vendor_is("TransmetaCPU") ||
	    vendor_is("RiseRiseRise") || vendor_is("CentaurHauls") ||
	    vendor_is("Geode by NSC") ||
	    (vendor_is("CyrixInstead") && (cpu_id & 0xf00) >= 0x600)) {
		printf("  Stepping = %u", cpu_id & 0xf);
		if (vendor_is("CyrixInstead"))
			printf("  DIR=0x%04x", cyrix_did);
		if (cpu_high > 0) {
			printf_bits("\n  Features=0x%b", cpu_feature, features_bits);
			if (cpu_feature2 != 0)
				printf_bits("\n  Features2=0x%b", cpu_feature2, features2_bits);
			if (amd_feature != 0)
				printf_bits("\n  AMD Features=0x%b", amd_feature, amd_features_bits);
			if (amd_feature2 != 0)
				printf_bits("\n  AMD Features2=0x%b", amd_feature2, amd_features2_bits);
			// Clears the bit in the global word after the Features line has printed. The banner
			// thus still shows HTT, while the thread count below and later readers of cpu_feature
			// see it absent.
			if (amd && (cpu_feature & 0x10000000)) {
				cpu_feature &= ~0x10000000u;
				if (bootverbose)
					printf("\n    HTT bit cleared - Quilmar does not have licensing issues requiring it.\n");
			}
			// Without the HTT bit the count field is not used and one logical processor is
			// assumed. With it, cpu_procinfo 0x00020800 gives 2.
			int logical = (cpu_feature & 0x10000000) ? (cpu_procinfo >> 16) & 0xff : 1;
			int cores = 1;
			if (amd && (amd_feature2 & 0x2)) {
				// The field stores the number of cores minus one, so 1 means two cores.
				cores = (cpu_procinfo2 & 0xff) + 1;
			} else if (intel && cpu_high >= 4) {
				do_cpuid(4, regs);
				cores = (regs[0] >> 26) + 1;
			}
			if (cores > 1)
				printf("\n  Cores per package: %d", cores);
			if (cores > 0 && logical / cores > 1)
				printf("\n  Logical CPUs per core: %d", logical / cores);
		}
	}
	if (printed)
		printf("\n");
	if (bootverbose) {
		if (amd)
			print_AMD_info();
		else if (vendor_is("GenuineTMx86") || vendor_is("TransmetaCPU"))
			print_transmeta_info();
	}
}

// Reads the class that set_cpu_class() stores, so it must follow that call. The comparison relies
// on the CPUCLASS_* values rising with each generation.
void
panicifcpuunsupported()
{
	if (cpu_class <= CPUCLASS_586)
		panic("CPU class not configured");
}

namespace {

// Bit positions count from zero here, one less than the numbers in features_bits.
constexpr u_int FEATURE_PSE = 1u << 3, FEATURE_TSC = 1u << 4, FEATURE_APIC = 1u << 9,
	FEATURE_PGE = 1u << 13, FEATURE_CMOV = 1u << 15;

} // namespace

// Everything past the class check is built with conditional moves, which
// some 686-class parts (early VIA C3) lack.
void
panicifcpulackscmov()
{
	if (!(cpu_feature & FEATURE_CMOV))
		panic("CPU without conditional moves (CMOV) not configured");
}

// One line for each feature the kernel uses when the processor has it,
// naming what it does instead.
void
printcpufallbacks()
{
	// A line prints when its bit is clear, so a processor with all four features prints nothing.
	// The loop only reports; it does not select the fallbacks.
	static const struct {
		u_int bit;
		const char *line;
	} wanted[] = {
		{FEATURE_TSC, "CPU: no TSC: no TSC timecounter, the i8254 keeps the time\n"},
		{FEATURE_PSE, "CPU: no PSE: the kernel is mapped with 4-KB pages\n"},
		{FEATURE_PGE, "CPU: no PGE: kernel mappings are not global\n"},
		{FEATURE_APIC, "CPU: no local APIC: interrupts through the 8259 pair, "
		    "clock from the i8254\n"},
	};
	for (const auto &w : wanted)
		if (!(cpu_feature & w.bit))
			printf("%s", w.line);
}

} // namespace kernel
