// STUB: replaced by the editor loop.
#include "editor/editor_loop.h"
#include "frame/exit_codes.h"
#include "platform/dos.h"
EditorState editor_state;
bool is_tagged(uint16_t) { return false; }
void set_tag(uint16_t, bool) {}
uint16_t tagged_count() { return 0; }
void save_current() {}
void run_editor() { report_exit(0); dos_exit(0); }
