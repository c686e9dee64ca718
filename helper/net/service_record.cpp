#include "helper/net/service_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "helper/net/safe_files.h"

namespace quorvane::helper::net {

std::string serviceRecordPath(const std::string& runtimeDir, const std::string& service) {
    return runtimeDir + "/" + service;
}

std::string writeServiceRecord(const std::string& runtimeDir, const std::string& service,
                               const nlohmann::json& record) {
    if (auto error = prepareOwnDirectory(runtimeDir); !error.empty()) {
        return error;
    }
    const std::string path = serviceRecordPath(runtimeDir, service);
    std::string error;
    // Truncated only once it has proved to be our own file.
    const int fd = openOwnFile(path, O_WRONLY | O_CREAT, &error);
    if (fd < 0) {
        return error;
    }
    const std::string text = record.dump() + "\n";
    if (::ftruncate(fd, 0) < 0) {
        error = std::strerror(errno);
    } else {
        error = writeAll(fd, text);
    }
    ::close(fd);
    return error.empty() ? "" : path + ": " + error;
}

std::vector<std::string> listServiceRecords(const std::string& runtimeDir) {
    std::vector<std::string> services;
    if (!prepareOwnDirectory(runtimeDir).empty()) {
        return services;
    }
    if (DIR* dir = ::opendir(runtimeDir.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strstr(entry->d_name, kServicePrefix) != nullptr) {
                services.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(services.begin(), services.end());
    return services;
}

std::string removeServiceRecord(const std::string& runtimeDir, const std::string& service) {
    return removeOwnFile(serviceRecordPath(runtimeDir, service));
}

}  // namespace quorvane::helper::net
