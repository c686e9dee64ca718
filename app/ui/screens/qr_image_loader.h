// The QR image of a new authenticator secret: its address at the account service, and one HTTPS
// GET through the account client's HTTP client (TLS verified, the same authority settings).
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>

#include "http_client.h"

namespace quorvane::ui {

class QrImageLoader {
 public:
    // The QR image's address: the account service's base address with the query "qrcode", the
    // reference percent-encoded. An empty reference gives no address.
    static QUrl qrImageUrl(const QUrl& apiBaseUrl, const QString& qrcode);

    // Fetches url through http; done runs once, on any thread, with the image or a null image
    // when the address is not an https URL, the fetch fails or the bytes are not an image.
    static void fetch(app::HttpClient& http, const QUrl& url,
                      std::function<void(const QImage&)> done);
};

}  // namespace quorvane::ui
