// The loader stand-in. QEMU's multiboot support gives it the kernel ELF
// (and later the root image and other modules) as modules; it places them
// the way the kernel's boot entry expects and calls the entry:
//
//   0x400000        the kernel's segments
//   kernel end      the symbol block: size, symbols, size, strings
//   next page       every further module, page-aligned
//   then            the static environment, then the preload metadata
//
// All of it stays below 256 MiB: the kernel's bootstrap tables map the
// image whole, and the rest of the kernel's address space is its own.
// Addresses handed to the kernel (environment, metadata, symbols) are
// physical; the kernel adds its base itself.
//
// A module of type "nfs_diskless" is no module for the kernel: it is the
// diskless boot record, written into the kernel's own data before the
// kernel starts, as a network boot loader fills it.

#include "elf_image.h"
#include "multiboot.h"
#include "sys/elf32.h"
#include "sys/libkern.h"
#include "sys/linker.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "machine/bootinfo.h"
#include "machine/cpufunc.h"

using namespace kernel;

extern "C" char loader_end[];

namespace boot {

namespace {

constexpr uint32_t KERNEL_LOAD = 0x400000;
constexpr uint32_t MAP_LIMIT = 256u << 20;	// the image's bound
constexpr uint32_t PAGE = 4096;
constexpr int MAX_MODULES = 16;
constexpr int MAX_STRING = 1024;
constexpr u_int COM1 = 0x3f8;
constexpr u_int DEBUG_EXIT = 0xf4;

inline uint32_t
page_up(uint32_t x)
{
	return (x + PAGE - 1) & ~(PAGE - 1);
}

inline uint8_t *
phys(uint32_t pa)
{
	return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(pa));
}

void
serial_init()
{
	outb(COM1 + 1, 0);
	outb(COM1 + 3, 0x80);
	outb(COM1 + 0, 1);	// 115200 baud
	outb(COM1 + 1, 0);
	outb(COM1 + 3, 0x03);
	outb(COM1 + 2, 0x07);
}

void
serial_putc(int c, void *)
{
	if (c == '\n')
		serial_putc('\r', nullptr);
	for (int i = 0; i < 100000 && !(inb(COM1 + 5) & 0x20); i++)
		continue;
	outb(COM1, c);
}

void
say(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	kvprintf(fmt, serial_putc, nullptr, 10, ap);
	va_end(ap);
}

// Stops for good: QEMU leaves with status (code << 1) | 1.
[[noreturn]] void
stop(int code)
{
	outb(DEBUG_EXIT, code);
	halt_forever();
}

[[noreturn]] void
fail(const char *fmt, ...)
{
	say("boot: ");
	va_list ap;
	va_start(ap, fmt);
	kvprintf(fmt, serial_putc, nullptr, 10, ap);
	va_end(ap);
	say("\nboot: stopped\n");
	stop(2);
}

// What multiboot told us, copied out of the memory that is about to be
// reused.
struct module {
	uint32_t start, size;
	char string[MAX_STRING];
	uint32_t placed;	// final physical address
	bool elf;		// a shared object, laid out by its segments
	bool diskless;		// the diskless boot record, not passed on as a module
	elf_module_layout layout;
	elf_symbols sym;
	uint32_t ssym, esym;	// its symbol block
};
module modules[MAX_MODULES];
int nmodules;
char cmdline[MAX_STRING];
uint32_t mem_top;	// first byte above usable memory
uint32_t mem_lower, mem_upper;	// KiB, as the firmware reports them

void
copy_string(char *dst, uint32_t src)
{
	dst[0] = '\0';
	if (src == 0)
		return;
	strlcpy(dst, reinterpret_cast<const char *>(phys(src)), MAX_STRING);
}

void
take_multiboot(uint32_t magic, const multiboot_info *mbi)
{
	if (magic != MULTIBOOT_BOOTLOADER_MAGIC)
		fail("not started by a multiboot loader (magic %#x)", magic);
	if (!(mbi->flags & MBI_MEMORY))
		fail("no memory size from the firmware");
	mem_lower = mbi->mem_lower;
	mem_upper = mbi->mem_upper;
	mem_top = 0x100000 + mbi->mem_upper * 1024;
	if (mbi->flags & MBI_CMDLINE)
		copy_string(cmdline, mbi->cmdline);
	if (!(mbi->flags & MBI_MODS) || mbi->mods_count == 0)
		fail("no kernel: give the kernel ELF as the first module");
	if (mbi->mods_count > MAX_MODULES)
		fail("too many modules (%u, at most %d)", mbi->mods_count, MAX_MODULES);
	auto *mods = reinterpret_cast<const multiboot_module *>(phys(mbi->mods_addr));
	nmodules = mbi->mods_count;
	for (int i = 0; i < nmodules; i++) {
		if (mods[i].mod_end < mods[i].mod_start)
			fail("module %d has a negative size", i);
		modules[i].start = mods[i].mod_start;
		modules[i].size = mods[i].mod_end - mods[i].mod_start;
		copy_string(modules[i].string, mods[i].string);
	}
}

// Clears the way for the final layout, [KERNEL_LOAD, final_end): what the
// loader reads again goes above everything, where nothing is placed. Of the
// kernel file only the staged pieces move (its debugging sections are most
// of it, and every page the emulator touches for the first time costs);
// another module moves only when it lies in the way.
void
stage_modules(uint32_t final_end, const elf_symbols &ksym, elf_symbols *staged_sym)
{
	uint32_t top = final_end;
	for (int i = 0; i < nmodules; i++)
		if (modules[i].start + modules[i].size > top)
			top = modules[i].start + modules[i].size;
	uint32_t dst = page_up(top);
	module &k = modules[0];
	uint32_t ksize = elf_staged_size(phys(k.start), ksym);
	if (dst + ksize > mem_top || dst + ksize < dst)
		fail("not enough memory to stage the modules");
	*staged_sym = elf_stage_kernel(phys(k.start), ksym, phys(dst));
	k.start = dst;
	k.size = ksize;
	dst = page_up(dst + ksize);
	for (int i = 1; i < nmodules; i++) {
		module &m = modules[i];
		if (m.start >= final_end || m.start + m.size <= KERNEL_LOAD)
			continue;
		if (dst + m.size > mem_top || dst + m.size < dst)
			fail("not enough memory to stage the modules");
		memcpy(phys(dst), phys(m.start), m.size);
		m.start = dst;
		dst = page_up(dst + m.size);
	}
}

// The first word of a module string is its path; "type=..." names its
// kind.
void
module_name(const module &m, char *name, char *type)
{
	const char *s = m.string;
	int n = 0;
	while (*s && *s != ' ' && n < MAX_STRING - 1)
		name[n++] = *s++;
	name[n] = '\0';
	type[0] = '\0';
	for (const char *p = s; *p; p++) {
		if (strncmp(p, "type=", 5) == 0 && (p == s || p[-1] == ' ')) {
			int k = 0;
			for (p += 5; *p && *p != ' ' && k < 63; p++)
				type[k++] = *p;
			type[k] = '\0';
			break;
		}
	}
}

// The preload metadata, built record by record.
struct metadata_writer {
	uint32_t at, limit;

