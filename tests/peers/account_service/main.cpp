// test_account_service: the account service and the usage-report service for tests and the local
// demo, over HTTPS on loopback with a throw-away certificate authority.
//
//   test_account_service --ca-file /tmp/ca.pem [--port 0] [--tunnel-server 10.77.0.1] ...
//
// It writes the authority's certificate to the CA file, then prints "port N" on its first line.
#include <quorvane/build_config.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslKey>
#include <cstdio>

#include "account_service.h"
#include "https_server.h"
#include "test_ca.h"

namespace {

QStringList listOption(const QCommandLineParser& parser, const QString& name,
                       const QStringList& fallback) {
    if (!parser.isSet(name))
        return fallback;
    return parser.value(name).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

}  // namespace

// The steps run in a fixed order: options, certificates, CA file, listening socket, port line,
// event loop. Whoever reads the port line can therefore count on a complete CA file and a
// listening server. Bad usage found here returns 2, and a failure while setting up returns 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Test account service"));
    parser.addHelpOption();
    // An entry with a value name takes an argument; "dribble" has none and is a plain flag. Only
    // "listen" and "port" carry a parser default. For the others value() is empty when the option
    // is missing, so their defaults have to come from the option structs below.
    const QList<QCommandLineOption> options{
        {QStringLiteral("ca-file"), QStringLiteral("Where to write the CA certificate (PEM)."),
         QStringLiteral("path")},
        {QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
         QStringLiteral("address"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), QStringLiteral("Port (default 0: a free one)."),
         QStringLiteral("port"), QStringLiteral("0")},
        {QStringLiteral("tunnel-server"), QStringLiteral("Tunnel server address for \"pop\"."),
         QStringLiteral("address")},
        {QStringLiteral("relay"), QStringLiteral("Relay address for \"relay\" (default none)."),
         QStringLiteral("address")},
        {QStringLiteral("routes"), QStringLiteral("Comma-separated \"routes\"."),
         QStringLiteral("list")},
        {QStringLiteral("exclude-routes"), QStringLiteral("Comma-separated \"exclude_routes\"."),
         QStringLiteral("list")},
        {QStringLiteral("disable-routes"), QStringLiteral("Comma-separated \"disableroutes\"."),
         QStringLiteral("list")},
        {QStringLiteral("dns"), QStringLiteral("\"dns\" text."), QStringLiteral("text")},
        {QStringLiteral("tunnel-ip"), QStringLiteral("\"dhcp\" ip."), QStringLiteral("address")},
        {QStringLiteral("tunnel-cidr"), QStringLiteral("\"dhcp\" cidr."), QStringLiteral("cidr")},
        {QStringLiteral("session-id"), QStringLiteral("Fixed session identifier."),
         QStringLiteral("number")},
        {QStringLiteral("tunnel-key"), QStringLiteral("Fixed 32-character session key."),
         QStringLiteral("text")},
        {QStringLiteral("tunnel-nonce"), QStringLiteral("Fixed 12-character nonce."),
         QStringLiteral("text")},
        {QStringLiteral("session-text"), QStringLiteral("\"session\" text."),
         QStringLiteral("text")},
        {QStringLiteral("algorithm"), QStringLiteral("\"algorithm\" (default chacha20)."),
         QStringLiteral("text")},
        {QStringLiteral("isp"), QStringLiteral("Provider code in \"ipinfo\" (default CTN)."),
         QStringLiteral("code")},
        {QStringLiteral("newest-version"), QStringLiteral("checkVersion's newest version."),
         QStringLiteral("text")},
        {QStringLiteral("redirect"),
         QStringLiteral("Answer every action and usage report with this 3xx status."),
         QStringLiteral("status")},
        {QStringLiteral("redirect-host"),
         QStringLiteral("The redirect's host (default: the host the request named)."),
         QStringLiteral("name")},
        {QStringLiteral("dribble"),
         QStringLiteral("Send every answer to an action or usage report one byte a second.")},
        {QStringLiteral("refused-message"),
         QStringLiteral("The \"msg\" of the \"refused\" case (default \"account suspended\")."),
         QStringLiteral("text")},
    };
    parser.addOptions(options);
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only command lines that parsed.
    parser.process(app);
    // The authority is made afresh on each run, so without this file a client would have nothing
    // to verify the server's certificate against.
    if (!parser.isSet(QStringLiteral("ca-file"))) {
        std::fprintf(stderr, "--ca-file is required\n");
        return 2;
    }

