// The usage report: an unsigned HTTPS GET to the log service with the outcome of a connect attempt.
#include <QStringList>

#include "answer_judge.h"
#include "pv_api.h"
#include "usage_report_place.h"

namespace quorvane::app {

namespace {

// Keeps a value from breaking up the query: "a&b" becomes "a%26b" and so cannot begin another
// parameter.
QByteArray encoded(const QString& value) {
    return QUrl::toPercentEncoding(value);
}

}  // namespace

std::optional<QUrl> PVAPI::usageTrackUrl(const QString& host, const QString& deviceTypeText,
                                         const QMap<QString, QString>& d) {
    // "A/B/C" gives device-type "A" and system "B", and the third part is ignored. Text without a
    // slash, including the empty text of an unknown device, gives one part and no URL.
    const QStringList parts = deviceTypeText.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return std::nullopt;
    QByteArray text = "https://" + host.toUtf8() + "/logstores/quorvane/track?APIVersion=0.6.0";
    text += "&device-type=" + encoded(parts.at(0));
    text += "&system=" + encoded(parts.at(1));
    // A key missing from d yields an empty value, so the parameter is still present, as in
    // "&isp=".
    text += "&group=" + encoded(d.value(QStringLiteral("group")));
    text += "&isp=" + encoded(d.value(QStringLiteral("isp")));
    text += "&time=" + encoded(d.value(QStringLiteral("time")));
    text += "&result=" + encoded(d.value(QStringLiteral("result")));
    // The text is already encoded, so fromEncoded avoids encoding it twice; StrictMode rejects
    // malformed text instead of mending it.
    const QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

HttpRequest PVAPI::set_tun_with_request(const QUrl& url) {
    HttpRequest request;
    request.url = url;
    request.method = "GET";
    request.timeout = requestTimeout();
    request.ceiling = kUsageReportCeiling;
    request.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return request;
}

PVAPI::ResultHandler PVAPI::TaskBlockWithTuneCompletion(TrackCompletion completion) {
    return [completion = std::move(completion)](HttpResult result) {
        if (!completion)
            return;
        const auto outcome = answer_judge::judgeUsageAnswer(result);
        completion(outcome.data, outcome.error);
    };
}

void PVAPI::utun_cost_time(const QMap<QString, QString>& d, TrackCompletion completion) {
    const auto env = environment();
    // The URL comes before the place, so a report that cannot be sent never occupies it.
    const auto url = usageTrackUrl(env->usageTrackHost, deviceType(), d);
    if (!url)
        return;
    auto place = UsageReportPlace::take();
    if (!place)
        return;  // another report holds the one place: this one is dropped unsent
    sendThroughEnvironment(
        set_tun_with_request(*url),
        [place, judge = TaskBlockWithTuneCompletion(std::move(completion))](HttpResult result) {
            // Freed before the completion runs, so the completion may itself start the next
            // report. This also runs when there is no HTTP client, because sendThroughEnvironment
            // then calls the handler directly.
            place->free();
            judge(std::move(result));
        });
}

}  // namespace quorvane::app
