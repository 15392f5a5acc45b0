#pragma once

// Draws the current record (record_buffer) for the operator's confirmation;
// the editor passes its record screen.
using RecordDisplay = void (*)();

// Runs the zap utility.  show_record draws each user the operator is asked
// to confirm removing (nothing is drawn when it is null).
void zap_users(RecordDisplay show_record = nullptr);
