/*
 * Plays the service side of client tests: a request is routed by path, parsed, checked and
 * answered according to the user name or usage-report group it carries. For an API call, handleApi
 * settles network faults first, then the signature, the nonce, fixed scripted answers and finally
 * the account logic in answerFor. Accounts, used nonces and the request log live in the object and
 * carry over from one request to the next, so the order of a test's calls matters. The replies
 * only describe stalls, drops and pacing; the server that receives them carries these out.
 */
#include "account_service.h"

#include <openssl/rand.h>

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <map>

#include "gzip_body.h"
#include "signature_check.h"

namespace account_service {

namespace {

// The one code accepted wherever a code is compared: SMS and authenticator sign-in, the sign-up
// and reset checks, and binding an authenticator.
const QString kCode = QStringLiteral("123456");
// The password an account starts with when it is first looked up by name; signup and
// setNewPassword replace it.
const QString kPassword = QStringLiteral("demo-pass");

// The text is twice as long as the byte count: randomHex(16) gives 32 digits, randomHex(8) gives
// 16.
QString randomHex(int bytes) {
    QByteArray b(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), bytes);
    return QString::fromLatin1(b.toHex());
}

HttpReplyOut json(const QJsonObject& object, int status = 200) {
    HttpReplyOut r;
    r.status = status;
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

HttpReplyOut raw(QByteArray body, int status, QByteArray type = "text/plain") {
    HttpReplyOut r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = std::move(type);
    return r;
}

// A refusal is still sent with HTTP status 200, because json() defaults to it; the client has to
// read "ok". The "code" field is left out when empty, so a test can also cover answers that carry
// only a message.
QJsonObject refusal(const QString& msg, const QString& code = {}) {
    QJsonObject o{{QStringLiteral("ok"), false}, {QStringLiteral("msg"), msg}};
    if (!code.isEmpty())
        o.insert(QStringLiteral("code"), code);
    return o;
}

QJsonObject okAnswer(const QString& msg = QStringLiteral("ok")) {
    return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("msg"), msg}};
}

// The part of a user name before its "@": the scripted case it names.
QString caseOf(const QString& name) {
    // A name without "@" is its own case: "totp@a" and "totp" both give "totp".
    return name.section(QLatin1Char('@'), 0, 0);
}

}  // namespace

AccountService::AccountService(ServiceOptions options) : options_(std::move(options)) {}

// Finds the account or creates it on first use, so tests need no set-up step. The secret and token
// are random per account and stay fixed while the service runs. Code that must not create an
// account uses accountWithSecret or accounts_.contains instead.
AccountService::Account& AccountService::account(const QString& username) {
    auto it = accounts_.find(username);
    if (it == accounts_.end()) {
        Account a;
        a.password = kPassword;
        a.secret = QStringLiteral("sec-") + randomHex(16);
        a.token = QStringLiteral("tok-") + randomHex(8);
        // The case in the name fixes what userAnswer later reports: "totp@a" and "u2f@a" name
        // their authenticator, "nonext@a" has "next" false, and other names get an empty
        // authenticator and "next" true.
        const QString c = caseOf(username);
        if (c == QLatin1StringView("totp"))
            a.authenticator = QStringLiteral("totp");
        if (c == QLatin1StringView("u2f"))
            a.authenticator = QStringLiteral("u2f");
        if (c == QLatin1StringView("nonext"))
            a.next = false;
        it = accounts_.insert(username, a);
    }
    return *it;
}

// The query is cut off before paths are compared, but the handlers get the whole target. The API
// and usage-report handlers run before hostile() sees their reply, so logging and account changes
// happen even if the client is then redirected. Control paths skip hostile(), which lets a test
// read the log while the service misbehaves.
HttpReplyOut AccountService::handle(const HttpRequestIn& request) {
    const QByteArray path = request.target.split('?').value(0);
    if (request.method == "POST" && path == "/aaa/")
        return hostile(request, handleApi(request));
    if (request.method == "GET" && path == "/logstores/quorvane/track")
        return hostile(request, handleTrack(request));
    if (path.startsWith("/control/"))
        return handleControl(request);
    return json(QJsonObject{{QStringLiteral("code"), 404},
                            {QStringLiteral("message"), QStringLiteral("no such path")}},
                404);
}

