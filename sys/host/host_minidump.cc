// Host machine: there are no kernel page tables to walk, so a minidump is
// refused; host tests dump with machdep.do_minidump cleared.

#include "sys/errno.h"
#include "sys/kerneldump.h"

namespace kernel {

void
minidumpsys(dumperinfo *di, int)
{
	(void)di->dumper(di->priv, nullptr, 0, 0, 0);
	dump_report_failure(EOPNOTSUPP);
}

} // namespace kernel
