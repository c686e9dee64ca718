// Starts the test account service for a test: a fresh CA file, a free port, and PVAPI pointed at
// it.
#pragma once

#include <gtest/gtest.h>

#include <quorvane/build_config.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <memory>

#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "pv_api.h"
#include "qt_http_client.h"

namespace quorvane::app::fakes {

// What one completion delivered. Both members are empty when call() gave up waiting.
struct CallResult {
    std::optional<QJsonObject> answer;
    std::optional<AccountServiceError> error;
};

// googletest makes a new fixture object for each test, so each test has its own service process,
// directory and port. The PVAPI environment is set statically and outlives the object, which is
// why TearDown replaces it.
class AccountServiceFixture : public ::testing::Test {
 protected:
    // The order matters: the service starts, its port is read, and only then can the URLs in the
    // environment be formed. A failed assertion leaves SetUp at once; googletest then skips the
    // test body but still runs TearDown, whose resets accept null pointers.
    void SetUp() override {
        caFile_ = dir_.path() + QStringLiteral("/ca.pem");
        service_.setProgram(QStringLiteral(TEST_ACCOUNT_SERVICE_PATH));
        service_.setArguments(QStringList{QStringLiteral("--ca-file"), caFile_,
                                          QStringLiteral("--tunnel-server"),
                                          QStringLiteral("10.77.0.1"), QStringLiteral("--routes"),
                                          QStringLiteral("10.0.0.0/8,192.168.7.0/24")} +
                              serviceOptions());
        // Passes the service's standard error through to the test's own, while standard output
        // stays readable here for the port line.
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.start();
        ASSERT_TRUE(service_.waitForStarted(5000));
        QByteArray line;
        // Output can arrive in pieces, so the line is gathered until its newline. The loop also
        // ends when nothing more arrives within 10 seconds, and the assertion below then shows
        // what was received.
        while (!line.endsWith('\n') && service_.waitForReadyRead(10000))
            line += service_.readLine();
        ASSERT_TRUE(line.startsWith("port ")) << line.constData();
        // From "port 40123\n", mid(5) leaves the number and its newline, and trimmed() drops the
        // newline. Text that is not a number gives 0, which the next assertion rejects.
        port_ = line.mid(5).trimmed().toInt();
        ASSERT_GT(port_, 0);

        http_ = std::make_shared<QtHttpClient>(caFile_);
        control_ = std::make_shared<QtHttpClient>(caFile_);
        PVAPI::Environment e;
        e.http = http_;
        e.device = std::make_shared<FixedDeviceInformation>();
        e.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1/aaa/").arg(port_));
        e.usageTrackHost = QStringLiteral("127.0.0.1:%1").arg(port_);
        e.signingKey = QByteArray(QUORVANE_REQUEST_SIGNING_KEY);
        e.preferredLanguage = [] { return QStringLiteral("en-US"); };
        PVAPI::setEnvironment(std::move(e));
    }

    // More options for the service (a hostile mode); none by default.
    virtual QStringList serviceOptions() const { return {}; }

    void TearDown() override {
        // Drop the client (and its thread) before the service goes.
        PVAPI::Environment none;
        // This client answers with a transport failure, so a call made after the test gets an
        // error and does not try the stopped service.
        none.http = std::make_shared<FakeHttpClient>(
            [](const HttpRequest&) { return transportFailure(1, QStringLiteral("no service")); });
        none.device = std::make_shared<FixedDeviceInformation>();
        PVAPI::setEnvironment(std::move(none));
        // The environment was given this same client, so this reset could not end it while that
        // environment was still installed.
        http_.reset();
        control_.reset();
        service_.kill();
        service_.waitForFinished(5000);
    }

    // Runs an action and waits for its completion (which must come exactly once).
    template <typename Invoke>
    CallResult call(Invoke invoke) {
        // The completion holds its own references to the promise and the counter, so one that
        // arrives after the timeout below still finds both alive.
        auto done = std::make_shared<std::promise<CallResult>>();
        auto calls = std::make_shared<std::atomic<int>>(0);
        invoke([done, calls](const std::optional<QJsonObject>& a,
                             const std::optional<AccountServiceError>& e) {
            // A promise takes one value and throws on a second, so a repeated completion is
            // counted and reported as a test failure instead. The counter is atomic because
            // completions may run on another thread.
            if (++*calls == 1) {
                done->set_value(CallResult{a, e});
            } else {
                ADD_FAILURE() << "completion ran twice";
            }
        });
        auto future = done->get_future();
        // Blocks without running an event loop, so the completion must come from another thread or
        // from within invoke itself.
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {};
        }
        return future.get();
    }

    // The service's record of requests, fetched through a client of its own.
    QJsonArray requestLog() {
        // Waits for the answer without a time limit. A body that is not a JSON object with a
        // "requests" array gives an empty array, not a test failure.
        auto done = std::make_shared<std::promise<HttpResult>>();
        HttpRequest r;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/control/log").arg(port_));
        control_->send(r, [done](HttpResult result) { done->set_value(std::move(result)); });
        return QJsonDocument::fromJson(done->get_future().get().body)
            .object()
            .value("requests")
            .toArray();
    }

    // Sends body unchanged to the address given to PVAPI but without going through PVAPI, so a
    // test controls the exact bytes. It too waits without a time limit.
    HttpResult rawPost(const QByteArray& body) {
        auto done = std::make_shared<std::promise<HttpResult>>();
        HttpRequest r;
        r.url = QUrl(QStringLiteral("https://127.0.0.1:%1/aaa/").arg(port_));
        r.method = "POST";
        r.body = body;
        http_->send(r, [done](HttpResult result) { done->set_value(std::move(result)); });
        return done->get_future().get();
    }

    // Declared first and so destroyed last: the directory holding the CA file outlives the process
    // and both clients.
    QTemporaryDir dir_;
    QString caFile_;
    QProcess service_;
    int port_ = 0;
    std::shared_ptr<QtHttpClient> http_;
    std::shared_ptr<QtHttpClient> control_;
};

}  // namespace quorvane::app::fakes
