// A body in the gzip format, for answers sent with "Content-Encoding: gzip".
#pragma once

#include <QByteArray>

namespace account_service {

QByteArray gzipped(const QByteArray& body);

}  // namespace account_service