HttpReplyOut AccountService::hostile(const HttpRequestIn& request, HttpReplyOut reply) const {
    // Only a plain answer is slowed; a stall, drop or cut-short reply keeps its own kind. No pace
    // is set here, so the server falls back to its default step.
    if (options_.dribble && reply.kind == HttpReplyOut::Kind::Answer)
        reply.kind = HttpReplyOut::Kind::Paced;
    // From here on a redirect replaces the reply whatever its kind, scripted faults and slowed
    // answers included.
    if (options_.redirectStatus == 0)
        return reply;
    // The Host header names the host and port the client asked for.
    QUrl target(QStringLiteral("https://") + QString::fromLatin1(request.headers.value("host")));
    if (!options_.redirectHost.isEmpty())
        target.setHost(options_.redirectHost);
    HttpReplyOut redirect = json(QJsonObject{{QStringLiteral("code"), options_.redirectStatus},
                                             {QStringLiteral("message"), QStringLiteral("moved")}},
                                 options_.redirectStatus);
    redirect.location = target.toEncoded() + request.target;
    return redirect;
}

// Targets other than the paced one are compared whole, so "/control/log?x=1" is answered with 404.
HttpReplyOut AccountService::handleControl(const HttpRequestIn& request) {
    if (request.target == "/control/log")
        return json(QJsonObject{{QStringLiteral("requests"), log_}});
    if (request.target == "/control/reset" && request.method == "POST") {
        // Only the log is emptied. Accounts and used nonces stay, so a nonce sent before the reset
        // is still refused after it.
        log_ = QJsonArray();
        return json(okAnswer());
    }
    if (request.target == "/control/session-bytes" && request.method == "POST") {
        bool number = false;
        const qsizetype bytes = request.body.trimmed().toLongLong(&number);
        // Text that is not a number, an empty body and negative values are refused before the
        // option is touched, so a failed call leaves the old size in force.
        if (!number || bytes < 0)
            return json(QJsonObject{{QStringLiteral("code"), 400}}, 400);
        // Takes effect with the next initConnectSession, which passes options_.tunnel to
        // buildSession.
        options_.tunnel.answerBytes = bytes;
        return json(okAnswer());
    }
    if (request.target.startsWith("/control/paced?"))
        return paced(request.target);
    return json(QJsonObject{{QStringLiteral("code"), 404}}, 404);
}

HttpReplyOut AccountService::paced(const QByteArray& target) {
    const QUrlQuery query(QString::fromLatin1(target.mid(target.indexOf('?') + 1)));
    // A missing or unreadable size becomes 0, which is accepted and gives an empty body. The upper
    // limit is tested before the filler is allocated.
    const qsizetype size = query.queryItemValue(QStringLiteral("size")).toLongLong();
    const std::optional<QList<HttpReplyOut::PaceStep>> steps = paceSteps(query);
    if (size < 0 || size > kMaxPacedSize || !steps) {
        return json(QJsonObject{{QStringLiteral("code"), 400},
                                {QStringLiteral("message"), QStringLiteral("bad pace")}},
                    400);
    }
    HttpReplyOut reply = raw(QByteArray(size, 'x'), 200, "application/octet-stream");
    if (query.queryItemValue(QStringLiteral("gzip")) == QLatin1StringView("1")) {
        // The body is replaced before the reply goes out, so the declared length and the pace both
        // count compressed bytes, while "size" counts the bytes after unpacking.
        reply.body = gzipped(reply.body);
        reply.contentEncoding = "gzip";
    }
    reply.kind = HttpReplyOut::Kind::Paced;
    reply.pace = *steps;
    return reply;
}

