// The kernel's log caught in a message buffer of the test's for one scope:
// the lines printed or logged while it lives, read back as text. The log
// device counts as open unless asked otherwise, so logged lines go to the
// buffer alone; what it was and the kernel's own buffer come back at the
// end of the scope, however the case ends.

#pragma once

#include <gtest/gtest.h>

#include <string>

#include "machine/host_reset.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/msgbuf.h"

class LogCapture {
public:
	explicit LogCapture(bool log_device_open = true)
	{
		kernel::msgbuf_forget_for_test();
		kernel::msgbufinit(area, sizeof area);
		if (log_device_open)
			kernel::log_open = 1;
	}
	~LogCapture()
	{
		kernel::log_open = was_open;
		kernel::msgbuf_forget_for_test();
	}
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	// Everything written since the last take, the buffer left empty.
	std::string take()
	{
		std::string text;
		char chunk[512];
		for (int n; (n = kernel::msgbuf_getbytes(kernel::msgbufp, chunk, sizeof chunk)) > 0;)
			text.append(chunk, size_t(n));
		return text;
	}
	// Whether what was written since the last take holds s.
	bool has(const char *s) { return take().find(s) != std::string::npos; }

private:
	// One capture at a time: the buffer is the kernel's while it lives.
	static inline char area[kernel::MSGBUF_SIZE];
	int was_open = kernel::log_open;
};

// A module that stays loaded: its unload is refused (22) with the line
// that names it.
inline void
expect_unload_refused(LogCapture &log, kernel::modeventhand_t event, const char *line)
{
	(void)log.take();
	EXPECT_EQ(event(nullptr, kernel::MOD_UNLOAD, nullptr), kernel::EINVAL);
	const std::string logged = log.take();
	EXPECT_NE(logged.find(line), std::string::npos) << logged;
}
