// Signals, least form for the sleep path: until signal delivery exists no
// signal is ever pending for a sleeper and no thread is ever suspended.

#include "sys/proc.h"
#include "sys/sleepqueue.h"

namespace kernel {

int
cursig(thread *)
{
	return 0;
}

int
thread_suspend_check(int)
{
	return 0;
}

} // namespace kernel