// Gives nullopt if a single item is malformed, so a typing error in a test shows up as a 400 and
// not as an odd speed. For example, "steps=1000@0,500@20" sends 1000 bytes at once and then 500
// bytes every 20 ms.
std::optional<QList<HttpReplyOut::PaceStep>> AccountService::paceSteps(const QUrlQuery& query) {
    // One step, "bytes" every "every" ms, or several, "steps=B@MS,B@MS,...".
    QString text = query.queryItemValue(QStringLiteral("steps"));
    if (text.isEmpty()) {
        // The short form is rewritten as a one-item list so that both forms share the checks
        // below. If a parameter is missing, its side of the "@" is empty and fails the number
        // test.
        text = query.queryItemValue(QStringLiteral("bytes")) + QLatin1Char('@') +
               query.queryItemValue(QStringLiteral("every"));
    }
    QList<HttpReplyOut::PaceStep> steps;
    for (const QString& item : text.split(QLatin1Char(','))) {
        bool bytesOk = false;
        bool afterOk = false;
        // The second section runs to the end of the item, so "5@6@7" yields "6@7", which is not a
        // number, and is refused.
        const qsizetype bytes = item.section(QLatin1Char('@'), 0, 0).toLongLong(&bytesOk);
        const qint64 after = item.section(QLatin1Char('@'), 1).toLongLong(&afterOk);
        // Each piece must hold at least one byte, or the transfer would not advance. A pause of 0
        // is allowed here because an earlier step may follow at once.
        if (!bytesOk || !afterOk || bytes < 1 || after < 0)
            return std::nullopt;
        steps.append(HttpReplyOut::PaceStep{bytes, std::chrono::milliseconds(after)});
    }
    // A last step without a pause would send the rest at once, which is no pace.
    if (steps.last().after.count() < 1)
        return std::nullopt;
    return steps;
}

