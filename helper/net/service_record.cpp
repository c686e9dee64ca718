/*
 * Stores a service's JSON record as one file, named after the service, in an OwnDirectory. Writing
 * goes through openFile, so service has to be a plain name and the file the helper's own, or the
 * reason comes back as text.
 */
#include "helper/net/service_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::helper::net {

std::string serviceRecordPath(const std::string& runtimeDir, const std::string& service) {
    return runtimeDir + "/" + service;
}

std::string writeServiceRecord(const OwnDirectory& dir, const std::string& service,
                               const nlohmann::json& record) {
    std::string error;
    // Truncated only once it has proved to be our own file.
    const int fd = dir.openFile(service, O_WRONLY | O_CREAT, &error);
    if (fd < 0) {
        return error;
    }
    // Without this, a shorter record would leave the old one's tail behind it.
    if (::ftruncate(fd, 0) < 0) {
        error = std::strerror(errno);
    } else {
        error = writeAll(fd, record.dump() + "\n");
    }
    ::close(fd);
    return error.empty() ? "" : dir.pathOf(service) + ": " + error;
}

std::vector<std::string> listServiceRecords(const OwnDirectory& dir) {
    return dir.names(
        [](const std::string& name) { return name.find(kServicePrefix) != std::string::npos; });
}

}  // namespace quorvane::helper::net
