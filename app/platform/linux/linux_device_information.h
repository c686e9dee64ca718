// The machine's description read from the system's files under a root directory (a fixture
// directory in tests).
#pragma once

#include <QString>

#include "device_information.h"

namespace quorvane::app {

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
