#pragma once
// Text inside the XML view of the GEOM graph: names come from drivers and
// from partition tables, so the characters XML reserves are escaped and
// control characters are dropped, keeping the view well-formed.

namespace kernel {

struct sbuf;

void g_conf_xml_text(sbuf *sb, const char *text);

} // namespace kernel
