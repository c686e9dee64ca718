// A throw-away certificate authority and a server certificate for 127.0.0.1, localhost and the
// address the service listens on, made fresh at every start.
#pragma once

#include <QByteArray>

namespace account_service {

struct TestCertificates {
    QByteArray caPem;          // the authority's certificate, for the client's CA file
    QByteArray serverCertPem;  // the server's certificate, signed by the authority
    QByteArray serverKeyPem;   // the server's private key
};

// Empty fields on failure.
TestCertificates makeTestCertificates(const QByteArray& listenAddress);

}  // namespace account_service