// Usage reports carry their data in the query string and need no signature or nonce. The request
// is logged before the answer is chosen, so a report that meets a fault is recorded too.
HttpReplyOut AccountService::handleTrack(const HttpRequestIn& request) {
    const qsizetype mark = request.target.indexOf('?');
    const QByteArray query = mark < 0 ? QByteArray() : request.target.mid(mark + 1);
    QJsonObject fields;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        // Name and value are decoded separately after the split, so an encoded "&" or "=" stays
        // inside its value. A "+" is kept as it is, and a repeated name keeps its last value. The
        // log holds the raw query as well, for tests of the encoding itself.
        fields.insert(QUrl::fromPercentEncoding(pair.left(eq)),
                      QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    log_.append(
        QJsonObject{{QStringLiteral("kind"), QStringLiteral("track")},
                    {QStringLiteral("query"), QString::fromLatin1(query)},
                    {QStringLiteral("fields"), fields},
                    {QStringLiteral("host"), QString::fromLatin1(request.headers.value("host"))},
                    {QStringLiteral("contentType"),
                     QString::fromLatin1(request.headers.value("content-type"))}});
    const QString group = fields.value(QStringLiteral("group")).toString();
    // The part before the first dot names the fault: "drop.test" gives "drop", the same case a
    // user name "drop@a" selects in the API.
    if (auto fault = faultFor(group.section(QLatin1Char('.'), 0, 0)))
        return *fault;
    if (group == QLatin1StringView("refused.test")) {
        // The refusal is in the body alone: the HTTP status stays 200, so the client must look at
        // "code" to notice it.
        return json(QJsonObject{{QStringLiteral("code"), 401},
                                {QStringLiteral("message"), QStringLiteral("not accepted")}});
    }
    // "recorded" counts the whole log, API requests included, with this report already in it.
    HttpReplyOut reply = json(QJsonObject{
        {QStringLiteral("code"), 200},
        {QStringLiteral("message"), QStringLiteral("ok")},
        {QStringLiteral("data"), QJsonObject{{QStringLiteral("recorded"), log_.size()}}}});
    if (group == QLatin1StringView("dribble.test"))
        reply.kind = HttpReplyOut::Kind::Paced;
    if (group == QLatin1StringView("slow.test"))
        reply = slowTrackAnswer();
    return reply;
}

HttpReplyOut AccountService::slowTrackAnswer() {
    // 2 KiB every 2.5 s: twice the client's floor in every window while the connection's set-up
    // takes less than 2.5 s, and 80 s in all, longer than the client's ceiling of a minute.
    HttpReplyOut reply = raw(QByteArray(64 * 1024, 'x'), 200, "application/json");
    reply.kind = HttpReplyOut::Kind::Paced;
    // The single step repeats until the body is out: 65536 / 2048 = 32 pieces, and 32 times 2.5 s
    // makes the 80 s.
    reply.pace = {HttpReplyOut::PaceStep{2048, std::chrono::milliseconds(2500)}};
    return reply;
}

// Gathers the checks that come before the account logic and writes one log entry with their
// results. The entry is appended at the end, once the answer is known, so that it can hold the
// issued session values. A body that is not a JSON object is answered with 400 and leaves no
// entry.
HttpReplyOut AccountService::handleApi(const HttpRequestIn& request) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return json(
            QJsonObject{{QStringLiteral("code"), 400},
                        {QStringLiteral("message"), QStringLiteral("body is not a JSON object")}},
            400);
    }
    std::map<std::string, std::string> plain;
    Params p;
    bool allText = true;
    const QJsonObject body = doc.object();
    for (auto it = body.begin(); it != body.end(); ++it) {
        // Parameters must be strings. Another type is stored as empty text and makes the signature
        // count as invalid, so {"action":5} ends in "bad sign" and not in an unknown action.
        if (!it.value().isString())
            allText = false;
        plain[it.key().toStdString()] = it.value().toString().toStdString();
        p.insert(it.key(), it.value().toString());
    }
    // Both maps hold the same pairs: the standard one is the form expectedSign takes, the Qt one
    // serves the lookups below.
    const bool signOk = allText && p.contains(QStringLiteral("sign")) &&
                        expectedSign(plain, options_.signingKey.toStdString()) ==
                            p.value(QStringLiteral("sign")).toStdString();
    // A scripted network fault happens before the request reaches the service proper, so the
    // client's own resend of a dropped request meets the same fault, not the nonce check.
    const std::optional<HttpReplyOut> fault = signOk ? scriptedFault(p) : std::nullopt;
    const QString nonce = p.value(QStringLiteral("nonce"));
    // A missing nonce counts as not fresh. It is remembered only when no fault was played, but
    // also when the signature was wrong, so a corrected resend needs a new nonce.
    const bool nonceFresh = !nonce.isEmpty() && !nonces_.contains(nonce);
    if (nonceFresh && !fault)
        nonces_.insert(nonce);

    QJsonObject params;
    for (auto it = p.cbegin(); it != p.cend(); ++it)
        params.insert(it.key(), it.value());
    // The outcome of both checks is logged beside the raw body, so a test can tell which one a
    // request failed even though both failures answer 403.
    QJsonObject entry{{QStringLiteral("kind"), QStringLiteral("api")},
                      {QStringLiteral("action"), p.value(QStringLiteral("action"))},
                      {QStringLiteral("params"), params},
                      {QStringLiteral("rawBody"), QString::fromUtf8(request.body)},
                      {QStringLiteral("host"), QString::fromLatin1(request.headers.value("host"))},
                      {QStringLiteral("signValid"), signOk},
                      {QStringLiteral("nonceFresh"), nonceFresh}};

    HttpReplyOut reply;
    // The order decides which problem the client sees: a request with both a bad signature and a
    // used nonce gets "bad sign". Scripted answers come after the checks, so a case such as "busy"
    // is reached only by a valid request.
    if (fault) {
        reply = *fault;
    } else if (!signOk) {
        reply = json(QJsonObject{{QStringLiteral("code"), 403},
                                 {QStringLiteral("message"), QStringLiteral("bad sign")}},
                     403);
    } else if (!nonceFresh) {
        reply = json(QJsonObject{{QStringLiteral("code"), 403},
                                 {QStringLiteral("message"), QStringLiteral("nonce reused")}},
                     403);
    } else if (auto s = scripted(p)) {
        reply = *s;
    } else {
        QJsonObject answer = answerFor(p);
        // "_issued" is an internal channel from answerFor to the log: take() removes it from the
        // answer, so the client never receives it, and the test can compare what was issued with
        // what the client made of it.
        if (answer.contains(QStringLiteral("_issued"))) {
            entry.insert(QStringLiteral("issued"), answer.take(QStringLiteral("_issued")));
        }
        reply = json(answer);
    }
    // Neither faultFor nor scripted() knows "dribble", so the normal answer or a 403 is built
    // first and only its delivery is slowed.
    if (caseKey(p) == QLatin1StringView("dribble"))
        reply.kind = HttpReplyOut::Kind::Paced;
    log_.append(entry);
    return reply;
}

