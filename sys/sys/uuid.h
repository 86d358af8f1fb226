#pragma once
// Version 1 UUIDs: the 16-byte record copied out to user space.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct sbuf;
struct thread;

constexpr int _UUID_NODE_LEN = 6;

struct uuid {
	uint32_t time_low;
	uint16_t time_mid;
	uint16_t time_hi_and_version;
	uint8_t clock_seq_hi_and_reserved;
	uint8_t clock_seq_low;
	uint8_t node[_UUID_NODE_LEN];
};
static_assert(sizeof(uuid) == 16);
static_assert(offsetof(uuid, clock_seq_hi_and_reserved) == 8);
static_assert(offsetof(uuid, node) == 10);

constexpr int UUID_TEXT_LEN = 36;

// The uuidgen system call: count (1..2048) consecutive UUIDs to store.
struct uuidgen_args {
	user_ptr<uuid> store;
	int count;
};
static_assert(sizeof(uuidgen_args) == 8);
[[nodiscard]] int uuidgen(thread *td, uuidgen_args *uap);
// Start-up: the generator's lock.
void uuid_mutex_init(void *);

void uuid_node(uint16_t *node);
uint64_t uuid_time();
int snprintf_uuid(char *buf, size_t sz, const uuid *uuid);
int printf_uuid(const uuid *uuid);
int sbuf_printf_uuid(sbuf *sb, const uuid *uuid);
void le_uuid_enc(void *buf, const uuid *uuid);
void le_uuid_dec(const void *buf, uuid *uuid);
void be_uuid_enc(void *buf, const uuid *uuid);
void be_uuid_dec(const void *buf, uuid *uuid);

} // namespace kernel
