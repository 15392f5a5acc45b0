// Find: search by text, privilege, keys or tag, optionally tagging matches.
#pragma once

// True while a find is active (the "0" key continues it).
bool find_active();
void find_dialog();
void find_next();
bool run_search(bool stop_at_first);
