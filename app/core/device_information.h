// What the application tells the account service about the machine. The real source reads the
// system's files under a root directory (a fixture directory in tests).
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

// /etc/machine-id, /sys/class/dmi/id/chassis_type, /sys/class/dmi/id/product_serial and
// /etc/os-release (or /usr/lib/os-release), each read afresh on every call.
class LinuxDeviceInformation final : public DeviceInformation {
 public:
    explicit LinuxDeviceInformation(QString root = QStringLiteral("/"));

    MachineKind machineKind() const override;
    QString systemText() const override;
    QString serialNumber() const override;
    QString platformUuid() const override;

 private:
    QString readSmallFile(const QString& relative) const;

    QString root_;
};

}  // namespace quorvane::app
