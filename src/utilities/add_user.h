#pragma once

// Runs the add_user utility.
void add_user();
// Scans the database for a record whose status is not Normal (ReUse or
// Purge), reading straight into record_buffer without repairs; leaves
// current_record at the first such record, or at record_count + 1.
void find_reusable_record();
