#pragma once
// Text inside the XML view of the GEOM graph: names come from drivers and
// from partition tables, so the characters XML reserves are escaped and
// control characters are dropped, keeping the view well-formed.

namespace kernel {

struct sbuf;

void g_conf_xml_text(sbuf *sb, const char *text);

// The three views of the whole graph, each written into an auto-extending
// buffer and finished; they run as events (the topology lock held).
void g_confxml(void *arg, int flag);
void g_confdot(void *arg, int flag);
void g_conftxt(void *arg, int flag);

} // namespace kernel
