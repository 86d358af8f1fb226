// The host machine's side of the debuggers: plain memory access with the
// same fault contract (a test's fault hook makes an address fail), fake
// debug registers, and a breakpoint that enters the framework directly.

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/systm.h"
#include "machine/db_machdep.h"
#include "machine/frame.h"
#include "machine/host_db.h"

namespace kernel {

bool (*host_db_fault)(vm_offset_t addr, size_t size);
static uint32_t host_dr[8];

int
db_read_bytes(vm_offset_t addr, size_t size, char *data)
{
	if (host_db_fault != nullptr && host_db_fault(addr, size))
		return 1;
	memcpy(data, reinterpret_cast<const void *>(addr), size);
	return 0;
}

int
db_write_bytes(vm_offset_t addr, size_t size, char *data)
{
	if (host_db_fault != nullptr && host_db_fault(addr, size))
		return 1;
	memcpy(reinterpret_cast<void *>(addr), data, size);
	return 0;
}

uint32_t
db_dr_read(int n)
{
	return (n == 4 || n == 5) ? 0 : host_dr[n & 7];
}

void
db_dr_write(int n, uint32_t v)
{
	if (n != 4 && n != 5)
		host_dr[n & 7] = v;
}

void
kdb_cpu_trap_breakpoint()
{
	trapframe tf{};
	tf.tf_trapno = 3;
	(void)kdb_trap(3, 0, &tf);
}

void
db_trace_self()
{
	db_printf("(no trace on the host)\n");
}

int
db_trace_thread(thread *, int)
{
	return 0;
}

int (*do_db_log_stack_trace_cmd)(const char *msg);

} // namespace kernel
