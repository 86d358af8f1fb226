// The ELF link loader on the host: a real module built by the tree is read
// from memory, relocated, searched and unloaded; damaged copies of it are
// refused with ENOEXEC and never read or written past their buffers.

#include <gtest/gtest.h>
#include <fstream>
#include <cstring>
#include <iterator>

#include "link_elf_image.h"
#include "sys/link_elf.h"
#include "sys/linker_private.h"
#include "sys/module.h"
#include "sys/malloc.h"
#include "sys/stack.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

std::vector<uint8_t>
module_file(const char *name)
{
	std::ifstream in(std::string(KLD_MODULE_DIR "/") + name, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t>
plain_module()
{
	return module_file("kldtest_plain.ko");
}

// The file's section of that name, or null.
const Elf32_Shdr *
section(const std::vector<uint8_t> &b, const char *name)
{
	auto *h = reinterpret_cast<const Elf32_Ehdr *>(b.data());
	auto *sh = reinterpret_cast<const Elf32_Shdr *>(b.data() + h->e_shoff);
	const char *names = reinterpret_cast<const char *>(b.data() + sh[h->e_shstrndx].sh_offset);
	for (int i = 0; i < h->e_shnum; i++)
		if (strcmp(names + sh[i].sh_name, name) == 0)
			return &sh[i];
	return nullptr;
}

class LinkElfTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		static bool ready;
		if (!ready) {
			link_elf_init_kernel(nullptr, nullptr);
			linker_source_open_hook = link_elf_test::open_file;
			ready = true;
		}
		image = plain_module();
		ASSERT_GT(image.size(), sizeof(Elf32_Ehdr));
	}
	int load(const std::vector<uint8_t> &bytes, linker_file_t *lf)
	{
		link_elf_test::files()["/m/plain.ko"] = bytes;
		*lf = nullptr;
		try {
			return linker_load_file("/m/plain.ko", lf);
		} catch (const host_panic &p) {
			ADD_FAILURE() << p.message;
			return -1;
		}
	}
public:
	Elf32_Ehdr *hdr(std::vector<uint8_t> &b) { return reinterpret_cast<Elf32_Ehdr *>(b.data()); }
	Elf32_Phdr *phdr(std::vector<uint8_t> &b, int i)
	{
		return reinterpret_cast<Elf32_Phdr *>(b.data() + hdr(b)->e_phoff) + i;
	}
	std::vector<uint8_t> image;
};

TEST_F(LinkElfTest, LoadsRelocatesAndUnloadsWithoutLeaving)
{
	u_int before = malloc_type_mem_used(M_LINKER);
	linker_file_t lf;
	ASSERT_EQ(load(image, &lf), 0);
	ASSERT_NE(lf, nullptr);
	EXPECT_STREQ(lf->filename, "plain.ko");
	auto *value = reinterpret_cast<int *>(linker_file_lookup_symbol(lf, "kldplain_value", 0));
	ASSERT_NE(value, nullptr);
	EXPECT_EQ(*value, 7);
	// R_386_32 against the module's own symbols.
	auto **ptr = reinterpret_cast<int **>(linker_file_lookup_symbol(lf, "kldplain_ptr", 0));
	ASSERT_NE(ptr, nullptr);
	EXPECT_EQ(*ptr, value);
	auto *fnptr = reinterpret_cast<caddr_t *>(linker_file_lookup_symbol(lf, "kldplain_fnptr", 0));
	EXPECT_EQ(*fnptr, linker_file_lookup_symbol(lf, "kldplain_fn", 0));
	// The relative relocation of a static pointer: inside the image.
	caddr_t fn = linker_file_lookup_symbol(lf, "kldplain_fn", 0);
	EXPECT_GE(fn, lf->address);
	EXPECT_LT(fn, lf->address + lf->size);
	EXPECT_EQ(linker_file_lookup_symbol(lf, "nothing_here", 0), nullptr);

	// The nearest symbol search answers with the function's name.
	c_linker_sym_t sym;
	long diff;
	linker_symval_t val;
	ASSERT_EQ(LINKER_SEARCH_SYMBOL(lf, fn + 2, &sym, &diff), 0);
	ASSERT_EQ(LINKER_SYMBOL_VALUES(lf, sym, &val), 0);
	EXPECT_STREQ(val.name, "kldplain_fn");
	EXPECT_EQ(diff, 2);
	// Stack traces name the module's function through the same search.
	const char *name;
	long offset;
	stack_symbol(vm_offset_t(fn + 2), &name, &offset);
	EXPECT_STREQ(name, "kldplain_fn");
	EXPECT_EQ(offset, 2);

	// Loading the same name again takes a reference.
	linker_file_t again;
	ASSERT_EQ(load(image, &again), 0);
	EXPECT_EQ(again, lf);
	EXPECT_EQ(lf->refs, 2);
	EXPECT_EQ(linker_file_unload(lf, LINKER_UNLOAD_NORMAL), 0);
	EXPECT_EQ(linker_file_unload(lf, LINKER_UNLOAD_NORMAL), 0);
	EXPECT_EQ(linker_find_file_by_name("plain.ko"), nullptr);
	EXPECT_EQ(malloc_type_mem_used(M_LINKER), before);
	// Once unloaded its addresses name nothing.
	stack_symbol(vm_offset_t(fn + 2), &name, &offset);
	EXPECT_STREQ(name, "Unknown func");
	EXPECT_EQ(offset, 0);
}

