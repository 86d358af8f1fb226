// The text of an error number, for log lines that name an error by its
// text as well as its number.

#include "sys/errno.h"
#include "sys/libkern.h"

namespace kernel {

namespace {

// Turns an error number into fixed text by indexing a table, with one shared answer for numbers
// outside it. The position of a string is its error number, so the order of the entries is the
// whole mapping: a string added or removed in the middle shifts the ones after it. A length check
// at build time and a range check at run time both use EPROTO as the last index, so the three have
// to change together.
constexpr const char *texts[] = {
	"Undefined error: 0",
	"Operation not permitted",
	"No such file or directory",
	"No such process",
	"Interrupted system call",
	"Input/output error",
	"Device not configured",
	"Argument list too long",
	"Exec format error",
	"Bad file descriptor",
	"No child processes",
	"Resource deadlock avoided",
	"Cannot allocate memory",
	"Permission denied",
	"Bad address",
	"Block device required",
	"Device busy",
	"File exists",
	"Cross-device link",
	"Operation not supported by device",
	"Not a directory",
	"Is a directory",
	"Invalid argument",
	"Too many open files in system",
	"Too many open files",
	"Inappropriate ioctl for device",
	"Text file busy",
	"File too large",
	"No space left on device",
	"Illegal seek",
	"Read-only file system",
	"Too many links",
	"Broken pipe",
	"Numerical argument out of domain",
	"Result too large",
	"Resource temporarily unavailable",
	"Operation now in progress",
	"Operation already in progress",
	"Socket operation on non-socket",
	"Destination address required",
	"Message too long",
	"Protocol wrong type for socket",
	"Protocol not available",
	"Protocol not supported",
	"Socket type not supported",
	"Operation not supported",
	"Protocol family not supported",
	"Address family not supported by protocol family",
	"Address already in use",
	"Can't assign requested address",
	"Network is down",
	"Network is unreachable",
	"Network dropped connection on reset",
	"Software caused connection abort",
	"Connection reset by peer",
	"No buffer space available",
	"Socket is already connected",
	"Socket is not connected",
	"Can't send after socket shutdown",
	"Too many references: can't splice",
	"Operation timed out",
	"Connection refused",
	"Too many levels of symbolic links",
	"File name too long",
	"Host is down",
	"No route to host",
	"Directory not empty",
	"Too many processes",
	"Too many users",
	"Disc quota exceeded",
	"Stale NFS file handle",
	"Too many levels of remote in path",
	"RPC struct is bad",
	"RPC version wrong",
	"RPC prog. not avail",
	"Program version wrong",
	"Bad procedure for program",
	"No locks available",
	"Function not implemented",
	"Inappropriate file type or format",
	"Authentication error",
	"Need authenticator",
	"Identifier removed",
	"No message of desired type",
	"Value too large to be stored in data type",
	"Operation canceled",
	"Illegal byte sequence",
	"Attribute not found",
	"Programming error",
	"Bad message",
	"Multihop attempted",
	"Link has been severed",
	"Protocol error",
};
// The + 1 accounts for entry 0. A wrong count stops the build, but two swapped strings would pass,
// since just the length is compared.
static_assert(sizeof(texts) / sizeof(texts[0]) == EPROTO + 1);

} // namespace

const char *
strerror(int error)
{
	// EPROTO itself is a valid index; -1 and EPROTO + 1 both get the fallback, so the result is
	// non-null for every int.
	if (error < 0 || error > EPROTO)
		return "Unknown error";
	// The string is a constant with static lifetime: callers neither free it nor write to it.
	return texts[error];
}

} // namespace kernel
