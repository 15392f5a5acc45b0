// STUB: replaced by the start-up implementation.
#include "frame/startup.h"
#include "platform/dos.h"
BatchOptions batch_options;
char program_dir[80];
char program_name[9] = "BRAK17";
bool database_from_command_line, ansi_detected, desqview_present, index_stale;
int64_t clock_now;
int64_t current_time() { return clock_now = dos_time(); }
void show_banner() {}
bool parse_switch(char*) { return false; }
void print_usage() {}
void derive_program_identity(const char*) {}
void start_program(int, char**) { dos_exit(0); }
