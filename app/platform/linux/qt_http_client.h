// The HTTP client of the application: a worker thread that owns a QNetworkAccessManager. TLS is
// always verified, against the system's certificate authorities plus, when given, those of a CA
// file (the test service's). No redirect is followed: a 3xx answer is a transport failure
// (TooManyRedirectsError), logged with its status. At most a fixed number of requests run at once;
// the others wait, and each one under way ends (TimeoutError) when its answer makes no progress
// within its time-out or is not whole at its ceiling (HttpRequest), so that an answer that stalls
// or trickles cannot hold a place for long while a slow but steady one completes. Every request
// asks for no compression, and an answer is handed over as it came, never inflated.
#pragma once

#include <QString>
#include <QThread>
#include <memory>

#include "http_client.h"

namespace quorvane::app {

class HttpWorker;

class QtHttpClient final : public HttpClient {
 public:
    explicit QtHttpClient(const QString& caFile = {}, int maxConcurrent = 5);
    ~QtHttpClient() override;

    void send(HttpRequest request, Completion completion) override;

    static constexpr const char* kTransportDomain = "QNetworkReply";

 private:
    QThread thread_;
    HttpWorker* worker_ = nullptr;  // lives in thread_
};

}  // namespace quorvane::app
