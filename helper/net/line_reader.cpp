/*
 * Splits a descriptor's bytes into lines through one fixed buffer. next consumes what lies between
 * begin_ and end_ and calls fill only when the two meet, so a line may span several reads. Once a
 * read gives zero bytes, atEnd_ stays set and the descriptor is not read again.
 */
#include "helper/net/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::helper::net {

namespace {

constexpr size_t kReadBytes = 64 * 1024;

}  // namespace

BoundedLineReader::BoundedLineReader(int fd, size_t maxLine)
    : fd_(fd), maxLine_(maxLine), buffer_(kReadBytes) {}

bool BoundedLineReader::fill() {
    begin_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got >= 0) {
            end_ = static_cast<size_t>(got);
            atEnd_ = got == 0;
            return true;
        }
        // A read broken off by a signal is tried again; other errors reach the caller with errno
        // intact.
        if (errno != EINTR) {
            return false;
        }
    }
}

BoundedLineReader::Next BoundedLineReader::next(std::string& line) {
    line.clear();
    bool started = false;
    bool tooLong = false;
    for (;;) {
        if (begin_ == end_) {
            if (!atEnd_ && !fill()) {
                return Next::Error;
            }
            if (atEnd_) {
                if (!started) {
                    return Next::End;
                }
                return tooLong ? Next::TooLong : Next::Line;
            }
        }
        started = true;
        const char* start = buffer_.data() + begin_;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
        const size_t length = feed != nullptr ? static_cast<size_t>(feed - start) : end_ - begin_;
        // The bound is inclusive: with maxLine_ 5, "hello" fits and "hello!" does not. After that,
        // bytes are consumed but not stored until the line feed, so the next call starts on a
        // fresh line.
        if (!tooLong && line.size() + length <= maxLine_) {
            line.append(start, length);
        } else if (!tooLong) {
            tooLong = true;
            line.clear();
        }
        begin_ += length;
        if (feed != nullptr) {
            ++begin_;
            return tooLong ? Next::TooLong : Next::Line;
        }
    }
}

}  // namespace quorvane::helper::net
