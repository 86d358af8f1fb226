// Console pausing (the pause boot flag): after each line the console
// prompts and waits for a key; '.' ends pausing.

#include <gtest/gtest.h>

#include <string>

#include "sys/cons.h"

namespace kernel {
namespace {

std::string out;
std::string keys;

void fake_putc(consdev *, int c) { out += char(c); }
int
fake_checkc(consdev *)
{
	if (keys.empty())
		return -1;
	int c = u_char(keys[0]);
	keys.erase(0, 1);
	return c;
}
int fake_getc(consdev *cn) { return fake_checkc(cn); }

consdev fake_cons = {nullptr, nullptr, nullptr, fake_getc, fake_checkc, fake_putc, nullptr,
    CN_NORMAL, 0, 0, "fakecons"};

const std::string prompt =
    "<pause; press any key to proceed to next line or '.' to end pause mode>";

TEST(ConsolePausing, EachLineWaitsForAKeyUntilADot)
{
	ASSERT_EQ(cnadd(&fake_cons), 0);
	cnselect(&fake_cons);
	out.clear();
	keys = "x.";
	console_pausing = 1;
	for (char c : std::string("a\nb\nc\n"))
		cnputc(c);
	std::string blank = "\r" + std::string(prompt.size(), ' ') + "\r";
	EXPECT_EQ(out, "a\r\n" + prompt + blank + "b\r\n" + prompt + blank + "c\r\n");
	EXPECT_EQ(console_pausing, 0);
	EXPECT_TRUE(keys.empty());

	// Without pausing a line goes straight out; cninit_finish ends it.
	console_pausing = 1;
	cninit_finish();
	out.clear();
	cnputc('d');
	cnputc('\n');
	EXPECT_EQ(out, "d\r\n");
	cnremove(&fake_cons);
}

} // namespace
} // namespace kernel
