#pragma once
// Generation numbers and replicated object indexes. The master numbers
// its objects itself; a backup must give each object the very numbers the
// master gave it, which the master's daemons send with every add and
// change as object-index entries. A request function lays those entries
// out in an array on its stack and installs it in the request it serves
// (net/net_request.h) while the media module and the attach functions run;
// they take their numbers from it.

#include "net/if_var.h"
#include "net/net_request.h"

namespace kernel {

// One object-index entry; all three words 0 is an empty entry. The same
// 12 bytes in info TLVs, in arrays and in decoded entry lists.
struct if_obj_entry {
	uint32_t kind;		// IF_OBJ_*: the request kind it belongs to
	uint32_t slot;		// position in the kind's array
	uint32_t value;		// the index or number the master assigned
};
static_assert(sizeof(if_obj_entry) == 12);
static_assert(offsetof(if_obj_entry, slot) == 4 && offsetof(if_obj_entry, value) == 8);

enum : uint32_t { IF_OBJ_IFD = 5, IF_OBJ_IFL = 6, IF_OBJ_IFF = 7, IF_OBJ_IFA = 8 };

// Array sizes (entries) of the request kinds.
constexpr uint32_t IF_OBJ_IFD_SLOTS = 5, IF_OBJ_IFL_SLOTS = 28, IF_OBJ_IFF_SLOTS = 20,
    IF_OBJ_IFA_SLOTS = 9, IF_OBJ_IFVC_SLOTS = 1, IF_OBJ_IFVP_SLOTS = 4;

// The interface model's own slots: {high word of the generation (0),
// generation} per kind, and the logical interface's alias index.
constexpr uint32_t IFD_OBJ_GEN_HI = 3, IFD_OBJ_GEN = 4;
constexpr uint32_t IFL_OBJ_GEN_HI = 22, IFL_OBJ_GEN = 23, IFL_OBJ_ALIAS = 27;
constexpr uint32_t IFF_OBJ_GEN_HI = 12, IFF_OBJ_GEN = 13;
constexpr uint32_t IFA_OBJ_GEN_HI = 7, IFA_OBJ_GEN = 8;

// A request's interface-information block: TLVs {u16 type, u16 length
// with the header, value}, each padded to 4. Type 104 holds entries.
struct if_info {
	uint8_t *data;
	uint16_t len;
	uint8_t state;		// IFINFO_*
};
enum : uint8_t { IFINFO_EMPTY = 0, IFINFO_TLVS = 1, IFINFO_NONE = 255 };

// A store function receives each entry of an info area; array and size
// (in bytes) are the caller's.
using if_obj_store_fn = void (*)(uint32_t kind, uint32_t slot, uint32_t value, void *array,
    uint32_t size);

// Calls fn for every entry of the info area's object-index TLVs. 22 when
// the area holds no TLVs; a malformed TLV is logged and ends the walk.
[[nodiscard]] int if_process_obj_index(const if_info *info, if_obj_store_fn fn, void *array,
    uint32_t size);
// Lays an entry out at position slot; empty entries and slots beyond the
// array are dropped.
void if_fill_obj_array(uint32_t kind, uint32_t slot, uint32_t value, void *array,
    uint32_t size);
// The same for a decoded entry list.
void if_fill_obj_array_idl(const if_obj_entry *list, uint32_t count, void *array,
    uint32_t size);
// Fills in the value of one prepared entry {kind, slot, 0} when an entry
// of that kind and slot comes by.
void if_fill_single_obj_entry(uint32_t kind, uint32_t slot, uint32_t value, void *entry,
    uint32_t size);
void if_fill_single_obj_idl(if_obj_entry *entry, void *unused, const if_obj_entry *list,
    uint32_t count);
// Appends an object-index TLV of count entries at offset of an info area
// being built; with a null area only the space it needs.
uint32_t if_info_obj_index(if_info *info, uint32_t count, const if_obj_entry *entries,
    uint32_t offset);
// A family's information method for its one next hop, so that a replica
// takes the master's index: the entry (5, 2, index) into buf (null: its
// length); 0 without a next hop.
struct rnh;
int iff_info_nh_index(void *buf, const rnh *nh);

// The replicated generation of an object being attached, from the request
// served (net_serving) (0, 2 or 22; callers pass *out on to the assign
// function whatever the result).
int ifd_check_gen_num(ifd *d, uint32_t *out);
int ifl_check_gen_num(ifl *l, uint32_t *out);
void ifd_assign_gen_num(ifd *d, uint32_t replicated);
void ifl_assign_gen_num(ifl *l, uint32_t replicated);

// On a backup: installs the array in req when none is installed and
// writes the request's generation into it. 22 for a request without a
// generation; 0 and nothing done on a master.
int ifd_set_addi_gen_num(const net_request *req, uint64_t generation, uint16_t ifdindex,
    if_obj_entry *array);
int ifl_set_addi_gen_num(const net_request *req, uint64_t generation, uint32_t iflindex,
    if_obj_entry *array);
int iff_set_addi_gen_num(const net_request *req, uint64_t generation, int af,
    if_obj_entry *array);
int ifa_set_addi_gen_num(const net_request *req, uint64_t generation, uint32_t iflindex,
    int af, if_obj_entry *array);

// Makes req the request served for the scope's life, installs the array
// as its replication information (when there is a request) and takes it
// away again on every way out of a request function.
class if_addi_scope {
public:
	if_addi_scope(const net_request *req, if_obj_entry *array)
	    : req_(req), array_(array), serving_(req)
	{
	}
	~if_addi_scope();
	void install();
	if_addi_scope(const if_addi_scope &) = delete;
	if_addi_scope &operator=(const if_addi_scope &) = delete;

private:
	const net_request *req_;
	if_obj_entry *array_;
	net_serving_scope serving_;
};

// The add and change steps every interface request shares: lays the
// master's entries of hdr out in array (n entries), installs it when the
// request brought any, and on a backup adds the generation. An info area
// that cannot be read is logged ("%s: Error %d parsing info!") and
// refused, and so is a backup's request without a generation.
struct if_reqhdr;
[[nodiscard]] int if_req_addi_prepare(const if_reqhdr *hdr, const char *fn, if_obj_entry *array,
    uint32_t n, if_addi_scope &scope);

} // namespace kernel
