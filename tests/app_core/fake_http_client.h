// An HttpClient for tests: records each request and answers it with a scripted result on a thread
// of its own (never the caller's), as the real client does.
#pragma once

#include <QMutex>
#include <functional>
#include <thread>
#include <vector>

#include "http_client.h"

namespace quorvane::app::fakes {

class FakeHttpClient final : public HttpClient {
 public:
    using Script = std::function<HttpResult(const HttpRequest&)>;

    explicit FakeHttpClient(Script script) : script_(std::move(script)) {}
    ~FakeHttpClient() override {
        for (auto& t : threads_)
            t.join();
    }

    void send(HttpRequest request, Completion completion) override {
        QMutexLocker lock(&mutex_);
        requests_.push_back(request);
        threads_.emplace_back(
            [this, request = std::move(request), completion = std::move(completion)] {
                if (completion)
                    completion(script_(request));
            });
    }

    std::vector<HttpRequest> requests() const {
        QMutexLocker lock(&mutex_);
        return requests_;
    }

 private:
    Script script_;
    mutable QMutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> threads_;
};

inline HttpResult answer(int status, QByteArray body) {
    HttpResult r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

inline HttpResult transportFailure(int code, QString text) {
    HttpResult r;
    r.transportFailed = true;
    r.errorDomain = QStringLiteral("QNetworkReply");
    r.errorCode = code;
    r.errorText = std::move(text);
    return r;
}

}  // namespace quorvane::app::fakes
