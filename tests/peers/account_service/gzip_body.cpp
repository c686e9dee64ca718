/*
 * Compresses a whole body in memory with zlib in one call. An empty result means failure, since
 * even an empty body yields a gzip header and trailer.
 */
#include "gzip_body.h"

#include <zlib.h>

namespace account_service {

QByteArray gzipped(const QByteArray& body) {
    z_stream stream{};
    // 15 window bits, plus 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return {};
    }
    // deflateBound gives the largest possible output, so a single Z_FINISH call can complete; the
    // buffer is then cut to the bytes written.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(body.size()))),
                   '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}

}  // namespace account_service