    account_service::ServiceOptions o;
    o.signingKey = QByteArray(QUORVANE_REQUEST_SIGNING_KEY);
    o.routeListKey = QByteArray(QUORVANE_ROUTE_LIST_KEY);
    auto& t = o.tunnel;
    // An empty value counts as not given here: --tunnel-server "" keeps the struct's 127.0.0.1.
    t.serverAddress = parser.value(QStringLiteral("tunnel-server")).isEmpty()
                          ? t.serverAddress
                          : parser.value(QStringLiteral("tunnel-server"));
    // No isSet() guard is needed, since a missing option gives the empty string that TunnelOptions
    // takes as no relay.
    t.relayAddress = parser.value(QStringLiteral("relay"));
    t.routes = listOption(parser, QStringLiteral("routes"), t.routes);
    t.excludeRoutes = listOption(parser, QStringLiteral("exclude-routes"), t.excludeRoutes);
    t.disableRoutes = listOption(parser, QStringLiteral("disable-routes"), t.disableRoutes);
    if (parser.isSet(QStringLiteral("dns")))
        t.dns = parser.value(QStringLiteral("dns"));
    if (parser.isSet(QStringLiteral("tunnel-ip")))
        t.tunnelIp = parser.value(QStringLiteral("tunnel-ip"));
    if (parser.isSet(QStringLiteral("tunnel-cidr")))
        t.tunnelCidr = parser.value(QStringLiteral("tunnel-cidr"));
    // toULongLong() gives 0 for text that is not a number, and 0 makes buildSession draw a random
    // identifier for each session.
    if (parser.isSet(QStringLiteral("session-id")))
        t.sessionId = parser.value(QStringLiteral("session-id")).toULongLong();
    // An empty key or nonce has the same effect as leaving the option out: buildSession then draws
    // random text per session.
    if (parser.isSet(QStringLiteral("tunnel-key")))
        t.tunnelKey = parser.value(QStringLiteral("tunnel-key"));
    if (parser.isSet(QStringLiteral("tunnel-nonce")))
        t.nonce = parser.value(QStringLiteral("tunnel-nonce"));
    if (parser.isSet(QStringLiteral("session-text")))
        t.sessionText = parser.value(QStringLiteral("session-text"));
    if (parser.isSet(QStringLiteral("algorithm")))
        t.algorithm = parser.value(QStringLiteral("algorithm"));
    if (parser.isSet(QStringLiteral("isp")))
        t.isp = parser.value(QStringLiteral("isp"));
    if (parser.isSet(QStringLiteral("newest-version")))
        o.newestVersion = parser.value(QStringLiteral("newest-version"));
    // toInt() gives 0 for text that is not a number, so the range check turns away "abc" as well
    // as 200 or 400. Both 300 and 399 pass.
    if (parser.isSet(QStringLiteral("redirect"))) {
        o.redirectStatus = parser.value(QStringLiteral("redirect")).toInt();
        if (o.redirectStatus < 300 || o.redirectStatus > 399) {
            std::fprintf(stderr, "--redirect takes a status from 300 to 399\n");
            return 2;
        }
    }
    o.redirectHost = parser.value(QStringLiteral("redirect-host"));
    o.dribble = parser.isSet(QStringLiteral("dribble"));
    if (parser.isSet(QStringLiteral("refused-message")))
        o.refusedMessage = parser.value(QStringLiteral("refused-message"));

    // The listen address goes into the server certificate's alternative names, so that a client
    // connecting to that address can match it. Failure comes back as an empty result, not an
    // exception, hence the check of caPem.
    const account_service::TestCertificates certs =
        account_service::makeTestCertificates(parser.value(QStringLiteral("listen")).toLatin1());
    if (certs.caPem.isEmpty()) {
        std::fprintf(stderr, "could not make the test certificates\n");
        return 1;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit(). A reader sees the old
    // file or the whole new one, and a failed open or short write leaves an existing file as it
    // was.
    QSaveFile ca(parser.value(QStringLiteral("ca-file")));
    if (!ca.open(QIODevice::WriteOnly) || ca.write(certs.caPem) != certs.caPem.size() ||
        !ca.commit()) {
        std::fprintf(stderr, "could not write the CA file\n");
        return 1;
    }

    // The handler holds a reference to service, so service must be declared before server: locals
    // are destroyed in reverse order, and the server goes first.
    account_service::AccountService service(o);
    // QSsl::Ec has to match the P-256 key that makeTestCertificates generates; with another
    // algorithm the key would not load.
    account_service::HttpsServer server(
        QSslCertificate(certs.serverCertPem, QSsl::Pem),
        QSslKey(certs.serverKeyPem, QSsl::Ec, QSsl::Pem),
        [&service](const account_service::HttpRequestIn& r) { return service.handle(r); });
    if (!server.listen(QHostAddress(parser.value(QStringLiteral("listen"))),
                       static_cast<quint16>(parser.value(QStringLiteral("port")).toUInt()))) {
        std::fprintf(stderr, "could not listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    // The port is read back from the server because with --port 0 the system picks it during
    // listen().
    std::printf("port %u\n", static_cast<unsigned>(server.serverPort()));
    // Standard output is usually block-buffered on a pipe, and exec() does not return while the
    // server runs. Without the flush a parent process could wait for the port line forever.
    std::fflush(stdout);
    return app.exec();
}
