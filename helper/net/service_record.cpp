#include "helper/net/service_record.h"

namespace quorvane::helper::net {

std::string serviceRecordPath(const std::string& runtimeDir, const std::string& service) {
    return runtimeDir + "/" + service;
}

std::string writeServiceRecord(const std::string& runtimeDir, const std::string& service,
                               const nlohmann::json& record) {
    const OwnDirectory dir(runtimeDir, OwnDirectory::Missing::Make);
    return writeServiceRecord(dir, service, record);
}

std::string writeServiceRecord(const OwnDirectory& dir, const std::string& service,
                               const nlohmann::json& record) {
    const std::string text = record.dump() + "\n";
    return dir.replaceFile(service, [&](int fd) { return writeAll(fd, text); });
}

std::vector<std::string> listServiceRecords(const std::string& runtimeDir) {
    const OwnDirectory dir(runtimeDir, OwnDirectory::Missing::Fine);
    return dir.names(
        [](const std::string& name) { return name.find(kServicePrefix) != std::string::npos; });
}

std::string removeServiceRecord(const std::string& runtimeDir, const std::string& service) {
    const OwnDirectory dir(runtimeDir, OwnDirectory::Missing::Fine);
    return dir.removeFile(service);
}

}  // namespace quorvane::helper::net
