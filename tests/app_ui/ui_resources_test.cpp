// The interface texts and images.
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <cmath>

#include "image_resources.h"
#include "localizable.h"

using quorvane::ui::ImageResources;
using quorvane::ui::Localizable;

// Checks the text tables of both languages against one list of keys, the choice of language from a
// locale name, and the drawing of the named images. The current language is shared by the whole
// process, so cleanup() puts English back after each test. For the status images the pixels
// themselves are measured: each is drawn on a light and a dark panel and its contrast computed,
// then the two outlines are compared.
Q_DECLARE_METATYPE(quorvane::ui::Localizable::Language)

namespace {

// The relative luminance of an sRGB colour, and the contrast ratio of two colours (1 to 21).
double luminance(QRgb c) {
    // Turns an 8-bit sRGB value into linear light, with a straight line near black and a power
    // curve above it. For example 0x20 gives about 0.014 and 0xF0 about 0.871. The weights below
    // add up to 1, so a grey's luminance equals its channel value.
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Taking the larger over the smaller makes the order of the arguments irrelevant. The 0.05
    // keeps black from dividing by zero: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage statusImage(const char* name, int size) {
    return ImageResources::pixmap(QLatin1String(name), QSize(size, size))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

// The share of the glyph's pixels (alpha of a half or more) that stand out from panel by 3:1 or
// more once the image is drawn on it.
double readableShare(const QImage& image, QColor panel) {
    QImage drawn(image.size(), QImage::Format_RGB32);
    drawn.fill(panel);
    // The painter is a temporary, so it is destroyed and its painting ended at this semicolon,
    // before the pixels are read below.
    QPainter(&drawn).drawImage(0, 0, image);
    int glyph = 0;
    int readable = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The alpha comes from the source image, since the drawn copy is opaque and holds the
            // blended colours instead.
            if (qAlpha(image.pixel(x, y)) < 128)
                continue;
            ++glyph;
            readable += contrast(drawn.pixel(x, y), panel.rgb()) >= 3.0;
        }
    }
    // An image without glyph pixels yields 0, so a blank image fails the caller's threshold and
    // nothing is divided by zero.
    return glyph ? double(readable) / glyph : 0;
}

// Every key that the window's screens, the status menu and the status display look up.
const QStringList kScreenKeys = {"auto_connect",
                                 "back",
                                 "bind_twice_code",
                                 "bind_yubico_key",
                                 "connect",
                                 "connect_detail",
                                 "copyright",
                                 "fotgot_pwd",
                                 "fullname",
                                 "helper_connecting",
                                 "helper_disconnect",
                                 "helper_install_tips",
                                 "helper_reconnecting",
                                 "helper_tips_connect",
                                 "helper_tips_error",
                                 "helper_tips_faile",
                                 "helper_tips_start",
                                 "helper_tips_uninstall",
                                 "helper_tips_update",
                                 "input_tips",
                                 "login",
                                 "login_pwd",
                                 "login_tips",
                                 "loginout",
                                 "mark",
                                 "name_tips",
                                 "new_pwd",
                                 "next",
                                 "open_account",
                                 "phone_code",
                                 "phone_code_tips",
                                 "phone_number",
                                 "phone_tips",
                                 "phonen_number_tips",
                                 "quit",
                                 "retry_after",
                                 "send_code",
                                 "send_code_success",
                                 "service_domain",
                                 "service_tips",
                                 "set_login_pwd",
                                 "set_new_pwd",
                                 "twice_code",
                                 "username",
                                 "version_tips_1",
                                 "version_tips_2",
                                 "yubico_key"};

}  // namespace

class ResourcesTest : public QObject {
    Q_OBJECT
 private slots:
    // QtTest calls this after every test function and data row, also after a failed one, so no
    // test inherits Chinese from another.
    void cleanup() { Localizable::setLanguage(Localizable::Language::English); }
    void everyKeyInBothLanguages_data();
    void everyKeyInBothLanguages();
    void missingKeyShowsTheKey();
    void languageFromLocale_data();
    void languageFromLocale();
    void images_data();
    void images();
    void statusImagesReadOnLightAndDarkPanels_data();
    void statusImagesReadOnLightAndDarkPanels();
};

void ResourcesTest::everyKeyInBothLanguages_data() {
    // A column of this type needs the metatype declaration at the top, which has to stand outside
    // any namespace.
    QTest::addColumn<Localizable::Language>("language");
    QTest::newRow("English") << Localizable::Language::English;
    QTest::newRow("Simplified Chinese") << Localizable::Language::SimplifiedChinese;
}

