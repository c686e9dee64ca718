// The window in each of its looks (sign-in, main screen in every tunnel state, the version
// notice), written as PNG files for review.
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

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("window");
    QDir().mkpath(dir);
    Localizable::setLanguage(Localizable::Language::English);
    bool ok = true;
    {
        Fixture f;
        f.start();
        ok = save(f, dir, QStringLiteral("sign_in")) && ok;
    }
    {
        Fixture f;
        f.setScript([](const QString& action, const QJsonObject&) {
            return action == QLatin1String("checkVersion")
                       ? okAnswer({{"version", "1.2.0"}, {"url", "https://example.test/get"}})
                       : refusal(QStringLiteral("no"));
        });
        f.startOnMainScreen();
        f.waitUntil([&] { return f.vc->versionBtn() != nullptr; });
        f.setHelperReady(true);
        ok = save(f, dir, QStringLiteral("main_disconnected")) && ok;
        const std::pair<app::WQStatus, const char*> states[] = {
            {app::WQStatusConnecting, "main_connecting"},
            {app::WQStatusConnected, "main_connected"},
            {app::WQStatusFailed, "main_failed"},
        };
        for (const auto& [status, name] : states) {
            f.vc->connectStatus(status, QString());
            ok = save(f, dir, QString::fromLatin1(name)) && ok;
        }
    }
    return ok ? 0 : 1;
}
