#pragma once
// Syslog priorities: level in the low three bits, facility shifted by three.

namespace kernel {
enum : int {
	LOG_EMERG = 0, LOG_ALERT = 1, LOG_CRIT = 2, LOG_ERR = 3,
	LOG_WARNING = 4, LOG_NOTICE = 5, LOG_INFO = 6, LOG_DEBUG = 7,
	LOG_PRIMASK = 0x07,
	LOG_KERN = 0 << 3, LOG_USER = 1 << 3, LOG_DAEMON = 3 << 3,
	LOG_AUTH = 4 << 3, LOG_SYSLOG = 5 << 3, LOG_CONSOLE = 14 << 3,
};
}
