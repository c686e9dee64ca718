// A connection controller on a virtual clock whose helper is running and ready, with the steps of
// a connect: the account service's answer and the helper's reports.
#pragma once

#include <QJsonObject>
#include <chrono>

#include "connnect_help_fakes.h"
#include "encrypt_to_public_key.h"

namespace quorvane::app::testing {

constexpr const char* kTunnelKey = "0123456789abcdef0123456789abcdef";

// A controller whose helper is running and ready.
struct Ready : ControllerFixture {
    Ready() {
        help->start();
        settle();
        link->pid = 99;
        link->replies.at(0)({"1.0", "66"});
        settle();
        reachability->handler(NetworkReachability::ReachableViaWiFi);  // the first report
        link->calls.clear();
        delegate.statuses.clear();
    }
    void answerLastRequestWithSession() {
        auto& request = account->requests.back();
        QJsonObject answer;
        answer.insert(QStringLiteral("tkey"), encryptTo(request.pubKey, kTunnelKey));
        answer.insert(QStringLiteral("sessionid"), encryptTo(request.pubKey, "1234567890123"));
        answer.insert(QStringLiteral("dns"), QStringLiteral("10.8.0.1"));
        request.completion(answer, std::nullopt);
        settle();
    }
    void refuseLastRequest() {
        AccountServiceError error;
        error.domain = QStringLiteral("QVTokennError");
        error.code = -120;
        account->requests.back().completion(std::nullopt, error);
        settle();
    }
    void bringUp() {
        help->connectWithBlock({});
        advance(std::chrono::milliseconds(10));
        answerLastRequestWithSession();
        advance(std::chrono::milliseconds(10));
        help->connectStaute(1);
        settle();
        link->calls.clear();
        delegate.statuses.clear();
    }
    // The helper's reports of a session's tear-down.
    void tearDownReports() {
        for (const int64_t code : {6, -5, 0})
            help->connectStaute(code);
        settle();
    }
};

}  // namespace quorvane::app::testing
