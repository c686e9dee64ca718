// Where the application finds its outside services. The build's settings give the addresses; for
// tests and the local demo the environment may replace them (QUORVANE_API_BASE_URL,
// QUORVANE_USAGE_TRACK_HOST, QUORVANE_CA_FILE). The environment is read once, on first use; nothing
// else in the application reads it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace quorvane::app {

struct ServiceEndpoints {
    QUrl apiBaseUrl;
    QString usageTrackHost;  // host[:port]
    QString caFile;          // extra certificate authorities (PEM), empty for none

    static ServiceEndpoints fromEnvironment(const QProcessEnvironment& environment);
    // The process's endpoints, read from its environment on the first call.
    static const ServiceEndpoints& current();
};

}  // namespace quorvane::app
