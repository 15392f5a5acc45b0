#pragma once

// Runs the restore utility.
void restore_save_file();
