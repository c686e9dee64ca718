// The signed-in user as the account service's login answer describes it. Each property is read and
// written whole under the object's lock, so a reader on another thread sees the old or the new
// value.
#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <memory>

namespace quorvane::app {

class PVUserModel {
 public:
    PVUserModel() = default;

    // Sets each property from the answer member of the same name. Members of another JSON type
    // than the property's count as absent ("next" takes a boolean or a number).
    static std::shared_ptr<PVUserModel> fromLoginAnswer(const QJsonObject& answer);

    QString username() const;
    void setUsername(const QString& value);
    QString secret() const;
    void setSecret(const QString& value);
    QString token() const;
    void setToken(const QString& value);
    QString authenticator() const;
    void setAuthenticator(const QString& value);
    QString info() const;
    void setInfo(const QString& value);
    bool next() const;
    void setNext(bool value);
    QJsonObject ipinfo() const;
    void setIpinfo(const QJsonObject& value);

 private:
    mutable QMutex mutex_;
    QString username_;
    QString secret_;
    QString token_;
    QString authenticator_;
    QString info_;
    bool next_ = false;
    QJsonObject ipinfo_;
};

}  // namespace quorvane::app
