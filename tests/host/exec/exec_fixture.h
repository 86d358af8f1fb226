#pragma once
// Execution tests run on the host kernel: the native brands registered as
// at start-up, ELF files built in memory, and user memory as a window of
// the test's own buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../proc/proc_fixture.h"
#include "sys/imgact.h"
#include "sys/imgact_elf.h"
#include "sys/sysent.h"
#include "machine/host_uaccess.h"

namespace kernel {

class ExecTest : public ProcTest {
protected:
	void SetUp() override
	{
		ProcTest::SetUp();
		saved_fallback = elf32_fallback_brand;
		for (auto &slot : elf_brand_list)
			slot = nullptr;
		ASSERT_EQ(elf32_insert_brand_entry(&quilmar_brand_info), 0);
		ASSERT_EQ(elf32_insert_brand_entry(&quilmar_brand_oinfo), 0);
	}
	void TearDown() override
	{
		for (auto &slot : elf_brand_list)
			slot = nullptr;
		elf32_fallback_brand = saved_fallback;
		host_clear_user_window();
		ProcTest::TearDown();
	}
	int saved_fallback = 0;
};

// A small static executable: text at 0x8048000 holding the headers and
// the entry, data on the next page with a zero-filled tail.
struct elf_file {
	std::vector<char> bytes = std::vector<char>(0x3000, 0);
	Elf32_Ehdr &eh() { return *reinterpret_cast<Elf32_Ehdr *>(bytes.data()); }
	Elf32_Phdr &ph(int i)
	{
		return reinterpret_cast<Elf32_Phdr *>(bytes.data() + eh().e_phoff)[i];
	}
	elf_file()
	{
		Elf32_Ehdr &h = eh();
		const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1, ELFOSABI_QUILMAR};
		std::memcpy(h.e_ident, ident, sizeof(ident));
		h.e_type = ET_EXEC;
		h.e_machine = EM_386;
		h.e_version = 1;
		h.e_entry = 0x8048100;
		h.e_phoff = sizeof(Elf32_Ehdr);
		h.e_phentsize = sizeof(Elf32_Phdr);
		h.e_phnum = 2;
		ph(0) = {PT_LOAD, 0, 0x8048000, 0x8048000, 0x1000, 0x1000, 5, 0x1000};
		ph(1) = {PT_LOAD, 0x1000, 0x8049000, 0x8049000, 0x800, 0x2000, 6, 0x1000};
	}
	// Adds a header after the existing ones.
	Elf32_Phdr &add(const Elf32_Phdr &p)
	{
		int n = eh().e_phnum++;
		ph(n) = p;
		return ph(n);
	}
	const char *page() const { return bytes.data(); }
	uint64_t size() const { return bytes.size(); }
};

} // namespace kernel
