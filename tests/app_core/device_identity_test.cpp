// Device identity from fixture directories, and the usage report's URL.
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "device_identity.h"
#include "linux_device_information.h"
#include "pv_api.h"

using namespace quorvane::app;

namespace {

// A root directory holding the given files (relative path -> content).
class FixtureRoot {
 public:
    // Each key may name nested folders: for "etc/os-release" the parent "etc" is made first,
    // because QFile creates the file but not missing directories. An empty map leaves an empty
    // root, which is how the case with nothing readable is built.
    explicit FixtureRoot(const std::map<QString, QByteArray>& files) {
        for (const auto& [path, content] : files) {
            const QString full = dir_.path() + QLatin1Char('/') + path;
            QDir().mkpath(QFileInfo(full).absolutePath());
            QFile f(full);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
    }
    QString path() const { return dir_.path(); }

 private:
    // The directory and its files are deleted when the fixture is destroyed, so anything reading
    // from path() has to finish before then.
    QTemporaryDir dir_;
};

const QByteArray kOsRelease =
    "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
    "GNU/Linux\"\nVERSION_ID=\"12\"\n";

}  // namespace

// The expected device type is three parts joined by slashes: machine kind, system text, serial. In
// the first case chassis type 10 gives Laptop, the quoted VERSION_ID gives 12, and the serial PF
// 12"AB loses its space, quote and newline to become PF12AB. With a missing or blank serial the
// last part is 777***888, and a missing or non-numeric chassis type gives Desktop.
TEST(DeviceIdentity, FromFixtureDirectories) {
    struct Case {
        const char* name;
        std::map<QString, QByteArray> files;
        QString deviceType;
        QString udid;
    };
    const Case cases[] = {
        {"laptop with serial",
         {{"etc/os-release", kOsRelease},
          {"etc/machine-id", "0123456789abcdef0123456789abcdef\n"},
          {"sys/class/dmi/id/chassis_type", "10\n"},
          {"sys/class/dmi/id/product_serial", "PF 12\"AB\n"}},
         QStringLiteral("Laptop/MacOS 12/PF12AB"),
         QStringLiteral("0123456789abcdef0123456789abcdef")},
        {"desktop, serial unreadable, os-release in /usr/lib",
         {{"usr/lib/os-release", "VERSION_ID=22.04\n"},
          {"etc/machine-id", "01234567-89ab-cdef-0123-456789abcdef"},
          {"sys/class/dmi/id/chassis_type", "3\n"}},
         QStringLiteral("Desktop/MacOS 22.04/777***888"),
         QStringLiteral("0123456789abcdef0123456789abcdef")},
        {"nothing readable", {}, QStringLiteral("Desktop/MacOS /777***888"), QString()},
        {"blank serial, odd chassis",
         {{"sys/class/dmi/id/chassis_type", "garbage"},
          {"sys/class/dmi/id/product_serial", "   \n"}},
         QStringLiteral("Desktop/MacOS /777***888"),
         QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each pass keeps the files of one case from being seen by the next.
        FixtureRoot root(c.files);
        LinuxDeviceInformation info(root.path());
        EXPECT_EQ(device_identity::deviceType(info), c.deviceType);
        EXPECT_EQ(device_identity::deviceUdid(info), c.udid);
        // Unlike deviceUdid, which is empty when there is no machine-id, requestUdid must give 64
        // characters in every case, and the same ones when asked again for the same device.
        const QString udid = device_identity::requestUdid(info);
        EXPECT_EQ(udid.size(), 64);
        EXPECT_EQ(udid, device_identity::requestUdid(info));
    }
}

TEST(DeviceIdentity, SystemVersionText) {
    EXPECT_EQ(device_identity::systemVersionFromText(QStringLiteral("Version 13.1 (Build 22C65)")),
              QStringLiteral("13.1"));
    EXPECT_EQ(device_identity::systemVersionFromText(QStringLiteral("v12.5-beta")),
              QStringLiteral("12.5"));
    EXPECT_EQ(device_identity::systemVersionFromText(QStringLiteral("rolling")), QString());
    EXPECT_EQ(device_identity::systemVersionFromText(QString()), QString());
}

// QMap iterates in key order, which would put result before time. The expected query has time
// first, so the order of the parameters is part of what is checked.
TEST(UsageReport, EachValueIsEncodedOnItsOwn) {
    const QMap<QString, QString> d{
        {"group", "a&b=c+d#e f"}, {"isp", "CTN"}, {"time", "1234"}, {"result", "true"}};
    const auto url = PVAPI::usageTrackUrl(QStringLiteral("127.0.0.1:8444"),
                                          QStringLiteral("Laptop/MacOS 13.1/SN"), d);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), QStringLiteral("https"));
    EXPECT_EQ(url->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(url->port(), 8444);
    EXPECT_EQ(url->path(), QStringLiteral("/logstores/quorvane/track"));
    // The fully encoded form keeps the escapes visible. Left bare, the & in the group value would
    // start a new parameter and the # would end the query.
    const QByteArray query = url->query(QUrl::FullyEncoded).toLatin1();
    EXPECT_EQ(
        query,
        QByteArray(
            "APIVersion=0.6.0&device-type=Laptop&system=MacOS%2013.1&group=a%26b%3Dc%2Bd%23e%20f"
            "&isp=CTN&time=1234&result=true"));
    // The device type is split at its slashes into device-type and system, so text without a slash
    // yields no URL at all.
    EXPECT_FALSE(PVAPI::usageTrackUrl(QStringLiteral("h"), QStringLiteral("no slash"), d));
}
