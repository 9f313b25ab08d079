/*
 * Gathers bytes in line_ while size_ counts them, until a newline lets take() hand both over.
 */
#include "line_splitter.h"

#include <utility>

bool line_splitter::feed(char c) {
    if (c != '\n') {
        if (line_.size() <= MAX_LINE) line_ += c;
        ++size_;
        return false;
    }
    if (size_ <= MAX_LINE && !line_.empty() && line_.back() == '\r') {
        line_.pop_back();
        --size_;
    }
    return true;
}

bool line_splitter::finish() { return size_ > 0; }

std::string line_splitter::take(std::size_t* size) {
    if (size) *size = size_;
    size_ = 0;
    std::string line = std::move(line_);
    // A moved-from string has unspecified contents, so it is emptied explicitly.
    line_.clear();
    return line;
}
