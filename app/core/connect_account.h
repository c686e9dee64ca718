// What the connection controller needs from the account service and the signed-in user.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include "account_service_error.h"

namespace quorvane::app {

class ConnectAccount {
 public:
    struct User {
        QString username;
        QString secret;
        QString token;
    };
    using SessionCompletion = std::function<void(const std::optional<QJsonObject>& answer,
                                                 const std::optional<AccountServiceError>& error)>;

    virtual ~ConnectAccount() = default;
    // The current user's name, secret and token; empty texts when nobody is signed in.
    virtual User currentUser() const = 0;
    // The session request; completion runs once, on a worker thread. An empty pubKey sends no
    // "mtls".
    virtual void initConnectSession(const User& user, const QString& pubKey,
                                    SessionCompletion completion) = 0;
    // The usage report of one attempt ("group", "isp", "time", "result"); its outcome is ignored.
    virtual void reportUsage(const QMap<QString, QString>& record) = 0;
};

}  // namespace quorvane::app