	void
	put(uint32_t type, const void *data, uint32_t len)
	{
		uint32_t need = 8 + ((len + 3) & ~3u);
		if (at + need > limit)
			fail("the preload metadata does not fit below 256 MiB");
		auto *w = reinterpret_cast<uint32_t *>(phys(at));
		w[0] = type;
		w[1] = len;
		if (len != 0)
			memcpy(w + 2, data, len);
		memset(phys(at + 8 + len), 0, need - 8 - len);
		at += need;
	}
	void put_string(uint32_t type, const char *s) { put(type, s, strlen(s) + 1); }
	void put_word(uint32_t type, uint32_t v) { put(type, &v, 4); }
};

bool
has_char(const char *s, char c, uint32_t len)
{
	for (uint32_t i = 0; i < len; i++)
		if (s[i] == c)
			return true;
	return false;
}

struct boot_flag {
	char letter;
	uint32_t bit;
};
constexpr boot_flag boot_flags[] = {
	{'a', RB_ASKNAME}, {'C', RB_CDROM}, {'d', RB_KDB}, {'D', 0x20000000},
	{'g', RB_GDB}, {'h', RB_SERIAL}, {'m', RB_MUTE}, {'p', RB_PAUSE},
	{'r', RB_DFLTROOT}, {'s', RB_SINGLE}, {'v', RB_VERBOSE},
};

// Splits the command line: the first word is the loader's own path,
// "-x..." words are boot flags, "name=value" words form the environment.
uint32_t
build_environment(uint32_t at, uint32_t limit, uint32_t *howto, int *version)
{
	const char *s = cmdline;
	while (*s && *s != ' ')
		s++;
	uint32_t start = at;
	while (*s) {
		while (*s == ' ')
			s++;
		const char *word = s;
		while (*s && *s != ' ')
			s++;
		uint32_t len = s - word;
		if (len == 0)
			break;
		if (word[0] == '-') {
			for (uint32_t i = 1; i < len; i++) {
				bool known = false;
				for (const boot_flag &f : boot_flags) {
					if (f.letter == word[i]) {
						*howto |= f.bit;
						known = true;
					}
				}
				if (!known)
					say("boot: ignoring unknown boot flag -%c\n", word[i]);
			}
			continue;
		}
		if (!has_char(word, '=', len)) {
			say("boot: ignoring \"%.*s\": not name=value\n", int(len), word);
			continue;
		}
		if (strncmp(word, "boot.bootinfo_version=", 22) == 0)
			*version = int(strtol(word + 22, nullptr, 0));
		if (at + len + 2 > limit)
			fail("the environment does not fit below 256 MiB");
		memcpy(phys(at), word, len);
		phys(at)[len] = '\0';
		at += len + 1;
	}
	phys(at)[0] = '\0';	// an empty string ends the block
	if (at == start)
		phys(at)[1] = '\0';
	return at + 1;
}

struct bootinfo bi;
char kernel_path[MAX_STRING];

// Lays out the symbol block at `at`: size, symbols (padded), size, strings.
uint32_t
place_symbols(const uint8_t *image, const elf_symbols &sym, uint32_t at)
{
	uint32_t need = 4 + ((sym.symsize + 3) & ~3u) + 4 + sym.strsize;
	if (at + need > MAP_LIMIT)
		fail("the kernel's symbols do not fit below 256 MiB");
	*reinterpret_cast<uint32_t *>(phys(at)) = sym.symsize;
	memcpy(phys(at + 4), image + sym.symoff, sym.symsize);
	uint32_t p = at + 4 + ((sym.symsize + 3) & ~3u);
	*reinterpret_cast<uint32_t *>(phys(p)) = sym.strsize;
	memcpy(phys(p + 4), image + sym.stroff, sym.strsize);
	return p + 4 + sym.strsize;
}

// The diskless boot record a module of type "nfs_diskless" holds: its 648
// bytes (the current form) or 588 (the older one) go into the kernel's
// record of that form, in its initialised data, and the word beside it
// says which form is there (3 or 1). The kernel checks what the record
// says; here only its size and the kernel's places are.
void
fill_diskless(const uint8_t *image, const elf_symbols &sym, const module &m)
{
	const char *record = m.size == 648 ? "nfsv3_diskless" : m.size == 588 ? "nfs_diskless" :
	    nullptr;
	if (record == nullptr)
		fail("%s: a diskless record is 648 bytes (588 in the older form), not %u", m.string,
		    m.size);
	uint32_t va, size, pa;
	if (!elf_object_symbol(image, sym, record, &va, &size) || size != m.size ||
	    !elf_file_backed(image, va, size, &pa))
		fail("the kernel holds no %u-byte %s in its initialised data", m.size, record);
	uint32_t vva, vsize, vpa;
	if (!elf_object_symbol(image, sym, "nfs_diskless_valid", &vva, &vsize) || vsize != 4 ||
	    !elf_file_backed(image, vva, 4, &vpa))
		fail("the kernel holds no nfs_diskless_valid in its initialised data");
	memcpy(phys(pa), phys(m.start), m.size);
	uint32_t form = m.size == 648 ? 3 : 1;
	memcpy(phys(vpa), &form, 4);
	say("boot: diskless record (%s) from %s\n", record, m.string);
}

// A 386 cannot set the alignment-check flag. The kernel's locks use the
// 486's CMPXCHG, so there it would fault before its console is up: it is
// stopped here with a line instead.
bool
cpu_is_386()
{
	uint32_t saved, flipped;
	__asm__ __volatile__(
	    "pushfl; popl %0; movl %0, %1; xorl $0x40000, %1; pushl %1; popfl;"
	    "pushfl; popl %1; pushl %0; popfl"
	    : "=&r"(saved), "=&r"(flipped) : : "cc");
	return ((saved ^ flipped) & 0x40000) == 0;
}

} // namespace

