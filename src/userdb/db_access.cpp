// STUB: replaced by the database access implementation.
#include "userdb/db_access.h"
int database_handle = -1;
uint32_t database_length;
uint16_t record_count;
uint16_t current_record;
UserRecord record_buffer;
UserRecord spare_record_buffer;
bool record_dirty;
bool live_database;
void locate_database() {}
int open_database_file(int) { return -1; }
void count_records() {}
void close_database() {}
void reopen_database_shared() {}
void read_user_record(int, uint16_t) {}
void write_user_record(int, uint16_t) {}
void read_spare_record(int, uint16_t) {}
void write_spare_record(int, uint16_t) {}
const char* database_file_path() { return ""; }
