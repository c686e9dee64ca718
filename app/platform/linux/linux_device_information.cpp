/*
 * Describes the machine from small text files below a root directory. Each query goes through
 * readSmallFile, which gives empty text for a file it cannot open, so a missing file ends in an
 * empty string or, for the machine kind, in Desktop.
 */
#include <QFile>
#include <QStringList>

#include "linux_device_information.h"

namespace quorvane::app {

namespace {

// Longer files are cut at 65536 bytes without an error.
constexpr qint64 kMaxFileSize = 64 * 1024;

// SMBIOS chassis types of portable machines: portable, laptop, notebook, hand held, sub notebook,
// tablet, convertible, detachable.
bool isPortableChassis(int type) {
    switch (type) {
        case 8:
        case 9:
        case 10:
        case 11:
        case 14:
        case 30:
        case 31:
        case 32:
            return true;
        default:
            return false;
    }
}

// The first line that starts with the name and an equals sign wins, and one matching pair of
// quotes is removed: VERSION_ID="24.04" gives 24.04. Escapes inside the value stay as written.
QString osReleaseValue(const QString& text, const QString& name) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(name + QLatin1Char('=')))
            continue;
        QString value = line.mid(name.size() + 1).trimmed();
        if (value.size() >= 2 &&
            (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

}  // namespace

// The root always ends in a slash, because readSmallFile joins relative paths to it directly; an
// empty root becomes "/".
LinuxDeviceInformation::LinuxDeviceInformation(QString root) : root_(std::move(root)) {
    if (!root_.endsWith(QLatin1Char('/')))
        root_ += QLatin1Char('/');
}

QString LinuxDeviceInformation::readSmallFile(const QString& relative) const {
    QFile file(root_ + relative);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(kMaxFileSize));
}

DeviceInformation::MachineKind LinuxDeviceInformation::machineKind() const {
    bool ok = false;
    // The text "10" with its newline parses to 10, a laptop; 3 is a desktop, as is text that is
    // not a number.
    const int type =
        readSmallFile(QStringLiteral("sys/class/dmi/id/chassis_type")).trimmed().toInt(&ok);
    return ok && isPortableChassis(type) ? MachineKind::Laptop : MachineKind::Desktop;
}

QString LinuxDeviceInformation::systemText() const {
    QString text = readSmallFile(QStringLiteral("etc/os-release"));
    // The second file is read only when the first gives no text, not when it merely lacks
    // VERSION_ID.
    if (text.isEmpty())
        text = readSmallFile(QStringLiteral("usr/lib/os-release"));
    return osReleaseValue(text, QStringLiteral("VERSION_ID"));
}

// Linux normally lets only root read this file, so an ordinary user's process gets an empty
// string.
QString LinuxDeviceInformation::serialNumber() const {
    return readSmallFile(QStringLiteral("sys/class/dmi/id/product_serial")).trimmed();
}

QString LinuxDeviceInformation::platformUuid() const {
    return readSmallFile(QStringLiteral("etc/machine-id")).trimmed();
}

}  // namespace quorvane::app
