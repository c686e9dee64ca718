// DeviceInformation with fixed values, for tests that do not look at the machine.
#pragma once

#include "device_information.h"

namespace quorvane::app::fakes {

class FixedDeviceInformation final : public DeviceInformation {
 public:
    MachineKind machineKind() const override { return MachineKind::Laptop; }
    QString systemText() const override { return QStringLiteral("12"); }
    QString serialNumber() const override { return QStringLiteral("SN-0042"); }
    QString platformUuid() const override {
        return QStringLiteral("0123456789abcdef0123456789abcdef");
    }
};

}  // namespace quorvane::app::fakes