extern "C" [[noreturn]] void
loader_main(uint32_t magic, const multiboot_info *mbi)
{
	serial_init();
	if (cpu_is_386())
		fail("a 386-class processor cannot run the kernel: it needs a 486 or later");
	take_multiboot(magic, mbi);
	// Check the kernel where it lies before anything moves.
	module &kmod = modules[0];
	elf_extent ext;
	elf_error err = elf_check_kernel(phys(kmod.start), kmod.size, KERNEL_LOAD,
	    MAP_LIMIT, &ext);
	if (err != ELF_OK)
		fail("%s: %s", kmod.string[0] ? kmod.string : "module 0", elf_error_text(err));
	elf_symbols sym;
	err = elf_find_symbols(phys(kmod.start), kmod.size, &sym);
	if (err != ELF_OK)
		fail("%s: symbol table: %s", kmod.string, elf_error_text(err));

	// The final layout can reach at most this far: the kernel, its
	// symbols and every module, each page-aligned, plus two pages of
	// environment and metadata per module.
	uint32_t reach = page_up(ext.end) +
	    page_up(4 + ((sym.symsize + 3) & ~3u) + 4 + sym.strsize);
	int ndiskless = 0;
	for (int i = 1; i < nmodules; i++) {
		module &m = modules[i];
		static char mname[MAX_STRING], mtype[64];
		module_name(m, mname, mtype);
		m.diskless = strcmp(mtype, "nfs_diskless") == 0;
		if (m.diskless && ndiskless++ != 0)
			fail("%s: a second diskless record", m.string);
		m.elf = (mtype[0] == '\0' || strcmp(mtype, "elf module") == 0) &&
		    elf_layout_module(phys(m.start), m.size, MAP_LIMIT, &m.layout) == ELF_OK;
		if (m.elf)
			(void)elf_find_symbols(phys(m.start), m.size, &m.sym);
		// A laid-out module needs its image and its symbol block.
		reach += page_up(m.size) + (m.elf ? page_up(m.layout.size) + page_up(m.size) : 0);
	}
	reach += (nmodules + 2) * 2 * PAGE;
	if (reach > MAP_LIMIT || reach > mem_top)
		fail("the kernel and its modules do not fit below 256 MiB");
	stage_modules(reach > uint32_t(uintptr_t(loader_end)) ? reach :
	    uint32_t(uintptr_t(loader_end)), sym, &sym);

	// Load the kernel's segments from the staged copy.
	const uint8_t *image = phys(kmod.start);
	auto *eh = reinterpret_cast<const Elf32_Ehdr *>(image);
	auto *ph = reinterpret_cast<const Elf32_Phdr *>(image + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type != PT_LOAD || ph[i].p_memsz == 0)
			continue;
		memcpy(phys(ph[i].p_paddr), image + ph[i].p_offset, ph[i].p_filesz);
		memset(phys(ph[i].p_paddr + ph[i].p_filesz), 0,
		    ph[i].p_memsz - ph[i].p_filesz);
	}

	for (int i = 1; i < nmodules; i++) {
		if (modules[i].diskless) {
			if (!sym.present)
				fail("the kernel has no symbol table to find its diskless record by");
			fill_diskless(image, sym, modules[i]);
		}
	}

	uint32_t at = page_up(ext.end);
	uint32_t ssym = 0, esym = 0;
	if (sym.present) {
		ssym = at;
		esym = place_symbols(image, sym, at);
		at = page_up(esym);
	}

	char name[MAX_STRING], type[64];
	for (int i = 1; i < nmodules; i++) {
		module &m = modules[i];
		if (m.diskless)
			continue;
		if (m.elf) {
			// A shared-object module is laid out as the kernel linker
			// expects it: its segments in place, then its symbols.
			elf_place_module(phys(m.start), m.layout, phys(at));
			m.placed = at;
			at = page_up(at + m.layout.size);
			if (m.sym.present) {
				m.ssym = at;
				m.esym = place_symbols(phys(m.start), m.sym, at);
				at = page_up(m.esym);
			}
			continue;
		}
		memmove(phys(at), phys(m.start), m.size);
		m.placed = at;
		at = page_up(at + m.size);
	}

	uint32_t howto = RB_BOOTINFO;
	int version = BOOTINFO_VERSION;
	uint32_t envp = at;
	at = (build_environment(at, MAP_LIMIT, &howto, &version) + 3) & ~3u;

	metadata_writer md = {at, MAP_LIMIT};
	module_name(kmod, name, type);
	strlcpy(kernel_path, name[0] ? name : "/boot/kernel/kernel", sizeof(kernel_path));
	md.put_string(MODINFO_NAME, kernel_path);
	md.put_string(MODINFO_TYPE, "elf kernel");
	md.put_word(MODINFO_ADDR, ext.start);
	md.put_word(MODINFO_SIZE, ext.end - ext.start);
	if (sym.present) {
		md.put_word(MODINFO_METADATA | MODINFOMD_SSYM, ssym);
		md.put_word(MODINFO_METADATA | MODINFOMD_ESYM, esym);
	}
	for (int i = 1; i < nmodules; i++) {
		if (modules[i].diskless)
			continue;
		module_name(modules[i], name, type);
		if (type[0] == '\0') {
			bool elf = modules[i].size >= 4 && phys(modules[i].placed)[0] == 0x7f &&
			    phys(modules[i].placed)[1] == 'E';
			strlcpy(type, elf ? "elf module" : "md_image", sizeof(type));
		}
		md.put_string(MODINFO_NAME, name);
		md.put_string(MODINFO_TYPE, type);
		const module &m = modules[i];
		if (m.elf && strcmp(type, "elf module") == 0) {
			md.put_word(MODINFO_ADDR, m.placed - m.layout.base);
			md.put_word(MODINFO_SIZE, m.layout.size);
			md.put_word(MODINFO_METADATA | MODINFOMD_DYNAMIC, m.layout.dynamic);
			if (m.sym.present) {
				md.put_word(MODINFO_METADATA | MODINFOMD_SSYM, m.ssym);
				md.put_word(MODINFO_METADATA | MODINFOMD_ESYM, m.esym);
			}
			continue;
		}
		md.put_word(MODINFO_ADDR, modules[i].placed);
		md.put_word(MODINFO_SIZE, modules[i].size);
	}
	md.put(MODINFO_END, nullptr, 0);
	uint32_t modulep = at;
	uint32_t kernend = page_up(md.at);

	bi.bi_version = version;
	bi.bi_kernelname = uint32_t(uintptr_t(kernel_path));
	bi.bi_size = sizeof(bi);
	bi.bi_memsizes_valid = 1;
	bi.bi_basemem = mem_lower;
	bi.bi_extmem = mem_upper;
	bi.bi_symtab = ssym;
	bi.bi_esymtab = esym;
	bi.bi_kernend = kernend;
	bi.bi_envp = envp;
	bi.bi_modulep = modulep;

	say("boot: kernel %s at %#x-%#x, entry %#x, %d module(s), end %#x\n",
	    kernel_path, ext.start, ext.end, ext.entry, nmodules - 1 - ndiskless, kernend);

	// The current convention: a near call with a return address, six
	// words of arguments, the fifth zero.
	using entry_fn = int (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
	    struct bootinfo *);
	auto entry = reinterpret_cast<entry_fn>(uintptr_t(ext.entry));
	int status = entry(howto, 0, 0, 0, 0, &bi);
	say("boot: kernel returned %d\n", status);
	stop(3);
}

} // namespace boot
