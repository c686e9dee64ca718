// The connection controller's account: the signed-in user of PVAppModel and the requests of PVAPI.
#pragma once

#include "connect_account.h"

namespace quorvane::app {

class PVAPIConnectAccount final : public ConnectAccount {
 public:
    User currentUser() const override;
    void initConnectSession(const User& user, const QString& pubKey,
                            SessionCompletion completion) override;
    void reportUsage(const QMap<QString, QString>& record) override;
};

}  // namespace quorvane::app
