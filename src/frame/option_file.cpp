// STUB: replaced by the option file implementation.
#include "frame/option_file.h"
IniOptions options;
int load_options() { return -1; }
int save_options(bool) { return -1; }
int ensure_options_file() { return -1; }
void convert_v1_options(const char*) {}
const char* option_file_path() { return ""; }
void set_default_options() {}