// Actions name their user in different fields; the first non-empty one of "username", "user" and
// "phone" decides the case.
QString AccountService::caseKey(const Params& p) {
    QString who = p.value(QStringLiteral("username"));
    if (who.isEmpty())
        who = p.value(QStringLiteral("user"));
    if (who.isEmpty())
        who = p.value(QStringLiteral("phone"));
    return caseOf(who);
}

std::optional<HttpReplyOut> AccountService::scriptedFault(const Params& p) {
    return faultFor(caseKey(p));
}

// Shared by the API and the usage reports. Fields are kind, status, content type, body and, where
// given, the declared length. The status 0 of "stall" and "drop" is never sent, because the server
// acts on these kinds before it writes a header.
std::optional<HttpReplyOut> AccountService::faultFor(const QString& c) {
    using Kind = HttpReplyOut::Kind;
    // A complete JSON answer of 22 bytes, announced as 200.
    const QByteArray prefix = R"({"ok":true,"msg":"ok"})";
    if (c == QLatin1StringView("stall"))
        return HttpReplyOut{Kind::Stall, 0, {}, {}};
    if (c == QLatin1StringView("drop"))
        return HttpReplyOut{Kind::Drop, 0, {}, {}};
    // 200 bytes are announced and 22 sent before the connection closes. What arrives parses as a
    // successful answer, so only the missing 178 bytes tell the client that it is incomplete.
    if (c == QLatin1StringView("cutshort"))
        return HttpReplyOut{Kind::CutShort, 200, "application/json", prefix, 200};
    // Sends the first 8 bytes, {"ok":tr, and then nothing more on an open connection, so the
    // client has to end the wait itself.
    if (c == QLatin1StringView("headstall"))
        return HttpReplyOut{Kind::StallInBody, 200, "application/json", prefix.left(8), 200};
    if (c == QLatin1StringView("oversize")) {
        // The body is valid JSON that reports success, so its size is the only ground for
        // rejecting it: 29 + 4194304 + 2 = 4194335 bytes.
        QByteArray body = R"({"ok":true,"code":200,"pad":")";
        body += QByteArray(4 * 1024 * 1024, 'x');
        body += R"("})";
        return HttpReplyOut{Kind::Answer, 200, "application/json", body};
    }
    return std::nullopt;
}

// Fixed answers for signed, fresh requests, chosen by user name alone, so they apply to whichever
// action is called. An empty result passes the request on to answerFor.
std::optional<HttpReplyOut> AccountService::scripted(const Params& p) {
    const QString c = caseKey(p);
    if (c == QLatin1StringView("busy")) {
        return json(QJsonObject{{QStringLiteral("code"), 500},
                                {QStringLiteral("message"), QStringLiteral("busy")}},
                    500);
    }
    if (c == QLatin1StringView("busytext"))
        return raw("Bad gateway", 502);
    if (c == QLatin1StringView("garbage"))
        return raw("this is not json", 200);
    // 0xFF and 0xFE never occur in UTF-8, so decoding must fail or substitute characters before
    // the braces matter.
    if (c == QLatin1StringView("latin1"))
        return raw(QByteArray("\xff\xfe{}", 4), 200);
    if (c == QLatin1StringView("array"))
        return raw("[1,2,3]", 200, "application/json");
    // The next three cases ask for a new sign-in in different ways: with a code, in Chinese
    // without a code, and with a capital "L" without a code.
    if (c == QLatin1StringView("relogin")) {
        return json(refusal(QStringLiteral("Your session has ended, please login again"),
                            QStringLiteral("EXPIRED")));
    }
    if (c == QLatin1StringView("relogin-zh"))
        return json(refusal(QStringLiteral("会话已过期，请重新登录")));
    if (c == QLatin1StringView("capital"))
        return json(refusal(QStringLiteral("Please Login again")));
    if (c == QLatin1StringView("refused"))
        return json(refusal(options_.refusedMessage, QStringLiteral("SUSPENDED")));
    // "ok" is the number 1, not the boolean true, which tests how strictly the client reads the
    // field.
    if (c == QLatin1StringView("okone")) {
        return json(QJsonObject{{QStringLiteral("ok"), 1},
                                {QStringLiteral("msg"), QStringLiteral("fine")}});
    }
    // "ok" has its normal type, but each of the other fields has a type that userAnswer never
    // gives it, such as a number for the name, an array for the secret and null for the token.
    if (c == QLatin1StringView("wrongtype")) {
        return json(QJsonObject{{QStringLiteral("ok"), true},
                                {QStringLiteral("username"), 5},
                                {QStringLiteral("secret"), QJsonArray{QStringLiteral("x")}},
                                {QStringLiteral("token"), QJsonValue::Null},
                                {QStringLiteral("next"), QStringLiteral("yes")},
                                {QStringLiteral("info"), QJsonObject{{QStringLiteral("a"), 1}}},
                                {QStringLiteral("ipinfo"), QStringLiteral("CTN")}});
    }
    return std::nullopt;
}

