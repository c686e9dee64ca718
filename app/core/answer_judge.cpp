/*
 * Turns one HttpResult into either an error or the usable part of the answer, keeping no state
 * between calls. Both judges start in judgeDelivery, which stops at a transport failure, an
 * unreadable body or an HTTP status other than 200. What passes is then held to the service's own
 * rule: a true "ok" for an account answer, a "code" of 200 inside the body for a usage answer.
 */
#include "answer_judge.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>
#include <optional>

#include "text_codec.h"

namespace quorvane::app::answer_judge {

namespace {

const QString kUnreadable = QStringLiteral("返回数据 json 化失败, ret=%1");
const QString kNotOk = QStringLiteral("请求返回码非 200, msg=%1");

struct Parsed {
    bool unreadable = false;
    QString bodyText;
    QJsonObject answer;  // an array, or no body, gives no members
};

// An empty body counts as readable and gives an empty answer, so a 200 without a body is refused
// later, for its missing "ok" or "code".
Parsed parseBody(const QByteArray& body) {
    Parsed p;
    if (body.isEmpty())
        return p;
    const auto text = text::decodeUtf8(body);
    if (!text) {
        p.unreadable = true;
        return p;
    }
    // Kept before the JSON parse so that the error for an unreadable answer can quote it; a body
    // that is not UTF-8 leaves it empty.
    p.bodyText = *text;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray())) {
        p.unreadable = true;
        return p;
    }
    if (doc.isObject())
        p.answer = doc.object();
    return p;
}

AccountServiceError transportError(const HttpResult& r) {
    return AccountServiceError{r.errorDomain, r.errorCode, r.errorText, {}};
}

// A member of another type, such as a number, gives the fallback just as a missing one does.
QString textOr(const QJsonObject& answer, const QString& name, const QString& fallback) {
    const QJsonValue v = answer.value(name);
    return v.isString() ? v.toString() : fallback;
}

// Takes 1 as well as true; a text such as "true" counts as false.
bool isTrue(const QJsonValue& v) {
    if (v.isBool())
        return v.toBool();
    if (v.isDouble())
        return v.toDouble() != 0.0;
    return false;
}

int clampToInt(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Reads " -12ab" as -12; a text without leading digits gives 0.
int leadingInteger(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    double value = 0;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Past 1e10 the value is already beyond int, so clampToInt gives the limit whatever digits
        // follow.
        if (value > 1e10)
            break;
        ++i;
    }
    return clampToInt(negative ? -value : value);
}

}  // namespace

int integerMember(const QJsonObject& answer, const QString& name) {
    const QJsonValue v = answer.value(name);
    if (v.isDouble())
        return clampToInt(v.toDouble());
    if (v.isString())
        return leadingInteger(v.toString());
    return 0;
}

namespace {

// What both kinds of answer are judged on first: a transport failure, a body that is not JSON,
// an HTTP status other than 200. Either the error of the first that applies, or the answer.
struct Delivered {
    std::optional<AccountServiceError> error;
    QJsonObject answer;
};

Delivered judgeDelivery(const HttpResult& r, const QString& unreadableDomain,
                        const QString& statusDomain) {
    if (r.transportFailed)
        return {transportError(r), {}};
    const Parsed p = parseBody(r.body);
    if (p.unreadable)
        return {AccountServiceError{unreadableDomain, -100, kUnreadable.arg(p.bodyText), {}}, {}};
    // The body is parsed by now, so a status of 500 with {"code":"7","message":"busy"} gives code
    // 7 and quotes "busy". A body that is not JSON has already been reported as unreadable,
    // whatever the status.
    if (r.status != 200) {
        return {AccountServiceError{statusDomain,
                                    integerMember(p.answer, QStringLiteral("code")),
                                    kNotOk.arg(textOr(p.answer, QStringLiteral("message"),
                                                      QStringLiteral("(null)"))),
                                    {}},
                {}};
    }
    return {std::nullopt, p.answer};
}

}  // namespace

AccountOutcome judgeAccountAnswer(const HttpResult& r) {
    AccountOutcome out;
    const Delivered d = judgeDelivery(r, error_domain::kAnswer, error_domain::kAnswer);
    if (d.error) {
        out.error = d.error;
        return out;
    }
    if (isTrue(d.answer.value(QStringLiteral("ok")))) {
        out.answer = d.answer;
        return out;
    }
    const QString msg = textOr(d.answer, QStringLiteral("msg"), QString());
    // The match is case-sensitive and looks anywhere in the text; a missing "msg" is empty here
    // and leaves the flag false.
    out.signInAgain =
        msg.contains(QStringLiteral("重新登录")) || msg.contains(QStringLiteral("login again"));
    out.error = AccountServiceError{error_domain::kTokenError, -120, msg, d.answer};
    return out;
}

UsageOutcome judgeUsageAnswer(const HttpResult& r) {
    UsageOutcome out;
    const Delivered d = judgeDelivery(r, error_domain::kTrackAnswer, error_domain::kTrackStatus);
    if (d.error) {
        out.error = d.error;
        return out;
    }
    // integerMember lets the text "200" pass as well as the number; a missing code reads as 0 and
    // is refused.
    if (integerMember(d.answer, QStringLiteral("code")) != 200) {
        const QString text =
            textOr(d.answer, QStringLiteral("message"), QStringLiteral("未知错误"));
        out.error = AccountServiceError{error_domain::kTrackRefused, -50, text, {}};
        return out;
    }
    out.data = d.answer.value(QStringLiteral("data"));
    return out;
}

}  // namespace quorvane::app::answer_judge