// The start-up and teardown records a module's sets point at are checked
// whole before any is called: each inside the file and naming a function
// in its code. A record laid over the file's own header names a null
// function; others name none, data, or a place past the image.
TEST_F(LinkElfTest, StartupRecordsMustNameCodeOfTheFile)
{
	linker_file_t lf;
	ASSERT_EQ(load(image, &lf), 0);
	ASSERT_NE(lf->text, nullptr);
	EXPECT_EQ(lf->text, lf->address) << "the first segment holds the code";
	EXPECT_GT(lf->text_size, 0u);
	EXPECT_LT(lf->text_size, lf->size);
	auto fn = reinterpret_cast<sysinit_cfunc_t>(linker_file_lookup_symbol(lf, "kldplain_fn", 0));
	auto *data = linker_file_lookup_symbol(lf, "kldplain_value", 0);
	ASSERT_NE(fn, nullptr);
	ASSERT_NE(data, nullptr);
	// Two records in the image's last bytes (data the module does not use
	// past its end), on their boundary.
	using record = struct sysinit;
	uintptr_t at = (reinterpret_cast<uintptr_t>(lf->address) + lf->size - 2 * sizeof(record)) &
	    ~uintptr_t(alignof(record) - 1);
	auto *recs = reinterpret_cast<struct sysinit *>(at);
	const struct sysinit saved[2] = {recs[0], recs[1]};
	auto *header = reinterpret_cast<struct sysinit *>(lf->address);
	// The kernel's text, which the host does not know, made the one
	// function every module's registration record names.
	auto kernel_fn = reinterpret_cast<sysinit_cfunc_t>(&module_register_init);
	const caddr_t kernel_text = linker_kernel_file->text;
	const size_t kernel_text_size = linker_kernel_file->text_size;
	linker_kernel_file->text = reinterpret_cast<caddr_t>(kernel_fn);
	linker_kernel_file->text_size = 1;
	struct {
		const char *what;
		sysinit_cfunc_t second;	// the first names fn
		bool over_header;	// the second record is the file's header
		bool sound;
	} cases[] = {
	    {"both name the code", fn, false, true},
	    {"a null function", nullptr, false, false},
	    {"a function in the data", reinterpret_cast<sysinit_cfunc_t>(data), false, false},
	    {"a function past the image, not the kernel's",
	     reinterpret_cast<sysinit_cfunc_t>(lf->address + lf->size + 64), false, false},
	    {"the kernel's module registration", kernel_fn, false, true},
	    {"a record over the file's header", nullptr, true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		recs[0] = {SI_SUB_DRIVERS, 1, fn, nullptr};
		recs[1] = {SI_SUB_DRIVERS, 2, c.second, nullptr};
		struct sysinit *set[2] = {&recs[0], c.over_header ? header : &recs[1]};
		EXPECT_EQ(linker_file_startup_records_sound(lf, set, set + 2), c.sound);
		EXPECT_TRUE(linker_file_startup_records_sound(lf, set, set + 1));
	}
	// A placeholder is never run: it may name nothing.
	recs[0] = {SI_SUB_DUMMY, 0, nullptr, nullptr};
	struct sysinit *placeholder[1] = {&recs[0]};
	EXPECT_TRUE(linker_file_startup_records_sound(lf, placeholder, placeholder + 1));
	linker_kernel_file->text = kernel_text;
	linker_kernel_file->text_size = kernel_text_size;
	recs[0] = saved[0];
	recs[1] = saved[1];
	// The kernel's own records are trusted, but not a null function.
	struct sysinit kernel_rec = {SI_SUB_DRIVERS, 1, fn, nullptr};
	struct sysinit *kset[1] = {&kernel_rec};
	EXPECT_TRUE(linker_file_startup_records_sound(linker_kernel_file, kset, kset + 1));
	kernel_rec.func = nullptr;
	EXPECT_FALSE(linker_file_startup_records_sound(linker_kernel_file, kset, kset + 1));
	EXPECT_EQ(linker_file_unload(lf, LINKER_UNLOAD_NORMAL), 0);
}

// A module with a start-up record, its symbol relocations emptied so that
// it needs nothing from the kernel, and its set's one pointer relocated to
// the image's start: the record lies over the file's own header, inside
// the file and aligned, and names a null function. The load is refused
// before anything of the file runs, and gives back all it took.
TEST_F(LinkElfTest, AStartupRecordOverTheFilesHeaderIsRefused)
{
	std::vector<uint8_t> m = module_file("kldtest_c.ko");
	ASSERT_GT(m.size(), sizeof(Elf32_Ehdr));
	const Elf32_Shdr *rel = section(m, ".rel.dyn");
	const Elf32_Shdr *set = section(m, "set_sysinit_set");
	ASSERT_NE(rel, nullptr);
	ASSERT_NE(set, nullptr);
	ASSERT_EQ(set->sh_size, 4u) << "one start-up record";
	for (uint32_t off = 0; off + sizeof(Elf32_Rel) <= rel->sh_size; off += sizeof(Elf32_Rel)) {
		auto *r = reinterpret_cast<Elf32_Rel *>(m.data() + rel->sh_offset + off);
		if (ELF32_R_TYPE(r->r_info) != R_386_RELATIVE)
			r->r_info = R_386_NONE;
	}
	const uint32_t at_header = 0;	// relative to the image: its start
	memcpy(m.data() + set->sh_offset, &at_header, 4);
	u_int before = malloc_type_mem_used(M_LINKER);
	linker_file_t lf;
	EXPECT_EQ(load(m, &lf), ENOEXEC);
	EXPECT_EQ(linker_find_file_by_name("plain.ko"), nullptr);
	EXPECT_EQ(malloc_type_mem_used(M_LINKER), before);
}

TEST_F(LinkElfTest, DamagedHeadersAreRefused)
{
	struct damage {
		const char *what;
		void (*apply)(LinkElfTest *, std::vector<uint8_t> &);
	} cases[] = {
		{"not ELF", [](LinkElfTest *, std::vector<uint8_t> &b) { b[1] = 'X'; }},
		{"64-bit class", [](LinkElfTest *, std::vector<uint8_t> &b) { b[EI_CLASS] = 2; }},
		{"version", [](LinkElfTest *t, std::vector<uint8_t> &b) { t->hdr(b)->e_version = 2; }},
		{"relocatable", [](LinkElfTest *t, std::vector<uint8_t> &b) { t->hdr(b)->e_type = 1; }},
		{"machine", [](LinkElfTest *t, std::vector<uint8_t> &b) { t->hdr(b)->e_machine = 62; }},
		{"program headers past the page",
		    [](LinkElfTest *t, std::vector<uint8_t> &b) { t->hdr(b)->e_phoff = 4090; }},
		{"program header count",
		    [](LinkElfTest *t, std::vector<uint8_t> &b) { t->hdr(b)->e_phnum = 0xffff; }},
		{"segment past the file",
		    [](LinkElfTest *t, std::vector<uint8_t> &b) { t->phdr(b, 1)->p_filesz = 0x7ffffff; }},
		{"huge segment",
		    [](LinkElfTest *t, std::vector<uint8_t> &b) { t->phdr(b, 1)->p_memsz = 0xfffff000; }},
		{"truncated", [](LinkElfTest *, std::vector<uint8_t> &b) { b.resize(40); }},
		{"cut after the headers", [](LinkElfTest *, std::vector<uint8_t> &b) { b.resize(300); }},
	};
	for (const damage &d : cases) {
		std::vector<uint8_t> b = image;
		d.apply(this, b);
		linker_file_t lf;
		EXPECT_EQ(load(b, &lf), ENOEXEC) << d.what;
		EXPECT_EQ(linker_find_file_by_name("plain.ko"), nullptr) << d.what;
	}
}

// The dynamic section's entries, by tag, in the loaded image's file bytes.
Elf32_Dyn *
dynamic_entry(std::vector<uint8_t> &b, Elf32_Sword tag)
{
	auto *eh = reinterpret_cast<Elf32_Ehdr *>(b.data());
	auto *ph = reinterpret_cast<Elf32_Phdr *>(b.data() + eh->e_phoff);
	for (int i = 0; i < eh->e_phnum; i++) {
		if (ph[i].p_type != PT_DYNAMIC)
			continue;
		for (auto *dp = reinterpret_cast<Elf32_Dyn *>(b.data() + ph[i].p_offset);
		    dp->d_tag != DT_NULL; dp++)
			if (dp->d_tag == tag)
				return dp;
	}
	return nullptr;
}

TEST_F(LinkElfTest, DamagedTablesAreRefused)
{
	struct damage {
		const char *what;
		Elf32_Sword tag;
		Elf32_Word value;
	} cases[] = {
		{"hash table past the image", DT_HASH, 0x7ffffff0},
		{"string table past the image", DT_STRSZ, 0x7fffffff},
		{"relocations past the image", DT_RELSZ, 0x7ffffff8},
		{"relocation entry size", DT_RELENT, 12},
		{"symbol entry size", DT_SYMENT, 20},
	};
	for (const damage &d : cases) {
		std::vector<uint8_t> b = image;
		Elf32_Dyn *dp = dynamic_entry(b, d.tag);
		ASSERT_NE(dp, nullptr) << d.what;
		dp->d_val = d.value;
		linker_file_t lf;
		EXPECT_EQ(load(b, &lf), ENOEXEC) << d.what;
		EXPECT_EQ(linker_find_file_by_name("plain.ko"), nullptr) << d.what;
	}
	// A bucket count far beyond the image.
	std::vector<uint8_t> b = image;
	Elf32_Dyn *hash = dynamic_entry(b, DT_HASH);
	ASSERT_NE(hash, nullptr);
	reinterpret_cast<Elf32_Word *>(b.data() + hash->d_val)[0] = 0x100000;
	linker_file_t lf;
	EXPECT_EQ(load(b, &lf), ENOEXEC);
	// A relocation that writes outside the image.
	b = image;
	Elf32_Dyn *rel = dynamic_entry(b, DT_REL);
	ASSERT_NE(rel, nullptr);
	reinterpret_cast<Elf32_Rel *>(b.data() + rel->d_val)->r_offset = 0x7ffffff0;
	EXPECT_EQ(load(b, &lf), ENOEXEC);
	// A symbol index past the symbol table leaves the symbol undefined.
	b = image;
	auto *r = reinterpret_cast<Elf32_Rel *>(b.data() + dynamic_entry(b, DT_REL)->d_val);
	int n = int(dynamic_entry(b, DT_RELSZ)->d_val / sizeof(Elf32_Rel));
	for (int i = 0; i < n; i++)
		if (ELF32_R_TYPE(r[i].r_info) == R_386_32)
			r[i].r_info = (0xffffu << 8) | R_386_32;
	EXPECT_EQ(load(b, &lf), ENOENT);
	EXPECT_EQ(linker_find_file_by_name("plain.ko"), nullptr);
}

// The file's own symbol table is taken only when it links to a string
// table (not to section 0) and holds whole 16-byte symbols; otherwise the
// module loads with its dynamic symbols alone.
TEST_F(LinkElfTest, AFullSymbolTableMustLinkStringsAndHoldWholeSymbols)
{
	auto shdr = [](std::vector<uint8_t> &b, int i) {
		auto *eh = reinterpret_cast<Elf32_Ehdr *>(b.data());
		return reinterpret_cast<Elf32_Shdr *>(b.data() + eh->e_shoff) + i;
	};
	int symtab = -1, other = -1;
	for (int i = 0; i < hdr(image)->e_shnum; i++) {
		Elf32_Word type = shdr(image, i)->sh_type;
		if (type == SHT_SYMTAB)
			symtab = i;
		else if (i != 0 && type != SHT_STRTAB)
			other = i;
	}
	ASSERT_GE(symtab, 0);
	ASSERT_GE(other, 0);
	constexpr int KEEP = -1;
	struct {
		const char *what;
		int link;		// the table's link, or KEEP
		uint32_t short_by;	// bytes taken off its size
		bool taken;
	} cases[] = {
		{"as built", KEEP, 0, true},
		{"linked to section 0", 0, 0, false},
		{"linked to itself", symtab, 0, false},
		{"linked to a section of no strings", other, 0, false},
		{"half a symbol short", KEEP, 8, false},
	};
	for (auto &c : cases) {
		std::vector<uint8_t> b = image;
		Elf32_Shdr *sym = shdr(b, symtab);
		if (c.link != KEEP)
			sym->sh_link = Elf32_Word(c.link);
		sym->sh_size -= c.short_by;
		linker_file_t lf;
		ASSERT_EQ(load(b, &lf), 0) << c.what;
		auto *ef = reinterpret_cast<elf_file *>(lf);
		EXPECT_EQ(ef->symbase != nullptr, c.taken) << c.what;
		if (!c.taken)
			EXPECT_EQ(ef->ddbsymtab, ef->symtab) << c.what << ": the dynamic symbols";
		EXPECT_NE(linker_file_lookup_symbol(lf, "kldplain_value", 0), nullptr) << c.what;
		EXPECT_EQ(linker_file_unload(lf, LINKER_UNLOAD_NORMAL), 0) << c.what;
	}
}

// Random damage, the same every run: every byte flip of the headers and
// tables must end in a clean refusal or a load that unloads completely.
TEST_F(LinkElfTest, RandomDamageNeverEscapes)
{
	u_int before = malloc_type_mem_used(M_LINKER);
	uint32_t seed = 12345;
	auto next = [&seed]() {
		seed = seed * 1103515245 + 12345;
		return seed >> 8;
	};
	for (int round = 0; round < 1000; round++) {
		std::vector<uint8_t> b = image;
		int flips = 1 + int(next() % 4);
		for (int i = 0; i < flips; i++) {
			// Mostly the first page: headers, dynamic section, tables.
			size_t at = next() % (round % 4 == 0 ? b.size() : std::min<size_t>(b.size(), 1024));
			b[at] = uint8_t(next());
		}
		linker_file_t lf;
		if (load(b, &lf) == 0 && lf != nullptr)
			EXPECT_EQ(linker_file_unload(lf, LINKER_UNLOAD_FORCE), 0);
		EXPECT_EQ(linker_find_file_by_name("plain.ko"), nullptr) << round;
	}
	EXPECT_EQ(malloc_type_mem_used(M_LINKER), before);
}

TEST(ElfReloc, EveryListedType)
{
	// A fake lookup: symbol 1 is at 0x1000, everything else undefined.
	auto lookup = [](linker_file_t, Elf32_Word idx, int) -> Elf32_Addr {
		return idx == 1 ? 0x1000 : 0;
	};
	uint32_t words[4] = {0x10, 0x20, 0x30, 0x40};
	Elf32_Addr base = Elf32_Addr(reinterpret_cast<uintptr_t>(words));
	Elf32_Rel r32 = {0, (1u << 8) | R_386_32};
	ASSERT_EQ(elf_reloc(nullptr, base, &r32, ELF_RELOC_REL, lookup), 0);
	EXPECT_EQ(words[0], 0x1010u);
	Elf32_Rela pc = {4, (1u << 8) | R_386_PC32, 8};
	ASSERT_EQ(elf_reloc(nullptr, base, &pc, ELF_RELOC_RELA, lookup), 0);
	EXPECT_EQ(words[1], 0x1008u - (base + 4));
	Elf32_Rel got = {8, (1u << 8) | R_386_GLOB_DAT};
	ASSERT_EQ(elf_reloc(nullptr, base, &got, ELF_RELOC_REL, lookup), 0);
	EXPECT_EQ(words[2], 0x1000u);
	Elf32_Rel rel = {12, R_386_RELATIVE};
	ASSERT_EQ(elf_reloc(nullptr, base, &rel, ELF_RELOC_REL, lookup), 0);
	EXPECT_EQ(words[3], 0x40u) << "relative entries wait for the local pass";
	ASSERT_EQ(elf_reloc_local(nullptr, base, &rel, ELF_RELOC_REL, lookup), 0);
	EXPECT_EQ(words[3], base + 0x40);
	Elf32_Rel none = {0, R_386_NONE};
	EXPECT_EQ(elf_reloc(nullptr, base, &none, ELF_RELOC_REL, lookup), 0);
	Elf32_Rel undef = {0, (2u << 8) | R_386_32};
	EXPECT_EQ(elf_reloc(nullptr, base, &undef, ELF_RELOC_REL, lookup), -1);
	Elf32_Rel copy = {0, (1u << 8) | R_386_COPY};
	EXPECT_EQ(elf_reloc(nullptr, base, &copy, ELF_RELOC_REL, lookup), -1);
	Elf32_Rel jmp = {0, (1u << 8) | 7};
	EXPECT_EQ(elf_reloc(nullptr, base, &jmp, ELF_RELOC_REL, lookup), -1);
}

TEST(ElfHash, StandardValues)
{
	EXPECT_EQ(elf_hash(""), 0ul);
	EXPECT_EQ(elf_hash("printf"), 0x077905a6ul);
}


// A file of a class of the test's own, whose module-metadata set and
// records lie in a buffer the test lays out: every record, and the data a
// record points at, must be inside the file and on its type's boundary.
struct metadata_image {
	alignas(16) uint8_t bytes[256];
	const mod_metadata *set[1];
};
metadata_image *metadata_current;

int
metadata_lookup_set(linker_file_t, const char *name, void ***start, void ***stop, int *count)
{
	if (strcmp(name, "modmetadata_set") != 0)
		return ESRCH;
	*start = reinterpret_cast<void **>(const_cast<mod_metadata **>(metadata_current->set));
	*stop = *start + 1;
	if (count != nullptr)
		*count = 1;
	return 0;
}

kobj_method metadata_methods[] = {
	KOBJMETHOD(linker_lookup_set, metadata_lookup_set),
	KOBJMETHOD_END,
};
kobj_class metadata_class = {"metadata", metadata_methods, sizeof(linker_file), nullptr, 0,
    nullptr};

TEST(LinkerMetadata, RecordsMustBeWholeAndAligned)
{
	host_kernel_init();
	struct {
		const char *what;
		int type;
		size_t record_at;	// offsets into the image
		size_t data_at;
		int error;
		intptr_t handler = 0;	// a module's, from the image's start; 0: none
	} cases[] = {
		{"version record", MDT_VERSION, 16, 48, 0},
		{"dependency record", MDT_DEPEND, 16, 48, 0},
		{"module record", MDT_MODULE, 16, 48, 0},
		{"record across its boundary", MDT_VERSION, 17, 48, ENOEXEC},
		{"version data across its boundary", MDT_VERSION, 16, 49, ENOEXEC},
		{"dependency data across its boundary", MDT_DEPEND, 16, 50, ENOEXEC},
		{"module data across its boundary", MDT_MODULE, 16, 51, ENOEXEC},
		{"record past the end", MDT_VERSION, 248, 48, ENOEXEC},
		{"version data past the end", MDT_VERSION, 16, 256, ENOEXEC},
		{"dependency data past the end", MDT_DEPEND, 16, 248, ENOEXEC},
		{"module handler in the file", MDT_MODULE, 16, 48, 0, 200},
		{"module handler past the file", MDT_MODULE, 16, 48, ENOEXEC, 4096},
		{"module handler before the file", MDT_MODULE, 16, 48, ENOEXEC, -64},
	};
	for (const auto &c : cases) {
		metadata_image img{};
		metadata_current = &img;
		uint8_t *base = img.bytes;
		strcpy(reinterpret_cast<char *>(base + 96), "fakemod");
		const char *name = reinterpret_cast<const char *>(base + 96);
		// The module data record's name, wherever the case puts it.
		if (c.type == MDT_MODULE && c.data_at + sizeof(moduledata_t) <= sizeof(img.bytes)) {
			modeventhand_t handler = c.handler == 0 ? nullptr :
			    reinterpret_cast<modeventhand_t>(reinterpret_cast<intptr_t>(base) + c.handler);
			moduledata_t md = {name, handler, nullptr};
			memcpy(base + c.data_at, &md, sizeof(md));
		}
		mod_metadata rec = {1, c.type, base + c.data_at, name};
		if (c.record_at + sizeof(rec) <= sizeof(img.bytes))
			memcpy(base + c.record_at, &rec, sizeof(rec));
		img.set[0] = reinterpret_cast<const mod_metadata *>(base + c.record_at);

		linker_file_t lf = linker_make_file("/m/meta.ko", &metadata_class);
		ASSERT_NE(lf, nullptr);
		lf->address = reinterpret_cast<caddr_t>(base);
		lf->size = sizeof(img.bytes);
		mod_metadata **start = nullptr, **stop = nullptr;
		EXPECT_EQ(linker_file_metadata(lf, &start, &stop), c.error) << c.what;
		linker_files.remove(lf);
		free(lf->filename, M_LINKER);
		kobj_delete(reinterpret_cast<kobj_t>(lf), M_LINKER);
	}
}

} // namespace
