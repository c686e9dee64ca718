// Where the application finds its services: the build's settings unless the environment says else.
#include <gtest/gtest.h>

#include <quorvane/build_config.h>

#include "qstring_printer.h"
#include "service_endpoints.h"

using quorvane::app::ServiceEndpoints;

// Builds the endpoints through fromEnvironment twice, first from an empty environment and then
// with all three variables set, and compares each field with the value expected for that source.
TEST(ServiceEndpoints, EnvironmentReplacesTheBuildSettings) {
    // A default-constructed QProcessEnvironment holds no variables and is not the process's own,
    // so a QUORVANE_ variable set on the test machine cannot change the defaults checked here.
    QProcessEnvironment empty;
    const ServiceEndpoints defaults = ServiceEndpoints::fromEnvironment(empty);
    EXPECT_EQ(defaults.apiBaseUrl, QUrl(QStringLiteral(QUORVANE_API_BASE_URL)));
    EXPECT_EQ(defaults.usageTrackHost, QStringLiteral(QUORVANE_USAGE_TRACK_HOST));
    EXPECT_TRUE(defaults.caFile.isEmpty());

    QProcessEnvironment env;
    env.insert(QStringLiteral("QUORVANE_API_BASE_URL"), QStringLiteral("https://127.0.0.1:9/aaa/"));
    env.insert(QStringLiteral("QUORVANE_USAGE_TRACK_HOST"), QStringLiteral("127.0.0.1:10"));
    env.insert(QStringLiteral("QUORVANE_CA_FILE"), QStringLiteral("/tmp/ca.pem"));
    const ServiceEndpoints e = ServiceEndpoints::fromEnvironment(env);
    EXPECT_EQ(e.apiBaseUrl, QUrl(QStringLiteral("https://127.0.0.1:9/aaa/")));
    EXPECT_EQ(e.usageTrackHost, QStringLiteral("127.0.0.1:10"));
    EXPECT_EQ(e.caFile, QStringLiteral("/tmp/ca.pem"));
}
