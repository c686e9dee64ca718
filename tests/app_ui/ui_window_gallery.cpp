// The window in each of its looks (sign-in, main screen in every tunnel state, the version
// notice, texts too long for their places), in English and in Simplified Chinese, written as PNG
// files for review.
#include <QApplication>
#include <QDir>

#include "app_ui_fixture.h"
#include "localizable.h"

using namespace quorvane;
using namespace quorvane::ui;
using namespace quorvane::ui::testing;

namespace {

bool save(Fixture& f, const QString& dir, const QString& name) {
    f.settle();
    return f.window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// The window's looks in the current language; every file name ends in suffix.
bool shoot(const QString& dir, const QString& suffix) {
    bool ok = true;
    {
        Fixture f;
        f.start();
        ok = save(f, dir, QStringLiteral("sign_in") + suffix) && ok;
    }
    Fixture f;
    f.setScript([](const QString& action, const QJsonObject&) {
        return action == QLatin1String("checkVersion")
                   ? okAnswer({{"version", "1.2.0"}, {"url", "https://example.test/get"}})
                   : refusal(QStringLiteral("no"));
    });
    f.startOnMainScreen();
    f.waitUntil([&] { return f.vc->versionBtn() != nullptr; });
    f.setHelperReady(true);
    ok = save(f, dir, QStringLiteral("main_disconnected") + suffix) && ok;
    const std::pair<app::WQStatus, const char*> states[] = {
        {app::WQStatusConnecting, "main_connecting"},
        {app::WQStatusConnected, "main_connected"},
        {app::WQStatusFailed, "main_failed"},
    };
    for (const auto& [status, name] : states) {
        f.vc->connectStatus(status, QString());
        ok = save(f, dir, QString::fromLatin1(name) + suffix) && ok;
    }
    // Texts from the service that are too long for their places.
    QJsonObject answer =
        loginAnswer(QStringLiteral("a-very-long-user-name@corp.example.test"), true);
    answer.insert("info", QStringLiteral("Team plan, 5 devices, valid until 2030-12-31"));
    f.vc->switchToMainView(app::PVUserModel::fromLoginAnswer(answer));
    f.vc->showMessage(
        QStringLiteral("The service is being maintained until 06:00; sessions started "
                       "before then end at 05:55 and must be signed in again"));
    ok = save(f, dir, QStringLiteral("main_long_texts") + suffix) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("window");
    QDir().mkpath(dir);
    bool ok = true;
    Localizable::setLanguage(Localizable::Language::English);
    ok = shoot(dir, QStringLiteral("_en")) && ok;
    Localizable::setLanguage(Localizable::Language::SimplifiedChinese);
    ok = shoot(dir, QStringLiteral("_zh")) && ok;
    return ok ? 0 : 1;
}
