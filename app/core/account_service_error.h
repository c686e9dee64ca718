// The error of a failed account-service call (or usage report): a domain, an integer code, a
// description and, for a refusal, the whole answer as user information.
#pragma once

#include <QJsonObject>
#include <QString>

namespace quorvane::app {

struct AccountServiceError {
    QString domain;
    int code = 0;
    QString description;
    QJsonObject userInfo;  // a refusal's whole answer (its "msg", "code" and "qrcode")
};

namespace error_domain {
inline const QString kAnswer = QStringLiteral("QV");                 // unreadable answer, non-200
inline const QString kTokenError = QStringLiteral("QVTokennError");  // refused call
inline const QString kTrackAnswer = QStringLiteral("PV");            // unreadable usage answer
inline const QString kTrackStatus = QStringLiteral("com.Pavrin");    // usage report, non-200
inline const QString kTrackRefused = QStringLiteral("KX");           // usage report refused
}  // namespace error_domain

}  // namespace quorvane::app
