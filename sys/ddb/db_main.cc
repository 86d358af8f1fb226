// The debugger back end "ddb": its probe, which registers the kernel's
// symbol tables.

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/systm.h"
#include "machine/md_var.h"
#include "machine/param.h"

namespace kernel {

int
db_init()
{
	vm_offset_t start = ksym_start, end = ksym_end;
	// The loader leaves the table at physical addresses.
	if (start != 0 && start < KERNBASE) {
		start += KERNBASE;
		end += KERNBASE;
	}
	if (start != 0 && end > start + 8) {
		uint32_t symsz = *reinterpret_cast<uint32_t *>(start);
		vm_offset_t strp = start + 4 + ((symsz + 3) & ~3u);
		if (strp + 4 <= end) {
			uint32_t strsz = *reinterpret_cast<uint32_t *>(strp);
			if (strp + 4 + strsz <= end)
				db_add_symbol_table(reinterpret_cast<char *>(start),
				    reinterpret_cast<char *>(end), "elf", nullptr);
		}
	}
	db_add_symbol_table(nullptr, nullptr, "kld", nullptr);
	return 1;
}

KDB_BACKEND(ddb, db_init, db_trace_self, db_trap);

} // namespace kernel
