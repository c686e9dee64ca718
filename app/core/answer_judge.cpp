#include "answer_judge.h"

#include <QJsonDocument>
#include <cmath>
#include <limits>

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

Parsed parseBody(const QByteArray& body) {
    Parsed p;
    if (body.isEmpty())
        return p;
    const auto text = text::decodeUtf8(body);
    if (!text) {
        p.unreadable = true;
        return p;
    }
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

QString textOr(const QJsonObject& answer, const QString& name, const QString& fallback) {
    const QJsonValue v = answer.value(name);
    return v.isString() ? v.toString() : fallback;
}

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

AccountOutcome judgeAccountAnswer(const HttpResult& r) {
    AccountOutcome out;
    if (r.transportFailed) {
        out.error = transportError(r);
        return out;
    }
    const Parsed p = parseBody(r.body);
    if (p.unreadable) {
        out.error =
            AccountServiceError{error_domain::kAnswer, -100, kUnreadable.arg(p.bodyText), {}};
        return out;
    }
    if (r.status != 200) {
        out.error = AccountServiceError{
            error_domain::kAnswer,
            integerMember(p.answer, QStringLiteral("code")),
            kNotOk.arg(textOr(p.answer, QStringLiteral("message"), QStringLiteral("(null)"))),
            {}};
        return out;
    }
    if (isTrue(p.answer.value(QStringLiteral("ok")))) {
        out.answer = p.answer;
        return out;
    }
    const QString msg = textOr(p.answer, QStringLiteral("msg"), QString());
    out.signInAgain =
        msg.contains(QStringLiteral("重新登录")) || msg.contains(QStringLiteral("login again"));
    out.error = AccountServiceError{error_domain::kTokenError, -120, msg, p.answer};
    return out;
}

UsageOutcome judgeUsageAnswer(const HttpResult& r) {
    UsageOutcome out;
    if (r.transportFailed) {
        out.error = transportError(r);
        return out;
    }
    const Parsed p = parseBody(r.body);
    if (p.unreadable) {
        out.error =
            AccountServiceError{error_domain::kTrackAnswer, -100, kUnreadable.arg(p.bodyText), {}};
        return out;
    }
    if (r.status != 200) {
        out.error = AccountServiceError{
            error_domain::kTrackStatus,
            integerMember(p.answer, QStringLiteral("code")),
            kNotOk.arg(textOr(p.answer, QStringLiteral("message"), QStringLiteral("(null)"))),
            {}};
        return out;
    }
    if (integerMember(p.answer, QStringLiteral("code")) != 200) {
        const QString text =
            textOr(p.answer, QStringLiteral("message"), QStringLiteral("未知错误"));
        out.error = AccountServiceError{error_domain::kTrackRefused, -50, text, {}};
        return out;
    }
    out.data = p.answer.value(QStringLiteral("data"));
    return out;
}

}  // namespace quorvane::app::answer_judge
