// The state every verified-execution test starts from: the console up
// once for the module's messages, empty tables and security level 0; the
// level and the tables are given back at the end.
#pragma once

#include "sys/cons.h"
#include "sys/systm.h"
#include "sys/veriexec.h"

namespace kernel {

struct veriexec_session {
	int saved_securelevel = 0;

	void start()
	{
		static bool console;
		if (!console)
			cninit();
		console = true;
		verifiedexecattach();
		saved_securelevel = securelevel;
		securelevel = 0;
	}
	void finish()
	{
		securelevel = saved_securelevel;
		verifiedexecattach();
	}
};

} // namespace kernel
