// Escaped text for the XML view of the GEOM graph.

#include "geom/ctl/geom_xml.h"
#include "sys/sbuf.h"

namespace kernel {

void
g_conf_xml_text(sbuf *sb, const char *text)
{
	for (const char *p = text; *p != '\0'; p++) {
		switch (*p) {
		case '&': sbuf_cat(sb, "&amp;"); break;
		case '<': sbuf_cat(sb, "&lt;"); break;
		case '>': sbuf_cat(sb, "&gt;"); break;
		case '"': sbuf_cat(sb, "&quot;"); break;
		case '\'': sbuf_cat(sb, "&apos;"); break;
		default:
			// XML 1.0 has no place for most control characters.
			if (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t' || *p == '\n')
				sbuf_putc(sb, *p);
			break;
		}
	}
}

} // namespace kernel