// Hands out the credentials that later calls must return: the secret for stored sign-in,
// checkConnection and initConnectSession, and the token for initConnectSession as well.
QJsonObject AccountService::userAnswer(const QString& username, const Account& a) {
    QJsonObject o = okAnswer(QStringLiteral("welcome"));
    o.insert(QStringLiteral("username"), username);
    o.insert(QStringLiteral("secret"), a.secret);
    o.insert(QStringLiteral("token"), a.token);
    o.insert(QStringLiteral("authenticator"), a.authenticator);
    o.insert(QStringLiteral("info"), QStringLiteral("Test account %1").arg(username));
    o.insert(QStringLiteral("next"), a.next);
    o.insert(QStringLiteral("ipinfo"), QJsonObject{{QStringLiteral("ISP"), options_.tunnel.isp}});
    return o;
}

// Unlike account(), this never creates an entry: an empty name, an unknown name and a wrong secret
// all give null. After a restart, accounts_ is empty, so a secret kept by the client is refused.
AccountService::Account* AccountService::accountWithSecret(const Params& p) {
    const QString name = p.value(QStringLiteral("username"));
    auto it = accounts_.find(name);
    if (name.isEmpty() || it == accounts_.end() ||
        it->secret != p.value(QStringLiteral("secret"))) {
        return nullptr;
    }
    return &*it;
}

QJsonObject AccountService::login(const Params& p) {
    const QString name = p.value(QStringLiteral("username"));
    if (name.isEmpty())
        return refusal(QStringLiteral("user name missing"));
    // The presence of "secret", even an empty one, selects the stored sign-in. It skips the
    // password and the second-factor cases below.
    if (p.contains(QStringLiteral("secret"))) {
        Account* a = accountWithSecret(p);
        if (!a)
            return refusal(QStringLiteral("stored sign-in expired, please login again"));
        return userAnswer(name, *a);
    }
    // The account is created before the password is compared, so even a failed attempt leaves the
    // name taken for signup.
    Account& a = account(name);
    if (p.value(QStringLiteral("password")) != a.password) {
        return refusal(QStringLiteral("wrong user name or password"),
                       QStringLiteral("BAD PASSWORD"));
    }
    // Second factors are asked for only after a correct password. A test of "sms@a" thus signs in
    // twice: the first call is refused with NEED SMS CODE, the second repeats the password and
    // adds the code.
    const QString c = caseOf(name);
    if (c == QLatin1StringView("sms") && p.value(QStringLiteral("code")) != kCode) {
        return refusal(QStringLiteral("enter the code sent to your phone"),
                       QStringLiteral("NEED SMS CODE"));
    }
    if (c == QLatin1StringView("totp") && p.value(QStringLiteral("totp")) != kCode) {
        return refusal(QStringLiteral("enter your authenticator code"),
                       QStringLiteral("NEED TOTP"));
    }
    // Any non-empty key response is accepted; its content is not examined.
    if (c == QLatin1StringView("u2f") && p.value(QStringLiteral("u2f")).isEmpty()) {
        return refusal(QStringLiteral("use your security key"), QStringLiteral("NEED U2F TOKEN"));
    }
    // This case and the two after it depend on the name alone, so they go on refusing a password
    // sign-in even after the matching set action has succeeded.
    if (c == QLatin1StringView("newpass")) {
        return refusal(QStringLiteral("set a new password"), QStringLiteral("SET NEW PASSWORD"));
    }
    if (c == QLatin1StringView("newtotp")) {
        QJsonObject o =
            refusal(QStringLiteral("bind an authenticator"), QStringLiteral("SET NEW TOTP TOKEN"));
        o.insert(QStringLiteral("qrcode"), QStringLiteral("qr-ref-0001"));
        return o;
    }
    if (c == QLatin1StringView("newu2f")) {
        return refusal(QStringLiteral("bind a security key"), QStringLiteral("SET NEW U2F TOKEN"));
    }
    return userAnswer(name, a);
}