void ResourcesTest::everyKeyInBothLanguages() {
    QFETCH(Localizable::Language, language);
    // The keys are sorted on both sides and compared as whole lists, so a key missing from the
    // table fails the test, and so does one that the list here does not name.
    QStringList keys = Localizable::keys(language);
    keys.sort();
    QStringList expected = kScreenKeys;
    expected.sort();
    QCOMPARE(keys, expected);

    Localizable::setLanguage(language);
    for (const QString& key : kScreenKeys) {
        const QString text = Localizable::text(key);
        // A failed lookup returns the key itself, so a text equal to its key counts as missing.
        QVERIFY2(!text.isEmpty() && text != key, qPrintable(key));
    }
    QCOMPARE(Localizable::text("login"),
             language == Localizable::Language::English ? QString("Sign In") : QString("登录"));
}

void ResourcesTest::missingKeyShowsTheKey() {
    QCOMPARE(Localizable::text("no_such_key"), QString("no_such_key"));
    QCOMPARE(Localizable::text(QString()), QString());
    Localizable::setLanguage(Localizable::Language::SimplifiedChinese);
    QCOMPARE(Localizable::text("no_such_key"), QString("no_such_key"));
}

void ResourcesTest::languageFromLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<Localizable::Language>("language");
    QTest::newRow("zh_CN") << "zh_CN" << Localizable::Language::SimplifiedChinese;
    // The language part of the locale decides: Taiwan gets the simplified texts too, and a locale
    // with no table gets English.
    QTest::newRow("zh_TW") << "zh_TW" << Localizable::Language::SimplifiedChinese;
    QTest::newRow("en_US") << "en_US" << Localizable::Language::English;
    QTest::newRow("de_DE") << "de_DE" << Localizable::Language::English;
    QTest::newRow("C") << "C" << Localizable::Language::English;
}

void ResourcesTest::languageFromLocale() {
    QFETCH(QString, locale);
    QFETCH(Localizable::Language, language);
    QCOMPARE(Localizable::languageForLocale(locale), language);
}

void ResourcesTest::images_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("status on") << "yelto_on";
    QTest::newRow("status off") << "yelto_off";
    QTest::newRow("logo") << "icon_logo_bg_h";
}

void ResourcesTest::images() {
    QFETCH(QString, name);
    QVERIFY(ImageResources::exists(name));
    const QSize natural = ImageResources::naturalSize(name);
    QVERIFY(!natural.isEmpty());
    const QImage image = ImageResources::pixmap(name, natural * 2).toImage();
    QCOMPARE(image.size(), natural * 2);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    }
    // Asks for more visible pixels than one row holds, so an empty or nearly empty image of the
    // right size still fails.
    QVERIFY(drawn > image.width());
    QVERIFY(!ImageResources::icon(name).isNull());
    QVERIFY(ImageResources::pixmap("no_such_image", QSize(16, 16)).isNull());
}

void ResourcesTest::statusImagesReadOnLightAndDarkPanels_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("16 px") << 16;
    QTest::newRow("22 px") << 22;
    QTest::newRow("44 px") << 44;
}

void ResourcesTest::statusImagesReadOnLightAndDarkPanels() {
    QFETCH(int, size);
    const QImage on = statusImage("yelto_on", size);
    const QImage off = statusImage("yelto_off", size);
    for (const QImage& image : {on, off}) {
        for (QColor panel : {QColor(0xF0, 0xF0, 0xF0), QColor(0x20, 0x20, 0x20)}) {
            // The panels pull in opposite directions. To reach 3:1, a colour must have a luminance
            // of at most about 0.257 on the light one and at least about 0.143 on the dark one, so
            // a single tone reads on both just between these.
            const double share = readableShare(image, panel);
            QVERIFY2(
                share >= 0.4,
                qPrintable(
                    QStringLiteral("%1 of the glyph reads on %2").arg(share).arg(panel.name())));
        }
    }
    // On and off differ in shape: their outlines, not only their colours, tell them apart.
    int differing = 0;
    int covered = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool a = qAlpha(on.pixel(x, y)) >= 128;
            const bool b = qAlpha(off.pixel(x, y)) >= 128;
            differing += a != b;
            covered += a || b;
        }
    }
    // At least a tenth of the pixels covered by either image must belong to one alone, written
    // without division: 200 covered pixels need 20 differing ones. Two blank images would pass
    // here, but the share check above has already failed them.
    QVERIFY2(differing * 10 >= covered,
             qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(differing).arg(covered)));
}

QTEST_MAIN(ResourcesTest)
#include "ui_resources_test.moc"
