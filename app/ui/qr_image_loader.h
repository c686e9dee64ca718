// Fetches one image by HTTPS GET through the account client's HTTP client (TLS verified, the same
// authority settings) and shows it in a label, fitted into the label keeping its proportions.
// Nothing is shown when the address is not an https URL, the fetch fails or the bytes are not an
// image.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>

#include <functional>

namespace quorvane::ui {

class QrImageLoader {
 public:
    // The QR image's address: the account service's base address with the query "qrcode", the
    // reference percent-encoded. An empty reference gives no address.
    static QUrl qrImageUrl(const QUrl& apiBaseUrl, const QString& qrcode);

    // postMain runs a task on the main thread (while the window lives).
    static void load(const QUrl& url, QPointer<QLabel> view,
                     std::function<void(std::function<void()>)> postMain);
};

}  // namespace quorvane::ui
