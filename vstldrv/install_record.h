// What names the installed copy: its signature, the reply code of the installed-copy test,
// the messages of installation, and the record the running copy keeps in its lock file.
#pragma once

#include "platform/link/instance_lock.h"
#include "vstldrv/options.h"

constexpr const char driver_signature[] = "Vistrel_M2";
constexpr uint16_t installed_reply_code = 0x4D32; // "M2"; the request code is 0x6493
constexpr const char already_installed_text[] = "This TSR is already installed\n";
constexpr const char init_failed_text[] = "\n\rERROR - failed to initialize\n\r";
constexpr int already_installed_status = 2;

// The record of a copy being installed with these settings by process pid (resident 0).
InstanceRecord make_install_record(const InstallSettings &settings, long pid);

// 1 when a record names a copy of this driver: the signature byte for byte and the reply
// code, with a resident flag of 0 or 1.
int is_driver_record(const InstanceRecord &record);
