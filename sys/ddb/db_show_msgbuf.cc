// "show msgbuf": the message buffer's header and its whole ring, oldest
// unread byte first.

#include "ddb/ddb.h"
#include "sys/msgbuf.h"

namespace kernel {

DB_SHOW_COMMAND(msgbuf, db_show_msgbuf);
static void
db_show_msgbuf(db_expr_t, bool, db_expr_t, const char *)
{
	if (!msgbufmapped || msgbufp == nullptr) {
		db_printf("msgbuf not mapped yet\n");
		return;
	}
	int quit = 0;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	db_printf("msgbufp = %p\n", static_cast<void *>(msgbufp));
	db_printf("magic = %x, size = %d, r= %u, w = %u, ptr = %p, cksum= %u\n",
	    msgbufp->magic, int(msgbufp->size), msgbufp->read_seq, msgbufp->write_seq,
	    static_cast<void *>(msgbufp->data), msgbufp->cksum);
	for (uint32_t i = 0; i < msgbufp->size && !quit; i++)
		db_printf("%c", msgbufp->data[(msgbufp->read_seq + i) % msgbufp->size]);
	db_printf("\n");
}

} // namespace kernel
