#pragma once
// Runs debugger command lines as if typed at the prompt, with the output
// read back from the host console.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/host_db.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

namespace kernel {
void db_breakpoints_reset();
void db_watchpoints_reset();
}

struct DdbFixture : ::testing::Test {
	void SetUp() override {
		kernel::host_kernel_init();
		kernel::cninit();
		kernel::kdb_active = 1;
		kernel::db_radix = 16;
		kernel::db_breakpoints_reset();
		kernel::db_watchpoints_reset();
		kernel::db_run_reset();
		kernel::host_console_clear();
	}
	void TearDown() override { kernel::kdb_active = 0; }

	// One command line; an error resumes here as it would at the prompt.
	std::string run(const std::string &line) {
		kernel::host_console_clear();
		static std::string copy;
		copy = line + "\n";
		kernel::db_set_line(copy.data(), copy.data() + copy.size());
		kernel::_jmp_buf jb;
		kernel::_jmp_buf *prev = kernel::kdb_jmpbuf(&jb);
		if (kernel::setjmp(&jb) == 0)
			kernel::db_command_line();
		(void)kernel::kdb_jmpbuf(prev);
		kernel::db_printf("\n");	// flush owed spaces and tabs
		return kernel::host_console_text();
	}
};
