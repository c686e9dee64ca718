/*
 * Builds the image's address and loads it. The HTTP callback checks and decodes the reply, then
 * hands a QImage to the main thread, where the label is filled.
 */
#include "qr_image_loader.h"

#include <QImage>
#include <QPixmap>

#include "pv_api.h"

namespace quorvane::ui {

QUrl QrImageLoader::qrImageUrl(const QUrl& apiBaseUrl, const QString& qrcode) {
    if (qrcode.isEmpty() || !apiBaseUrl.isValid())
        return {};
    // Encoding keeps reserved characters inside the value: "a/b" ends the address with
    // "?qrcode=a%2Fb".
    const QString text = apiBaseUrl.toString(QUrl::FullyEncoded) + QStringLiteral("?qrcode=") +
                         QString::fromLatin1(QUrl::toPercentEncoding(qrcode));
    return QUrl(text, QUrl::StrictMode);
}

void QrImageLoader::load(const QUrl& url, QPointer<QLabel> view,
                         std::function<void(std::function<void()>)> postMain) {
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return;
    const auto environment = app::PVAPI::environment();
    if (!environment || !environment->http)
        return;
    app::HttpRequest request;
    request.url = url;
    request.method = "GET";
    environment->http->send(std::move(request), [view, postMain](app::HttpResult result) {
        if (result.transportFailed || result.status != 200)
            return;
        QImage image;
        if (!image.loadFromData(result.body))
            return;
        // QPixmap and the label belong to the main thread. The label may be deleted meanwhile, and
        // its size is read only now.
        postMain([view, image] {
            if (!view)
                return;
            const QSize size = view->size();
            view->setPixmap(QPixmap::fromImage(
                image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        });
    });
}

}  // namespace quorvane::ui
