/*
 * Adapts the shared app model and the static API calls to the account interface, keeping no state
 * of its own.
 */
#include "pvapi_connect_account.h"

#include "pv_api.h"
#include "pv_app_model.h"

namespace quorvane::app {

ConnectAccount::User PVAPIConnectAccount::currentUser() const {
    // The local shared_ptr keeps this user alive even if another thread replaces the current one
    // meanwhile.
    const auto user = PVAppModel::shared().currentUser();
    if (!user)
        return {};
    return {user->username(), user->secret(), user->token()};
}

void PVAPIConnectAccount::initConnectSession(const User& user, const QString& pubKey,
                                             SessionCompletion completion) {
    // The key goes before the token here, unlike the order of the fields in User.
    PVAPI::initConnectSesssion_new_username(user.username, user.secret, pubKey, user.token,
                                            std::move(completion));
}

void PVAPIConnectAccount::reportUsage(const QMap<QString, QString>& record) {
    // The empty callback drops the answer, so the controller does not learn whether the report
    // arrived.
    PVAPI::utun_cost_time(record, [](const auto&, const auto&) {});
}

}  // namespace quorvane::app
