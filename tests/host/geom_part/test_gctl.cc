// GEOM control requests: the parameters a request brings from user memory,
// the first-error rule, the helpers of the class control methods and the
// error text that goes back to the caller.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geom/ctl/geom_ctl.h"
#include "machine/host_sched.h"
#include "sys/malloc.h"
#include "vm/uma.h"

namespace kernel {

namespace {

// A request as a user program builds it.
struct user_request {
	// Holds pointers into this same object, to the error buffer and later to the argument array,
	// so a user_request must not be copied or moved once built.
	gctl_req req{};
	std::vector<gctl_req_arg> args;
	std::vector<std::string> names, values;
	char error[128] = {};

	user_request()
	{
		host_kernel_init();
		if (!uma_started())
			malloc_init(M_TEMP);
		req.version = GCTL_VERSION;
		req.lerror = sizeof(error);
		req.error = error;
		// Arguments keep raw pointers into these strings. A short string stores its characters
		// inside the string object, so a growing vector would move them and leave the pointers
		// dangling; a request must stay within 16 parameters.
		names.reserve(16);
		values.reserve(16);
	}

	// Lengths include the terminating NUL unless nul is false: "abc" is passed with length 4 by
	// default and 3 without it, which serves both binary values and unterminated text.
	void add(const std::string &name, const std::string &value, int flag, bool nul = true)
	{
		names.push_back(name);
		values.push_back(value);
		gctl_req_arg a{};
		a.nlen = u_int(name.size() + 1);
		a.name = names.back().data();
		a.flag = flag;
		a.len = int(value.size() + (nul ? 1 : 0));
		a.value = values.back().data();
		args.push_back(a);
	}

