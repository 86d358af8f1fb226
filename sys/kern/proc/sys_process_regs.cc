// Register access and single stepping of a traced thread, for ptrace and
// the process file system: refused while the process is out of memory,
// otherwise the machine's own accessors.

#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "machine/reg.h"

namespace kernel {

namespace {

bool
swapped_out(thread *td)
{
	return !(td->td_proc->p_sflag & PS_INMEM);
}

} // namespace

int
proc_read_regs(thread *td, reg *regs)
{
	if (swapped_out(td))
		return EIO;
	return fill_regs(td, regs) == 0 ? 0 : EIO;
}

int
proc_write_regs(thread *td, const reg *regs)
{
	if (swapped_out(td))
		return EIO;
	return set_regs(td, regs);
}

int
proc_read_fpregs(thread *td, fpreg *regs)
{
	if (swapped_out(td))
		return EIO;
	return fill_fpregs(td, regs);
}

int
proc_write_fpregs(thread *td, const fpreg *regs)
{
	if (swapped_out(td))
		return EIO;
	return set_fpregs(td, regs);
}

int
proc_read_dbregs(thread *td, dbreg *regs)
{
	if (swapped_out(td))
		return EIO;
	return fill_dbregs(td, regs);
}

int
proc_write_dbregs(thread *td, const dbreg *regs)
{
	if (swapped_out(td))
		return EIO;
	return set_dbregs(td, regs);
}

int
proc_sstep(thread *td)
{
	if (swapped_out(td))
		return EIO;
	return ptrace_single_step(td);
}

} // namespace kernel
