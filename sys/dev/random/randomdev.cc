// The random device's kernel entry point. No entropy source feeds the
// device yet, so it reports that it has nothing and callers keep their
// own keying (the RC4 stir then keys from a zero buffer).

#include "sys/libkern.h"

namespace kernel {

int
read_random(void *, int)
{
	return 0;
}

} // namespace kernel
