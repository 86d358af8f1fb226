/*
 * Opens ELF interpreters from an in-memory file table and checks which are accepted, at which
 * base, and under which path. While a test runs, exec_source_lookup points at vec_lookup, which
 * logs the path and wraps the matching bytes in a vec_source; exec then reads, checks and releases
 * the file through that object's callbacks. The tests fill interp_files, call open() on the
 * fixture, and compare the error or the logged paths. These logs are globals, so SetUp empties
 * them for each test.
 */
#include "exec_fixture.h"

#include <map>
#include <string>

#include "sys/errno.h"

namespace kernel {

namespace {

// The files exec finds while a test runs, and the paths it asked for.
std::map<std::string, std::vector<char>> interp_files;
std::vector<std::string> interp_lookups;

// src has to stay the first member: the callbacks receive a pointer to it and cast that back to
// the whole object. The bytes belong to interp_files, not to this struct.
struct vec_source {
	exec_source src;
	const std::vector<char> *bytes;
};

// Gives the whole range or EIO, with no short reads. Subtracting the offset from the size avoids
// an overflow in offset + len: in a 0x1400-byte file, offset 0x1000 allows at most 0x400 bytes.
int
vec_read(exec_source *src, uint64_t offset, void *dst, size_t len)
{
	auto *vs = reinterpret_cast<vec_source *>(src);
	if (offset > vs->bytes->size() || len > vs->bytes->size() - offset)
		return EIO;
	std::memcpy(dst, vs->bytes->data() + offset, len);
	return 0;
}

void
vec_release(exec_source *src)
{
	delete reinterpret_cast<vec_source *>(src);
}

// The path the file checks of each opened file saw.
std::vector<std::string> checked_paths;

int
vec_check(exec_source *, exec_image *imgp)
{
	checked_paths.push_back(imgp->args != nullptr && imgp->args->path_copy != nullptr ?
	    imgp->args->path_copy : "");
	return 0;
}

int
vec_lookup(const char *path, exec_source **srcp)
{
	// Logged before the search, so that misses show up in the order of the attempts too.
	interp_lookups.push_back(path);
	auto it = interp_files.find(path);
	if (it == interp_files.end())
		return ENOENT;
	auto *vs = new vec_source{};
	// A map keeps its elements in place, so this pointer survives the adding of other files.
	vs->bytes = &it->second;
	vs->src.size = it->second.size();
	vs->src.read = vec_read;
	vs->src.release = vec_release;
	vs->src.check = vec_check;
	*srcp = &vs->src;
	return 0;
}

class ElfInterpTest : public ExecTest {
protected:
	void SetUp() override
	{
		ExecTest::SetUp();
		saved_lookup = exec_source_lookup;
		exec_source_lookup = vec_lookup;
		interp_files.clear();
		interp_lookups.clear();
		checked_paths.clear();
		image.proc = &proc0;
	}
	void TearDown() override
	{
		exec_source_lookup = saved_lookup;
		interp_files.clear();
		ExecTest::TearDown();
	}
	// A position-independent interpreter: text at 0, data on the next page.
	static std::vector<char> pic_interp()
	{
		// The addresses become offsets from the base: at 0x48000000 the text lands there, the data
		// at 0x48001000, and the image ends at 0x48003000.
		elf_file f;
		f.eh().e_type = ET_DYN;
		f.eh().e_entry = 0x100;
		f.ph(0).p_vaddr = f.ph(0).p_paddr = 0;
		f.ph(1).p_vaddr = f.ph(1).p_paddr = 0x1000;
		return f.bytes;
	}
	// Closes the interpreter again on success, so a test sees just the error.
	int open(const char *path, uint64_t base, Elf32_Brandinfo *brand = &quilmar_brand_info)
	{
		elf32_interp *ip = nullptr;
		int error = elf32_open_interp(&image, brand, path, base, &ip);
		if (error == 0)
			elf32_close_interp(ip);
		return error;
	}
	exec_lookup_t *saved_lookup = nullptr;
	exec_image image{};
};

TEST_F(ElfInterpTest, OpenChecksTheInterpreterBeforeTheOldImageGoes)
{
	struct icase {
		const char *what;
		void (*edit)(std::vector<char> &f);
		uint64_t base;
		int error;
	};
	// Two cases differ only in the base. At QUILMAR_MAXUSER there is no room at all, which gives
	// ENOMEM; 0x2000 below it the three-page image would end 0x1000 too high, which gives ENOEXEC.
	const icase cases[] = {
		{"position independent, at the base", [](std::vector<char> &) {}, 0x48000000, 0},
		{"own addresses", [](std::vector<char> &f) {
			elf_file e;
			f = e.bytes;
		}, 0x48000000, 0},
		{"relocatable object", [](std::vector<char> &f) {
			reinterpret_cast<Elf32_Ehdr *>(f.data())->e_type = 1;
		}, 0x48000000, ENOEXEC},
		{"not ELF", [](std::vector<char> &f) { f[1] = 'X'; }, 0x48000000, ENOEXEC},
		{"wrong machine", [](std::vector<char> &f) {
			reinterpret_cast<Elf32_Ehdr *>(f.data())->e_machine = 62;
		}, 0x48000000, ENOEXEC},
		{"empty file", [](std::vector<char> &f) { f.clear(); }, 0x48000000, ENOEXEC},
		{"segment past the end of the file", [](std::vector<char> &f) { f.resize(0x1400); },
		 0x48000000, ENOEXEC},
		{"base at the top of user space", [](std::vector<char> &) {}, QUILMAR_MAXUSER, ENOMEM},
		{"segments past the top once moved to the base", [](std::vector<char> &) {},
		 QUILMAR_MAXUSER - 0x2000, ENOEXEC},
		{"program headers past the first page", [](std::vector<char> &f) {
			reinterpret_cast<Elf32_Ehdr *>(f.data())->e_phoff = 0xff0;
		}, 0x48000000, ENOEXEC},
	};
	for (const icase &c : cases) {
		std::vector<char> f = pic_interp();
		c.edit(f);
		interp_files["/libexec/ld-elf.so.1"] = f;
		EXPECT_EQ(open("/libexec/ld-elf.so.1", c.base), c.error) << c.what;
	}
	EXPECT_EQ(open("/libexec/none", 0x48000000), ENOENT);
}

// An interpreter whose pages would land on the program's is refused
// while the old image can still take the error.
TEST_F(ElfInterpTest, InterpreterOverTheProgramIsRefused)
{
	elf_file prog;
	image.first_page_addr = prog.page();
	struct ocase {
		const char *what;
		bool fixed;
		vm_offset_t at;
		uint64_t base;
		int error;
	};
	// The program covers 0x8048000 up to 0x804b000, and its file bytes stop at 0x8049800. An
	// interpreter at 0x804a000 therefore meets zero-filled memory alone and is still refused,
	// while one at 0x804b000 only touches the end.
	const ocase cases[] = {
		{"fixed, on the program's text", true, 0x8048000, 0, ENOEXEC},
		{"fixed, on the program's bss page", true, 0x804a000, 0, ENOEXEC},
		{"fixed, right after the program", true, 0x804b000, 0, 0},
		{"fixed, far above", true, 0x28000000, 0, 0},
		{"position independent, at the base", false, 0, 0x48000000, 0},
	};
	for (const ocase &c : cases) {
		std::vector<char> f = pic_interp();
		if (c.fixed) {
			auto *eh = reinterpret_cast<Elf32_Ehdr *>(f.data());
			auto *ph = reinterpret_cast<Elf32_Phdr *>(f.data() + eh->e_phoff);
			eh->e_type = ET_EXEC;
			eh->e_entry = c.at + 0x100;
			ph[0].p_vaddr = ph[0].p_paddr = c.at;
			ph[1].p_vaddr = ph[1].p_paddr = c.at + 0x1000;
		}
		interp_files["/libexec/ld-elf.so.1"] = f;
		EXPECT_EQ(open("/libexec/ld-elf.so.1", c.base), c.error) << c.what;
	}
	// prog is gone once the test body returns, but image lives on in the fixture.
	image.first_page_addr = nullptr;
}

// Verified execution names the interpreter by its own path in what it
// logs, the emulation path's copy included.
TEST_F(ElfInterpTest, ChecksSeeTheInterpretersPath)
{
	Elf32_Brandinfo emul = quilmar_brand_info;
	emul.emul_path = "/compat/x";
	interp_files["/compat/x/libexec/ld-elf.so.1"] = pic_interp();
	EXPECT_EQ(open("/libexec/ld-elf.so.1", 0x48000000, &emul), 0);
	interp_files["/libexec/ld-elf.so.1"] = pic_interp();
	EXPECT_EQ(open("/libexec/ld-elf.so.1", 0x48000000), 0);
	// The fixture's image starts without args, and vec_check would log an empty string for that.
	// The paths seen here were therefore supplied while the interpreter was being opened.
	ASSERT_EQ(checked_paths.size(), 2u);
	EXPECT_EQ(checked_paths[0], "/compat/x/libexec/ld-elf.so.1");
	EXPECT_EQ(checked_paths[1], "/libexec/ld-elf.so.1");
}

TEST_F(ElfInterpTest, EmulationPathIsTriedFirst)
{
	Elf32_Brandinfo emul = quilmar_brand_info;
	emul.emul_path = "/compat/x";
	interp_files["/libexec/ld-elf.so.1"] = pic_interp();
	EXPECT_EQ(open("/libexec/ld-elf.so.1", 0x48000000, &emul), 0);
	ASSERT_EQ(interp_lookups.size(), 2u);
	EXPECT_EQ(interp_lookups[0], "/compat/x/libexec/ld-elf.so.1");
	EXPECT_EQ(interp_lookups[1], "/libexec/ld-elf.so.1");

	// Found there, the plain path is never looked at.
	interp_lookups.clear();
	interp_files["/compat/x/libexec/ld-elf.so.1"] = pic_interp();
	EXPECT_EQ(open("/libexec/ld-elf.so.1", 0x48000000, &emul), 0);
	ASSERT_EQ(interp_lookups.size(), 1u);

	// An empty emulation path is no prefix at all.
	interp_lookups.clear();
	emul.emul_path = "";
	EXPECT_EQ(open("/libexec/ld-elf.so.1", 0x48000000, &emul), 0);
	// The copy under /compat/x is still in the table, so a single lookup shows that the prefix was
	// dropped, not that it missed.
	ASSERT_EQ(interp_lookups.size(), 1u);
	EXPECT_EQ(interp_lookups[0], "/libexec/ld-elf.so.1");
}

} // namespace

} // namespace kernel