// Runs one action for a request that has passed the checks in handleApi. Refusals are ordinary
// answers, and an action not listed here gets one too.
QJsonObject AccountService::answerFor(const Params& p) {
    const QString action = p.value(QStringLiteral("action"));
    const QString name = p.value(QStringLiteral("username"));
    if (action == QLatin1StringView("login"))
        return login(p);
    if (action == QLatin1StringView("checkConnection")) {
        if (!accountWithSecret(p))
            return refusal(QStringLiteral("session ended, please login again"));
        QJsonObject o = okAnswer();
        o.insert(QStringLiteral("ipinfo"),
                 QJsonObject{{QStringLiteral("ISP"), options_.tunnel.isp}});
        return o;
    }
    if (action == QLatin1StringView("checkVersion")) {
        QJsonObject o = okAnswer();
        o.insert(QStringLiteral("version"), options_.newestVersion);
        o.insert(QStringLiteral("url"), QStringLiteral("https://127.0.0.1/download"));
        return o;
    }
    if (action == QLatin1StringView("initConnectSession")) {
        Account* a = accountWithSecret(p);
        if (!a)
            return refusal(QStringLiteral("session ended, please login again"));
        // The secret proves the sign-in and the token the right to connect; both must match the
        // account before a session is built.
        if (p.value(QStringLiteral("token")) != a->token)
            return refusal(QStringLiteral("bad connect token"));
        const IssuedSession s = buildSession(options_.tunnel, name, p.value(QStringLiteral("mtls")),
                                             options_.routeListKey);
        if (!s.error.isEmpty())
            return refusal(s.error);
        QJsonObject o = s.answer;
        // Copies the session values for the log under the key that handleApi strips. Adding them
        // to the answer under another name would send them to the client.
        o.insert(QStringLiteral("_issued"),
                 QJsonObject{{QStringLiteral("sessionIDStr"), QString::number(s.sessionId)},
                             {QStringLiteral("tKeyStr"), s.tunnelKey},
                             {QStringLiteral("nonce"), s.nonce},
                             {QStringLiteral("encrypted"), s.encrypted}});
        return o;
    }
    if (action == QLatin1StringView("signup_sendcode") || action == QLatin1StringView("sendcode") ||
        action == QLatin1StringView("reset_sendcode")) {
        return okAnswer(QStringLiteral("code sent"));
    }
    if (action == QLatin1StringView("signup_checkcode") ||
        action == QLatin1StringView("resetPassword")) {
        // Both actions look at the code only: no account is opened and no password is changed by
        // them.
        return p.value(QStringLiteral("code")) == kCode ? okAnswer()
                                                        : refusal(QStringLiteral("wrong code"));
    }
    if (action == QLatin1StringView("signup")) {
        // A name also counts as taken if an earlier sign-in attempt created it.
        if (name.isEmpty() || accounts_.contains(name))
            return refusal(QStringLiteral("user name taken"));
        account(name).password = p.value(QStringLiteral("password"));
        return okAnswer(QStringLiteral("account opened"));
    }
    if (action == QLatin1StringView("setNewPassword")) {
        if (p.value(QStringLiteral("newPassword")).isEmpty())
            return refusal(QStringLiteral("empty password"));
        // An unknown name gets a new account here, which then has this password in place of the
        // default one.
        account(name).password = p.value(QStringLiteral("newPassword"));
        return okAnswer();
    }
    if (action == QLatin1StringView("settotp")) {
        return p.value(QStringLiteral("totp")) == kCode ? okAnswer()
                                                        : refusal(QStringLiteral("wrong code"));
    }
    if (action == QLatin1StringView("setu2f")) {
        return p.value(QStringLiteral("newu2f")).isEmpty() ? refusal(QStringLiteral("no key"))
                                                           : okAnswer();
    }
    return refusal(QStringLiteral("unknown action"));
}

}  // namespace account_service
