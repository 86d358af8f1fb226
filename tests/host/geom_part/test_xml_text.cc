// Names in the XML view of the graph: whatever a driver or a partition
// table calls a geom or provider, xmllint reads the view as well-formed XML
// and gets the name back.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "geom/ctl/geom_xml.h"
#include "machine/host_sched.h"
#include "sys/malloc.h"
#include "sys/sbuf.h"
#include "vm/uma.h"
#include "tool_output.h"

namespace kernel {

namespace {

std::string
capture(const std::string &cmd)
{
	int status = 0;
	std::string out = parttest::tool_output(cmd, &status);
	return status != 0 ? "<xmllint failed>" + out : out;
}

TEST(GeomXml, NamesSurviveXmllint)
{
	host_kernel_init();
	if (!uma_started())
		malloc_init(M_TEMP);
	if (!parttest::have_tool("xmllint"))
		GTEST_SKIP() << "xmllint is not installed (tools/setup.sh)";
	struct {
		const char *name;
		const char *read_back;	// what the reader sees
	} cases[] = {
		{"ad0s1a", "ad0s1a"},
		{"a<b>&c", "a<b>&c"},
		{"quote\"and'apos", "quote\"and'apos"},
		{"bell\x07here", "bellhere"},	// no place in XML 1.0
		{"", ""},
	};
	const char *tmp = std::getenv("TMPDIR");
	std::string path = std::string(tmp != nullptr ? tmp : "/tmp") + "/geomxml." +
	    std::to_string(getpid()) + ".xml";
	for (auto &c : cases) {
		sbuf *sb = sbuf_new(nullptr, nullptr, 0, SBUF_AUTOEXTEND);
		sbuf_printf(sb, "<mesh>\n  <class id=\"0x1\">\n    <name>");
		g_conf_xml_text(sb, c.name);
		sbuf_printf(sb, "</name>\n  </class>\n</mesh>\n");
		sbuf_finish(sb);
		std::ofstream(path) << sbuf_data(sb);
		sbuf_delete(sb);
		std::string got = capture("xmllint --xpath 'string(/mesh/class/name)' " + path +
		    " 2>&1");
		if (!got.empty() && got.back() == '\n')
			got.pop_back();
		EXPECT_EQ(got, c.read_back) << c.name;
	}
	unlink(path.c_str());
}

} // namespace

} // namespace kernel
