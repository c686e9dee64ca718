// The answer to initConnectSession: the tunnel parameters of a session, with "sessionid" and
// "tkey" RSA-encrypted (PKCS#1 v1.5) to the client's public key when it sent one, and "rkey" and
// "dkey" tags made as the packet library verifies them.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace account_service {

struct TunnelOptions {
    QString serverAddress = QStringLiteral("127.0.0.1");
    QString relayAddress;  // empty: no relay
    QStringList routes{QStringLiteral("0.0.0.0/0")};
    QStringList excludeRoutes;
    QStringList disableRoutes{QStringLiteral("198.51.100.0/24")};
    QString dns = QStringLiteral("10.88.0.1");
    QString tunnelIp = QStringLiteral("10.88.0.2");
    QString tunnelCidr = QStringLiteral("10.88.0.1/24");
    quint64 sessionId = 0;  // 0: a random one per session
    QString tunnelKey;      // 32 characters; empty: random per session
    QString nonce;          // 12 characters; empty: random per session
    QString sessionText = QStringLiteral("quorvane-test-session");
    QString algorithm = QStringLiteral("chacha20");
    QString isp = QStringLiteral("CTN");
    // When above 0: "exclude_routes" is filled up with host networks of 100.64.0.0/10 until the
    // answer (compact JSON) is at least this many bytes.
    qsizetype answerBytes = 0;
};

struct IssuedSession {
    QJsonObject answer;
    quint64 sessionId = 0;
    QString tunnelKey;
    QString nonce;
    bool encrypted = false;
    QString error;  // set when the public key could not be used
};

// mtls: the public key text as the client sends it (base64 lines, no marker lines), or empty.
IssuedSession buildSession(const TunnelOptions& options, const QString& username,
                           const QString& mtls, const QByteArray& routeListKey);

// "rkey"/"dkey": HMAC-SHA256 hex of the ","-joined list (commas at either end removed) under the
// user name's bytes followed by the route-list key.
QString routeTag(const QStringList& list, const QString& username, const QByteArray& routeListKey);

}  // namespace account_service
