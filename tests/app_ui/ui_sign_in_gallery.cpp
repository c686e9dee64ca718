// The sign-in screen in its three kinds, both steps of the open-account and reset-password flows
// and the two binding screens, in English and in Simplified Chinese, written as PNG files for
// review.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

#include "app_ui_fixture.h"
#include "localizable.h"
#include "login_types.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

namespace {

// A QR-like pattern, for the authenticator screen.
QByteArray patternPng() {
    QImage image(29, 29, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 29; ++y) {
        for (int x = 0; x < 29; ++x) {
            // The outer remainder decides the colour. In row 0 the inner value is x * 7, so x = 0
            // and x = 3 (21) give black while x = 1 (7, remainder 1) stays white. The result is
            // the same on every run, so pictures can be compared.
            if (((x * 7 + y * 13) ^ (x * y)) % 3 == 0)
                image.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    QByteArray png;
    // The buffer writes straight into png, so the array holds the encoded image once save returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // 116 is 4 * 29, so each cell becomes a 4 by 4 block. The default fast scaling keeps the edges
    // hard.
    image.scaled(116, 116).save(&buffer, "PNG");
    return png;
}

// Returns false when the picture cannot be written, for example because the directory does not
// exist.
bool save(Fixture& f, const QString& dir, const QString& name) {
    f.settle();
    return f.window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A screen or field that is not found is passed over silently: the picture then shows an empty
// field and the run still counts as good.
void fillField(Fixture& f, const char* screen, const char* name, const QString& text) {
    if (auto* s = f.find<QWidget>(QLatin1String(screen))) {
        if (auto* e = s->findChild<QLineEdit*>(QLatin1String(name)))
            e->setText(text);
    }
}

bool shoot(const QString& dir, const QString& suffix) {
    bool ok = true;
    // Fixes the helper answer so that the pictures do not depend on what is installed on the
    // machine. It is set before the fixture is built and outlives it, hence the reset at the end.
    setHelperInstalledCheck([] { return true; });
    Fixture f;
    const QByteArray png = patternPng();
    f.setScript([](const QString& action, const QJsonObject&) {
        if (action == QLatin1String("checkVersion"))
            return okAnswer({{"version", "1.0.0"}});
        return okAnswer({});
    });
    f.start();
    auto env = *app::PVAPI::environment();
    auto service = env.http;
    // The change is made on a copy of the environment and takes effect only with setEnvironment,
    // after start has finished. From then on a GET gets the pattern image and other requests get
    // an empty successful answer.
    env.http =
        std::make_shared<app::fakes::FakeHttpClient>([service, png](const app::HttpRequest& r) {
            if (r.method == "GET")
                return app::fakes::answer(200, png);
            return okAnswer({});
        });
    auto images = env.http;
    app::PVAPI::setEnvironment(env);

    f.vc->switchToLoginView(LoginTypePassword, QStringLiteral("alice@corp.test"));
    // save stands to the left of && so that it runs even after an earlier failure; with the
    // operands swapped, one bad picture would suppress all the later ones.
    ok = save(f, dir, "sign_in_password" + suffix) && ok;
    f.vc->switchToLoginView(LoginTypeTOTP, QStringLiteral("alice@corp.test"));
    fillField(f, "loginBgView", "pwdField", QStringLiteral("secret-pass"));
    fillField(f, "loginBgView", "factorField", QStringLiteral("123456"));
    ok = save(f, dir, "sign_in_totp" + suffix) && ok;
    f.vc->switchToLoginView(LoginTypeU2F, QString());
    ok = save(f, dir, "sign_in_u2f" + suffix) && ok;

    f.vc->switchToOpenAccoutViewOne();
    fillField(f, "openAccountViewOne", "domainField", QStringLiteral("corp.test"));
    fillField(f, "openAccountViewOne", "phoneField", QStringLiteral("13800000000"));
    ok = save(f, dir, "open_account_one" + suffix) && ok;
    if (auto* s = f.find<QWidget>("openAccountViewOne"))
        if (auto* send = s->findChild<RBButton*>("sendCodeBtn"))
            send->qv_doBlock();
    // The tips line becomes visible only after the code request has been handled, so the counting
    // picture has to wait for it.
    f.waitUntil([&] { return f.vc->tipsLable()->isVisible(); });
    ok = save(f, dir, "open_account_one_counting" + suffix) && ok;
    f.vc->switchToOpenAccoutViewTwo(QStringLiteral("13800000000@corp.test"));
    ok = save(f, dir, "open_account_two" + suffix) && ok;

    f.vc->switchToResetPwdViewOne();
    fillField(f, "resetPwdViewOne", "nameField", QStringLiteral("alice@corp.test"));
    ok = save(f, dir, "reset_password_one" + suffix) && ok;
    f.vc->switchToResetPwdViewTwo(QStringLiteral("alice@corp.test"));
    ok = save(f, dir, "reset_password_two" + suffix) && ok;

    f.vc->switchToBindU2FView(QStringLiteral("alice@corp.test"));
    ok = save(f, dir, "bind_u2f" + suffix) && ok;
    f.vc->switchToBindTOTPView(QStringLiteral("alice@corp.test"), QStringLiteral("qr-ref-0001"));
    // The code image arrives after the screen is built. Without this wait the picture could show
    // an empty label.
    f.waitUntil([&] {
        auto* image = f.find<QLabel>("qrImage");
        return image && !image->pixmap().isNull();
    });
    ok = save(f, dir, "bind_totp" + suffix) && ok;
    setHelperInstalledCheck({});
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sign_in");
    QDir().mkpath(dir);
    bool ok = true;
    // The language is chosen before shoot, because shoot builds its window and screens from
    // scratch in the language then in force.
    Localizable::setLanguage(Localizable::Language::English);
    ok = shoot(dir, QStringLiteral("_en")) && ok;
    Localizable::setLanguage(Localizable::Language::SimplifiedChinese);
    ok = shoot(dir, QStringLiteral("_zh")) && ok;
    return ok ? 0 : 1;
}
