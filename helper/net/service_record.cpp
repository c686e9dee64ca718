#include "service_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvane::helper::net {

std::string writeServiceRecord(const std::string& runtimeDir, const std::string& service,
                               const nlohmann::json& record) {
    if (::mkdir(runtimeDir.c_str(), 0700) < 0 && errno != EEXIST) {
        return runtimeDir + ": " + std::strerror(errno);
    }
    const std::string path = runtimeDir + "/" + service;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return path + ": " + std::strerror(errno);
    }
    const std::string text = record.dump() + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    ::close(fd);
    return written ? "" : path + ": " + std::strerror(saved);
}

std::vector<std::string> listServiceRecords(const std::string& runtimeDir) {
    std::vector<std::string> services;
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

void removeServiceRecord(const std::string& runtimeDir, const std::string& service) {
    ::unlink((runtimeDir + "/" + service).c_str());
}

}  // namespace quorvane::helper::net
