/*
 * Lets a non-empty environment variable win over the address set at build time, and keeps one
 * result for the whole process.
 */
#include "service_endpoints.h"

#include <quorvane/build_config.h>

namespace quorvane::app {

ServiceEndpoints ServiceEndpoints::fromEnvironment(const QProcessEnvironment& environment) {
    ServiceEndpoints e;
    const QString base = environment.value(QStringLiteral("QUORVANE_API_BASE_URL"));
    e.apiBaseUrl = QUrl(base.isEmpty() ? QStringLiteral(QUORVANE_API_BASE_URL) : base);
    const QString track = environment.value(QStringLiteral("QUORVANE_USAGE_TRACK_HOST"));
    e.usageTrackHost = track.isEmpty() ? QStringLiteral(QUORVANE_USAGE_TRACK_HOST) : track;
    e.caFile = environment.value(QStringLiteral("QUORVANE_CA_FILE"));
    return e;
}

const ServiceEndpoints& ServiceEndpoints::current() {
    // Initialised once, even when threads race for the first call; later changes to the
    // environment have no effect on it.
    static const ServiceEndpoints endpoints =
        fromEnvironment(QProcessEnvironment::systemEnvironment());
    return endpoints;
}

}  // namespace quorvane::app
