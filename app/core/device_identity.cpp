/*
 * Turns raw machine details into the texts that identify a device. deviceType cleans the version
 * and serial number before joining them with the machine kind, while requestUdid builds on the
 * dashless identifier from deviceUdid. The functions keep no state and read the machine only
 * through the DeviceInformation passed in.
 */
#include "device_identity.h"

#include <QStringList>

#include "utils_help.h"

namespace quorvane::app::device_identity {

namespace {

const QString kNoSerial = QStringLiteral("777***888");

bool isVersionChar(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.');
}

// Stops at the first other character after the run: "v13.1b2" gives "13.1", and text without
// digits or dots gives an empty result.
QString firstVersionRun(const QString& text) {
    QString run;
    bool started = false;
    for (QChar c : text) {
        if (isVersionChar(c)) {
            started = true;
            run += c;
        } else if (started) {
            break;
        }
    }
    return run;
}

}  // namespace

// "macOS 13.1" yields "13.1" from the split; "12" has no second part and goes through
// firstVersionRun.
QString systemVersionFromText(const QString& systemText) {
    const QStringList parts = systemText.split(QLatin1Char(' '));
    if (parts.size() >= 2)
        return parts.at(1);
    return firstVersionRun(systemText);
}

QString cleanSerialNumber(const QString& serial) {
    QString out = serial;
    out.remove(QLatin1Char('"'));
    out.remove(QLatin1Char(' '));
    return out.isEmpty() ? kNoSerial : out;
}

QString deviceType(const DeviceInformation& info) {
    const QString kind = info.machineKind() == DeviceInformation::MachineKind::Laptop
                             ? QStringLiteral("Laptop")
                             : QStringLiteral("Desktop");
    // The version must not carry a "/" of its own: the usage report splits the text at "/".
    QString version = systemVersionFromText(info.systemText());
    version.remove(QLatin1Char('/'));
    // The three values go in with one arg call, so a "%2" inside one of them is not taken for a
    // placeholder.
    return QStringLiteral("%1/MacOS %2/%3")
        .arg(kind, version, cleanSerialNumber(info.serialNumber()));
}

QString deviceUdid(const DeviceInformation& info) {
    QString uuid = info.platformUuid();
    uuid.remove(QLatin1Char('-'));
    return uuid;
}

QString requestUdid(const DeviceInformation& info) {
    return UtilsHelp::yl_hmacSHA256(deviceUdid(info), QString());
}

}  // namespace quorvane::app::device_identity
