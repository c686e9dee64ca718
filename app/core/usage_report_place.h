// The one place among the HTTP client's that usage reports may hold. A report takes it before it is
// handed to the client, and it is free again once the report's answer is judged, or once the
// report's handler is dropped unrun (its client gone). While one report holds it, another is not
// sent: the account calls always have the client's other places, and a report nobody reads is
// worth no more than one.
#pragma once

#include <atomic>
#include <memory>

namespace quorvane::app {

class UsageReportPlace {
 public:
    // The place, or none while another report holds it.
    static std::shared_ptr<UsageReportPlace> take();

    UsageReportPlace(const UsageReportPlace&) = delete;
    UsageReportPlace& operator=(const UsageReportPlace&) = delete;
    ~UsageReportPlace();

    // Gives the place back; only the first call (or the destructor) does anything. Any thread.
    void free();

 private:
    UsageReportPlace() = default;

    std::atomic<bool> held_{true};
};

}  // namespace quorvane::app
