// What the application tells the account service about the machine.
#pragma once

#include <QString>

namespace quorvane::app {

class DeviceInformation {
 public:
    enum class MachineKind { Laptop, Desktop };

    virtual ~DeviceInformation() = default;

    virtual MachineKind machineKind() const = 0;
    // The operating system's version text (for example "12" or "13.1"); may be empty.
    virtual QString systemText() const = 0;
    // The machine's serial number, or the empty text when it cannot be read.
    virtual QString serialNumber() const = 0;
    // The machine's identifier as the system prints it, or the empty text.
    virtual QString platformUuid() const = 0;
};

}  // namespace quorvane::app
