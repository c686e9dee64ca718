// Judging the answers of the account service and of the usage-report service. Pure functions of an
// HttpResult, so every case can be tested without a network.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <optional>

#include "account_service_error.h"
#include "http_client.h"

namespace quorvane::app::answer_judge {

struct AccountOutcome {
    std::optional<QJsonObject> answer;  // set on success
    std::optional<AccountServiceError> error;
    bool signInAgain = false;  // the refusal asks the user to sign in again ("QVTokennError")
};

AccountOutcome judgeAccountAnswer(const HttpResult& result);

struct UsageOutcome {
    std::optional<QJsonValue> data;  // the answer's "data" on success (null when absent)
    std::optional<AccountServiceError> error;
};

UsageOutcome judgeUsageAnswer(const HttpResult& result);

// An answer member read as an integer: a number's value, a text's leading decimal digits, else 0.
int integerMember(const QJsonObject& answer, const QString& name);

}  // namespace quorvane::app::answer_judge
