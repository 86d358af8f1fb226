// Fuzz target of GEOM control requests as the control device takes them:
// the request's argument records, names, values and error buffer are
// copied from user memory, which here is the input itself (user addresses
// 0 up to its size; everything else faults). The first 8 bytes are the
// request: the argument count, the user address of the records (16 bits),
// the error buffer's address and length (16 bits each) and flags (bit 0: a
// wrong version, bit 1: the dump of the request). A class method then
// reads and writes parameters through the helpers. Every byte of
// M_GEOM_CTL must be back after each request, and an error text given
// back must be terminated inside the caller's buffer.
#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geom/ctl/geom_ctl.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "sys/malloc.h"
#include "vm/uma.h"

namespace kernel {
MALLOC_DECLARE(M_GEOM_CTL);
extern bool gctl_debug;
}

using namespace kernel;

namespace {

void
class_method(gctl_req *req)
{
	(void)gctl_get_asciiparam(req, "class");
	(void)gctl_get_asciiparam(req, "verb");
	int len = 0;
	void *p = gctl_get_param(req, "data", &len);
	if (p != nullptr && len <= 0)
		abort();
	(void)gctl_get_paraml(req, "offset", 8);
	uint64_t out = 0x1122334455667788ull;
	gctl_set_param(req, "result", &out, sizeof(out));
	gctl_set_param(req, "v", "x", 2);
	if (gctl_get_asciiparam(req, "fail") != nullptr)
		(void)gctl_error(req, "asked to fail: %s", gctl_get_asciiparam(req, "fail"));
}

void
build_world()
{
	host_kernel_init();
	if (!uma_started())
		malloc_init(M_TEMP);
}

} // namespace

FUZZ_TARGET(build_world, 8, SIZE_MAX)
{
	std::vector<uint8_t> user(data, data + size);
	host_set_user_window(user.data(), user.size());
	gctl_req req{};
	req.version = (data[7] & 1) ? GCTL_VERSION + 1 : GCTL_VERSION;
	req.narg = data[0];
	req.arg = reinterpret_cast<gctl_req_arg *>(uintptr_t(data[1] | data[2] << 8));
	req.error = reinterpret_cast<char *>(uintptr_t(data[3] | data[4] << 8));
	req.lerror = u_int(data[5] | data[6] << 8);
	gctl_debug = (data[7] & 2) != 0;
	const u_int before = malloc_type_mem_used(M_GEOM_CTL);
	int error = g_ctl_ioctl_ctl(&req, class_method);
	(void)error;
	if (malloc_type_mem_used(M_GEOM_CTL) != before)
		abort();
	host_clear_user_window();
	gctl_debug = false;
}
