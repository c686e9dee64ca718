// The test account service: checks each request's signature and nonce, answers the 13 actions from
// scripted accounts, serves the usage-report endpoint, and records every request for the tests
// (GET /control/log; POST /control/reset clears the record). GET /control/paced?size=N&bytes=B&
// every=MS answers N bytes of filler, B bytes every MS milliseconds: a link of a given rate
// (steps=B@MS,... in place of bytes and every: pieces in turn, the last repeated; gzip=1: the
// filler gzip-compressed, paced as sent).
// POST /control/session-bytes with a decimal body sets TunnelOptions::answerBytes.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrlQuery>
#include <optional>

#include "https_server.h"
#include "session_builder.h"

namespace account_service {

struct ServiceOptions {
    QByteArray signingKey;
    QByteArray routeListKey;
    QString newestVersion = QStringLiteral("1.1.3");
    QString refusedMessage = QStringLiteral("account suspended");  // the "refused" case's "msg"
    TunnelOptions tunnel;
    // A hostile service: every answer of the account and usage-report paths (recorded as usual)
    // is replaced by a redirect with this status (0: none) to the same path and port on
    // redirectHost (empty: the host the request named), or dribbled one byte a second.
    int redirectStatus = 0;
    QString redirectHost;
    bool dribble = false;
};

class AccountService {
 public:
    // The largest answer /control/paced makes.
    static constexpr qsizetype kMaxPacedSize = 64 * 1024 * 1024;

    explicit AccountService(ServiceOptions options);

    HttpReplyOut handle(const HttpRequestIn& request);

 private:
    struct Account {
        QString password;
        QString secret;
        QString token;
        QString authenticator;
        bool next = true;
    };
    using Params = QMap<QString, QString>;

    HttpReplyOut handleApi(const HttpRequestIn& request);
    HttpReplyOut handleTrack(const HttpRequestIn& request);
    HttpReplyOut handleControl(const HttpRequestIn& request);
    static HttpReplyOut paced(const QByteArray& target);
    static std::optional<QList<HttpReplyOut::PaceStep>> paceSteps(const QUrlQuery& query);
    static HttpReplyOut slowTrackAnswer();
    HttpReplyOut hostile(const HttpRequestIn& request, HttpReplyOut reply) const;
    static QString caseKey(const Params& p);
    static std::optional<HttpReplyOut> scriptedFault(const Params& p);
    static std::optional<HttpReplyOut> faultFor(const QString& caseName);
    std::optional<HttpReplyOut> scripted(const Params& p);
    QJsonObject answerFor(const Params& p);
    QJsonObject login(const Params& p);
    QJsonObject userAnswer(const QString& username, const Account& account);
    Account* accountWithSecret(const Params& p);
    Account& account(const QString& username);

    ServiceOptions options_;
    QMap<QString, Account> accounts_;
    QSet<QString> nonces_;
    QJsonArray log_;
};

}  // namespace account_service
