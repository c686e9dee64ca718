/*
 * Builds a user from a JSON login answer and guards its properties with one mutex per object.
 * Missing or wrongly typed members become empty values, so fromLoginAnswer returns an object for
 * every answer and its callers have to check the contents themselves.
 */
#include "pv_user_model.h"

namespace quorvane::app {

namespace {

// A number or null gives the empty text, with no conversion: 42 as "username" reads as no name.
QString textMember(const QJsonObject& answer, QLatin1StringView name) {
    const QJsonValue v = answer.value(name);
    return v.isString() ? v.toString() : QString();
}

// Any number but 0 counts as true. A string does not, so "true" in quotes gives false.
bool boolMember(const QJsonObject& answer, QLatin1StringView name) {
    const QJsonValue v = answer.value(name);
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    return false;
}

}  // namespace

std::shared_ptr<PVUserModel> PVUserModel::fromLoginAnswer(const QJsonObject& answer) {
    auto user = std::make_shared<PVUserModel>();
    user->setUsername(textMember(answer, QLatin1StringView("username")));
    user->setSecret(textMember(answer, QLatin1StringView("secret")));
    user->setToken(textMember(answer, QLatin1StringView("token")));
    user->setAuthenticator(textMember(answer, QLatin1StringView("authenticator")));
    user->setInfo(textMember(answer, QLatin1StringView("info")));
    user->setNext(boolMember(answer, QLatin1StringView("next")));
    const QJsonValue ipinfo = answer.value(QLatin1StringView("ipinfo"));
    // Anything but an object, a missing member included, becomes an empty object.
    user->setIpinfo(ipinfo.isObject() ? ipinfo.toObject() : QJsonObject());
    return user;
}

// The getter copies the value while the lock is held. Each call locks separately, so two getters
// in a row may see values from before and after another thread's update.
#define QUORVANE_PROPERTY(Type, getter, setter, field) \
    Type PVUserModel::getter() const {                 \
        QMutexLocker lock(&mutex_);                    \
        return field;                                  \
    }                                                  \
    void PVUserModel::setter(const Type& value) {      \
        QMutexLocker lock(&mutex_);                    \
        field = value;                                 \
    }

QUORVANE_PROPERTY(QString, username, setUsername, username_)
QUORVANE_PROPERTY(QString, secret, setSecret, secret_)
QUORVANE_PROPERTY(QString, token, setToken, token_)
QUORVANE_PROPERTY(QString, authenticator, setAuthenticator, authenticator_)
QUORVANE_PROPERTY(QString, info, setInfo, info_)
QUORVANE_PROPERTY(QJsonObject, ipinfo, setIpinfo, ipinfo_)

#undef QUORVANE_PROPERTY

bool PVUserModel::next() const {
    // False until set, and PVAppModel::setCurrentUser takes false as the order to clear the stored
    // sign-in.
    QMutexLocker lock(&mutex_);
    return next_;
}

void PVUserModel::setNext(bool value) {
    QMutexLocker lock(&mutex_);
    next_ = value;
}

}  // namespace quorvane::app
