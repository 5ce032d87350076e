#include "vstldrv/install_record.h"

#include <cstdio>
#include <cstring>

InstanceRecord make_install_record(const InstallSettings &s, long pid) {
    InstanceRecord r;
    std::snprintf(r.signature, sizeof r.signature, "%s", driver_signature);
    r.reply = installed_reply_code;
    r.resident = 0;
    r.pid = pid;
    r.service_interrupt = s.service_interrupt;
    r.port_base = s.port_base;
    r.buffer_size = s.buffer_size;
    std::snprintf(r.adapter, sizeof r.adapter, "starting");
    return r;
}

int is_driver_record(const InstanceRecord &r) {
    return std::strcmp(r.signature, driver_signature) == 0 && r.reply == installed_reply_code &&
           (r.resident == 0 || r.resident == 1);
}