	int run(gctl_dispatch_t *dispatch)
	{
		// Set only now, since every add() may move the argument array.
		req.narg = u_int(args.size());
		req.arg = args.data();
		return g_ctl_ioctl_ctl(&req, dispatch);
	}
};

// A global, because the dispatch callback is a plain function pointer without state; a test sets
// it to 0 before its request.
int calls;
void count_calls(gctl_req *) { calls++; }

TEST(Gctl, ParametersReachTheClass)
{
	user_request u;
	u.add("class", "MBR", GCTL_PARAM_RD | GCTL_PARAM_ASCII);
	u.add("verb", "write MBR", GCTL_PARAM_RD | GCTL_PARAM_ASCII);
	u.add("data", std::string(512, 'x'), GCTL_PARAM_RD, false);
	// Eight zero bytes give the class room for one int64_t, and the write flag is what gets them
	// copied back.
	u.add("mbroffset", std::string(8, '\0'), GCTL_PARAM_RW, false);
	static bool seen;
	seen = false;
	ASSERT_EQ(u.run([](gctl_req *req) {
		EXPECT_STREQ(gctl_get_asciiparam(req, "class"), "MBR");
		EXPECT_STREQ(gctl_get_asciiparam(req, "verb"), "write MBR");
		int len = 0;
		auto *data = static_cast<char *>(gctl_get_param(req, "data", &len));
		ASSERT_NE(data, nullptr);
		EXPECT_EQ(len, 512);
		EXPECT_EQ(data[511], 'x');
		EXPECT_NE(gctl_get_paraml(req, "data", 512), nullptr);
		// An absent parameter gives null without recording an error text, as the empty buffer
		// after the run confirms; gctl_get_paraml() would record one.
		EXPECT_EQ(gctl_get_param(req, "nothing", nullptr), nullptr);
		int64_t off = 0x1234;
		gctl_set_param(req, "mbroffset", &off, sizeof(off));
		seen = true;
	}), 0);
	EXPECT_TRUE(seen);
	EXPECT_EQ(u.error[0], '\0');
	// Index 3 is the fourth parameter added, mbroffset, read here from the caller's own storage
	// rather than from the copy the class wrote to.
	int64_t back;
	memcpy(&back, u.values[3].data(), sizeof(back));
	EXPECT_EQ(back, 0x1234);	// copied back to the caller
}

TEST(Gctl, BadRequestsNeverReachTheClass)
{
	struct {
		const char *what;
		void (*make)(user_request &);
		// A zero return does not mean success: faults in the parameters themselves come back as
		// text with return 0, while requests whose argument array cannot be brought in return 12
		// and leave the text empty.
		int error;
		const char *text;
	} cases[] = {
		{"name of 64 bytes", [](user_request &u) {
			u.add("verb", "x", GCTL_PARAM_RD | GCTL_PARAM_ASCII);
			// 63 letters and the NUL make 64 bytes, one too many. The 1 in the message is the
			// index of the argument, which is why a good one comes first.
			u.add(std::string(63, 'n'), "x", GCTL_PARAM_RD);
		}, 0, "wrong param name length 1: 64"},
		{"unterminated name", [](user_request &u) {
			u.add("verb", "x", GCTL_PARAM_RD);
			u.args[0].nlen = 2;	// "ve" without its NUL
		}, 0, "unterminated param name"},
		{"zero length value", [](user_request &u) {
			u.add("verb", "", GCTL_PARAM_RD, false);
		}, 0, "negative param length"},
		{"value beyond the bound", [](user_request &u) {
			u.add("data", "x", GCTL_PARAM_RD);
			// Only the claimed length grows, not the storage, so the bound has to be tested before
			// any bytes are copied.
			u.args[0].len = GCTL_MAXVALUE + 1;
		}, 0, "param data too long"},
		{"unterminated text value", [](user_request &u) {
			u.add("verb", "abc", GCTL_PARAM_RD | GCTL_PARAM_ASCII, false);
		}, 0, "unterminated param value"},
		{"version 1", [](user_request &u) { u.req.version = 1; }, 0,
		    "kernel and libgeom version mismatch."},
		{"too many arguments", [](user_request &u) {
			u.add("verb", "x", GCTL_PARAM_RD);
			u.req.narg = GCTL_MAXARGS + 1;
		}, 12, ""},
		{"unreadable argument array", [](user_request &u) {
			u.req.narg = 1;
			u.req.arg = reinterpret_cast<gctl_req_arg *>(0x10);	// the null page
		}, 12, ""},
	};
	for (auto &c : cases) {
		user_request u;
		c.make(u);
		calls = 0;
		// Cases that set narg themselves keep their broken values; the others get count and array
		// filled in from what they added.
		if (u.req.narg == 0) {
			u.req.narg = u_int(u.args.size());
			u.req.arg = u.args.data();
		}
		int error = g_ctl_ioctl_ctl(&u.req, count_calls);
		EXPECT_EQ(error, c.error) << c.what;
		EXPECT_EQ(calls, 0) << c.what;
		EXPECT_STREQ(u.error, c.text) << c.what;
	}
}

TEST(Gctl, TheErrorBufferMustHoldATextAndItsNul)
{
	user_request u;
	// One byte would hold the NUL and no text, so the request is refused before dispatch.
	u.req.lerror = 1;
	calls = 0;
	EXPECT_EQ(u.run(count_calls), 22);
	EXPECT_EQ(calls, 0);
	u.req.lerror = 8;
	u.req.error = reinterpret_cast<char *>(0x20);	// not writable
	EXPECT_EQ(u.run(count_calls), 22);
}

TEST(Gctl, OnlyTheFirstTextIsKeptAndLongTextsAreCut)
{
	user_request u;
	u.add("verb", "x", GCTL_PARAM_RD | GCTL_PARAM_ASCII);
	// Twelve bytes leave eleven characters and the NUL, which is where "Unknown verb x" is cut.
	u.req.lerror = 12;
	ASSERT_EQ(u.run([](gctl_req *req) {
		EXPECT_EQ(gctl_error(req, "Unknown verb %s", "x"), 0);
		// The nonzero return tells the caller that an earlier text stands and this one was
		// dropped.
		EXPECT_EQ(gctl_error(req, "second"), 17);
	}), 0);
	EXPECT_STREQ(u.error, "Unknown ver");	// cut to the buffer, with its NUL
	EXPECT_EQ(gctl_error(nullptr, "x"), 22);
}

TEST(Gctl, HelpersRecordTheirOwnTexts)
{
	struct {
		const char *what;
		void (*call)(gctl_req *);
		const char *text;
	} cases[] = {
		{"missing", [](gctl_req *r) { EXPECT_EQ(gctl_get_paraml(r, "label", 276), nullptr); },
		    "Missing label argument"},
		{"wrong length", [](gctl_req *r) { EXPECT_EQ(gctl_get_paraml(r, "data", 276), nullptr); },
		    "Wrong length data argument"},
		{"unterminated text", [](gctl_req *r) {
			EXPECT_EQ(gctl_get_asciiparam(r, "data"), nullptr);
		}, "Unterminated argument (data)"},
		{"read-only", [](gctl_req *r) { gctl_set_param(r, "data", "y", 1); },
		    "No write access data argument"},
		{"too short to set", [](gctl_req *r) {
			char big[16] = {};
			gctl_set_param(r, "out", big, sizeof(big));
		}, "Wrong length out argument"},
		{"nothing to set", [](gctl_req *r) { gctl_set_param(r, "absent", "y", 1); },
		    "Missing absent argument"},
	};
	for (auto &c : cases) {
		user_request u;
		// The helpers work on these two: three read-only bytes without a NUL and eight writable
		// ones. Asking for 276 bytes of the first or setting 16 in the second is therefore a
		// length error.
		u.add("data", "abc", GCTL_PARAM_RD, false);
		u.add("out", "12345678", GCTL_PARAM_RW, false);
		// Passes the case to a lambda that cannot capture, being converted to a plain function
		// pointer.
		static void (*call)(gctl_req *);
		call = c.call;
		EXPECT_EQ(u.run([](gctl_req *r) { call(r); }), 0) << c.what;
		EXPECT_STREQ(u.error, c.text) << c.what;
	}
}

} // namespace

} // namespace kernel
