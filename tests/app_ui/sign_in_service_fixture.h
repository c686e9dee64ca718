// The window's controller (app_ui_fixture.h) talking to the real test account service: a fresh CA
// file, a free port, and PVAPI pointed at it through the application's own HTTP client.
#pragma once

#include <quorvane/build_config.h>

#include <QJsonArray>
#include <QProcess>

#include <future>

#include "app_ui_fixture.h"
#include "login_types.h"
#include "qt_http_client.h"

namespace quorvane::ui::testing {

// The text shown in the tips line, or nothing when it is hidden.
inline std::optional<QString> shownTip(const Fixture& f) {
    QLabel* label = f.vc->tipsLable();
    if (!label || label->isHidden())
        return std::nullopt;
    return label->text();
}

class ServiceFixture : public Fixture {
 public:
    ServiceFixture() {
        caFile_ = dir_.path() + QStringLiteral("/ca.pem");
        service_.setProgram(QStringLiteral(TEST_ACCOUNT_SERVICE_PATH));
        service_.setArguments({QStringLiteral("--ca-file"), caFile_});
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.start();
        started_ = service_.waitForStarted(5000);
        QByteArray line;
        while (started_ && !line.endsWith('\n') && service_.waitForReadyRead(10000))
            line += service_.readLine();
        if (line.startsWith("port "))
            port_ = line.mid(5).trimmed().toInt();
        client_ = std::make_shared<app::QtHttpClient>(caFile_);
        app::PVAPI::Environment e;
        e.http = client_;
        e.device = std::make_shared<app::fakes::FixedDeviceInformation>();
        e.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/aaa/").arg(port_));
        e.usageTrackHost = QStringLiteral("127.0.0.1:%1").arg(port_);
        e.signingKey = QByteArray(QUORVANE_REQUEST_SIGNING_KEY);
        e.preferredLanguage = [] { return QStringLiteral("en-US"); };
        app::PVAPI::setEnvironment(std::move(e));
    }

    ~ServiceFixture() {
        // The client (and its thread) goes before the service.
        app::PVAPI::Environment idle;
        idle.http = std::make_shared<app::fakes::FakeHttpClient>(
            [](const app::HttpRequest&) { return app::fakes::transportFailure(-1, "closed"); });
        idle.device = std::make_shared<app::fakes::FixedDeviceInformation>();
        app::PVAPI::setEnvironment(std::move(idle));
        client_.reset();
        service_.kill();
        service_.waitForFinished(5000);
        setHelperInstalledCheck({});
    }

    bool serviceRunning() const { return port_ > 0; }

    // The parameters of every account-service request received so far, oldest first.
    QList<QJsonObject> requests(const QString& action = QString()) {
        app::QtHttpClient control(caFile_);
        auto done = std::make_shared<std::promise<app::HttpResult>>();
        app::HttpRequest r;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/control/log").arg(port_));
        control.send(r, [done](app::HttpResult result) { done->set_value(std::move(result)); });
        auto future = done->get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return {};
        QList<QJsonObject> out;
        const QJsonArray log =
            QJsonDocument::fromJson(future.get().body).object().value("requests").toArray();
        for (const QJsonValue& entry : log) {
            const QJsonObject params = entry.toObject().value("params").toObject();
            if (action.isEmpty() || params.value("action").toString() == action)
                out.append(params);
        }
        return out;
    }

    // Settles until n requests of the action have been answered and handled.
    bool waitForRequests(const QString& action, qsizetype n) {
        return waitUntil([&] { return requests(action).size() >= n; });
    }

    template <typename T>
    T* inScreen(QWidget* screen, const QString& name) const {
        return screen ? screen->findChild<T*>(name) : nullptr;
    }

 private:
    QTemporaryDir dir_;
    QString caFile_;
    QProcess service_;
    bool started_ = false;
    int port_ = 0;
    std::shared_ptr<app::QtHttpClient> client_;
};

}  // namespace quorvane::ui::testing
