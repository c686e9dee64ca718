// The account client's environment in the window's tests: a scripted HTTP client at a loopback
// address that is never dialled, and the idle client left behind when a test ends.
#pragma once

#include <memory>

#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "pv_api.h"

namespace quorvane::ui::testing {

// Points the account client at http.
inline void useAccountClient(std::shared_ptr<app::HttpClient> http) {
    app::PVAPI::Environment env;
    env.http = std::move(http);
    env.device = std::make_shared<app::fakes::FixedDeviceInformation>();
    env.apiBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9/aaa/"));
    env.signingKey = "test-key";
    env.preferredLanguage = [] { return QStringLiteral("en-US"); };
    app::PVAPI::setEnvironment(std::move(env));
}

// Leaves the account client one that answers nothing, so that the test's client can go.
inline void idleAccountClient() {
    app::PVAPI::Environment idle;
    idle.http = std::make_shared<app::fakes::FakeHttpClient>(
        [](const app::HttpRequest&) { return app::fakes::transportFailure(-1, "closed"); });
    idle.device = std::make_shared<app::fakes::FixedDeviceInformation>();
    app::PVAPI::setEnvironment(std::move(idle));
}

}  // namespace quorvane::ui::testing
