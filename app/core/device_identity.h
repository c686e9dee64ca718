// The device texts sent to the account service, made from DeviceInformation.
#pragma once

#include <QString>

#include "device_information.h"

namespace quorvane::app::device_identity {

// "Laptop/MacOS 12/SERIAL": the machine kind, the system version and the serial number
// ("777***888" when there is none).
QString deviceType(const DeviceInformation& info);
// The machine identifier without dashes.
QString deviceUdid(const DeviceInformation& info);
// "udid" of a request: HMAC-SHA256 of deviceUdid under the empty key, 64 lower-case hex digits.
QString requestUdid(const DeviceInformation& info);

// The version part of a system text: with a blank, the second word; otherwise the first run of
// digits and dots (possibly empty).
QString systemVersionFromText(const QString& systemText);
// A serial number as sent: blanks and double quotes removed, "777***888" when nothing is left.
QString cleanSerialNumber(const QString& serial);

}  // namespace quorvane::app::device_identity
