#include "resolv_conf_dns.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ip_ranges.h"

namespace quorvane::helper::net {

namespace {

bool startsWithNameserver(const std::string& line) {
    const auto start = line.find_first_not_of(" \t");
    return start != std::string::npos && line.compare(start, 10, "nameserver") == 0;
}

std::string failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

std::string writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::strerror(errno);
        }
        done += static_cast<size_t>(written);
    }
    return {};
}

}  // namespace

std::vector<std::string> nameserversOf(const std::string& text) {
    std::vector<std::string> servers;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (startsWithNameserver(line)) {
            for (auto& match : findIPRanges(line)) {
                servers.push_back(std::move(match));
            }
        }
    }
    return servers;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

ResolvConfDns::ResolvConfDns(std::string resolvConfPath, std::string runtimeDir)
    : path_(std::move(resolvConfPath)), runtimeDir_(std::move(runtimeDir)) {}

std::string ResolvConfDns::backupPath() const {
    return runtimeDir_ + "/resolv.conf.backup";
}

std::vector<std::string> ResolvConfDns::deviceDns(const std::string& interface) {
    if (interface.empty()) {
        return {};
    }
    // While the tunnel's servers are in place, the physical ones are those of the saved copy.
    auto text = readWholeFile(backupPath());
    if (!text) {
        text = readWholeFile(path_);
    }
    if (!text) {
        return {};
    }
    return nameserversOf(*text);
}

std::string ResolvConfDns::saveBackup(const std::string& bytes) const {
    if (::mkdir(runtimeDir_.c_str(), 0700) < 0 && errno != EEXIST) {
        return failure(runtimeDir_, errno);
    }
    const std::string temporary = backupPath() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failure(temporary, errno);
    }
    std::string error = writeAll(fd, bytes);
    if (error.empty() && ::fsync(fd) < 0) {
        error = std::strerror(errno);
    }
    ::close(fd);
    if (error.empty() && ::rename(temporary.c_str(), backupPath().c_str()) < 0) {
        error = std::strerror(errno);
    }
    if (!error.empty()) {
        ::unlink(temporary.c_str());
        return backupPath() + ": " + error;
    }
    return {};
}

std::string ResolvConfDns::writeInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return failure(path, errno);
    }
    const std::string error = writeAll(fd, bytes);
    ::close(fd);
    return error.empty() ? "" : path + ": " + error;
}

std::string ResolvConfDns::apply(const std::string& interface,
                                 const std::vector<std::string>& servers) {
    if (servers.empty()) {
        return {};
    }
    // A backup already there is the system's own file from before this session (or from a
    // helper that died); keep it rather than saving our own rewrite over it.
    auto original = readWholeFile(backupPath());
    if (!original) {
        original = readWholeFile(path_);
        if (!original) {
            return failure(path_, errno != 0 ? errno : ENOENT);
        }
        if (auto error = saveBackup(*original); !error.empty()) {
            return error;
        }
    }
    std::string text = "# DNS of the " + interface + " tunnel; restored when the tunnel closes\n";
    for (const auto& server : servers) {
        text += "nameserver " + server + "\n";
    }
    std::istringstream lines(*original);
    for (std::string line; std::getline(lines, line);) {
        if (!startsWithNameserver(line)) {
            text += line + "\n";
        }
    }
    return writeInPlace(path_, text);
}

std::string ResolvConfDns::revert(const std::string&) {
    const auto saved = readWholeFile(backupPath());
    if (!saved) {
        return {};
    }
    if (auto error = writeInPlace(path_, *saved); !error.empty()) {
        return error;  // keep the backup for the next attempt
    }
    ::unlink(backupPath().c_str());
    return {};
}

void ResolvConfDns::cleanUpLeftovers() {
    revert("");
}

}  // namespace quorvane::helper::net
