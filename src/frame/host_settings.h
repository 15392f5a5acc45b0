// How the program finds the host: its option file, the OPUS variable, the
// host's parameter file and the time zone, in the order of start-up.  brak17
// and brakutil both call take_host_settings, so they read the same files
// the same way.
#pragma once

// What take_host_settings found.
enum HostSettingsResult {
  HOST_SETTINGS_READ = 0,    // an option file was read
  HOST_SETTINGS_DEFAULTS,    // read-only: no option file anywhere, the defaults stand in
  HOST_SETTINGS_UNREADABLE,  // read-only: an option file is there but was not read
};

// Start-up steps 4 to 9: BRAK17_INI (a variable naming the option file,
// before every other place), the option file beside the program, OPUS, the
// host parameter file, the option file rewritten quietly, the option file
// found along PATH (or made by the installation dialog) and read again, the
// options normalised, TZ.
//
// read_only (brakutil) takes the same steps but writes and creates nothing:
// the option file is not rewritten, a missing one is not made (the defaults
// stand in), a version 1 file is neither converted nor deleted, and TZ is
// set without the notice.
HostSettingsResult take_host_settings(bool read_only);

// Start-up step 5: opus_path and prm_name from the OPUS variable (a value
// that does not fit the fields is refused with a message).
void take_opus_variable();
// Start-up step 9: TZ, or the option file's time zone when it is not set;
// then the shared clock value.  announce: the notice (and its pause) when
// TZ was not set.
void take_tz_variable(bool announce = true);
