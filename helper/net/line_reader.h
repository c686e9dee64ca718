// Reads a file line by line with a bound on the length of a line, so that no file, whatever its
// size or shape, takes more memory than the bound and one buffer. Called from one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::helper::net {

class BoundedLineReader {
 public:
    enum class Next {
        Line,     // line holds the next line, without its line feed
        TooLong,  // the next line was longer than the bound; it was passed over, line is empty
        End,      // nothing is left
        Error,    // the read failed; errno says why
    };

    // fd stays the caller's, open while the reader is used.
    BoundedLineReader(int fd, size_t maxLine);

    // A last line without a line feed counts as a line.
    Next next(std::string& line);

 private:
    bool fill();

    int fd_;
    size_t maxLine_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool atEnd_ = false;
};

}  // namespace quorvane::helper::net
