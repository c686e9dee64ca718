/*
 * Builds the QR image's address, then fetches and decodes the image, with a null QImage standing
 * for failure.
 */
#include "qr_image_loader.h"

namespace quorvane::ui {

QUrl QrImageLoader::qrImageUrl(const QUrl& apiBaseUrl, const QString& qrcode) {
    if (qrcode.isEmpty() || !apiBaseUrl.isValid())
        return {};
    // Percent-encoding keeps an & or = in the reference from being read as query syntax: a&b
    // becomes a%26b.
    const QString text = apiBaseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("?qrcode=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(qrcode));
    return QUrl(text, QUrl::StrictMode);
}

void QrImageLoader::fetch(app::HttpClient& http, const QUrl& url,
                          std::function<void(const QImage&)> done) {
    // Checked before sending, so a plain http address causes no request and done runs at once.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return done(QImage());
    app::HttpRequest request;
    request.url = url;
    request.method = "GET";
    http.send(std::move(request), [done = std::move(done)](app::HttpResult result) {
        QImage image;
        if (!result.transportFailed && result.status == 200)
            image.loadFromData(result.body);
        done(image);
    });
}

}  // namespace quorvane::ui
