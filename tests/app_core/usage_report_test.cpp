// The usage report holds at most one place of the HTTP client: a report while another is in the
// client is dropped unsent, and the place is free again once the report's answer is judged, or once
// its handler is dropped unrun (the client gone), so a lost report never stops the later ones.
#include <gtest/gtest.h>

#include <QMutex>
#include <functional>
#include <vector>

#include "fake_http_client.h"
#include "fixed_device_information.h"
#include "pv_api.h"

using namespace quorvane::app;

namespace {

// An HttpClient that keeps each request's completion until the test answers or drops it.
class HoldingHttpClient final : public HttpClient {
 public:
    void send(HttpRequest, Completion completion) override {
        QMutexLocker lock(&mutex_);
        ++sent_;
        held_.push_back(std::move(completion));
    }
    int sent() const {
        QMutexLocker lock(&mutex_);
        return sent_;
    }
    void answerOldest(HttpResult result) {
        Completion oldest;
        {
            QMutexLocker lock(&mutex_);
            oldest = std::move(held_.front());
            held_.erase(held_.begin());
        }
        oldest(std::move(result));
    }
    void dropAll() {
        std::vector<Completion> gone;  // destroyed outside the lock
        {
            QMutexLocker lock(&mutex_);
            gone.swap(held_);
        }
    }

 private:
    mutable QMutex mutex_;
    int sent_ = 0;
    std::vector<Completion> held_;
};

class UsageReportTest : public ::testing::Test {
 protected:
    void SetUp() override {
        PVAPI::Environment e;
        e.http = http_;
        e.device = std::make_shared<fakes::FixedDeviceInformation>();
        e.usageTrackHost = QStringLiteral("127.0.0.1:9");
        PVAPI::setEnvironment(std::move(e));
    }
    void TearDown() override {
        http_->dropAll();
        PVAPI::setEnvironment(PVAPI::defaultEnvironment());
    }

    void report() {
        PVAPI::utun_cost_time({{"group", "g"}, {"isp", "CTN"}, {"time", "1"}, {"result", "true"}},
                              [this](const auto&, const auto&) { ++completions_; });
    }

    std::shared_ptr<HoldingHttpClient> http_ = std::make_shared<HoldingHttpClient>();
    int completions_ = 0;
};

}  // namespace

TEST_F(UsageReportTest, OneReportInTheClientAtATimeAndThePlaceComesBack) {
    struct Case {
        const char* name;
        std::function<void(HoldingHttpClient&)> end;  // how the report in the client ends
        int completions;
    };
    const Case cases[] = {
        {"its answer is judged",
         [](HoldingHttpClient& c) { c.answerOldest(fakes::answer(200, R"({"code":200})")); }, 1},
        {"its handler is dropped unrun", [](HoldingHttpClient& c) { c.dropAll(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = http_->sent();
        completions_ = 0;
        report();
        report();
        EXPECT_EQ(http_->sent(), before + 1) << "a second report went out beside the first";
        c.end(*http_);
        EXPECT_EQ(completions_, c.completions);
        report();
        EXPECT_EQ(http_->sent(), before + 2) << "the place did not come back";
        http_->dropAll();
    }
}
