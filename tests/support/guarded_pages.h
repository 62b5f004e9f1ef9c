// Inputs placed against memory that cannot be touched, so that a read past either end of an input
// faults at once instead of reading whatever lies next to it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

namespace filedigest::test {

// Whole pages that can be read and written, between a page before them and a page after them
// that cannot be touched at all.
class GuardedPages {
  public:
    // At least capacity bytes; nullptr when the pages cannot be had (errno says why).
    static std::unique_ptr<GuardedPages> map(std::size_t capacity);

    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;
    ~GuardedPages();

    // length bytes that end gap bytes before the page after them: right before it with no gap.
    std::span<unsigned char> ending_before_guard(std::size_t length, std::size_t gap = 0) const {
        return {begin_ + size_ - gap - length, length};
    }

    // length bytes that start gap bytes after the page before them: right after it with no gap.
    std::span<unsigned char> starting_after_guard(std::size_t length, std::size_t gap = 0) const {
        return {begin_ + gap, length};
    }

    std::size_t size() const { return size_; }

  private:
    GuardedPages(unsigned char* begin, std::size_t size) : begin_(begin), size_(size) {}

    unsigned char* begin_;  // the first page that can be touched
    std::size_t size_;
};

// Copies input against each guard of pages, with no gap and then with every gap short of `gaps`
// (so that with 64 it starts, and ends, at every alignment to a cache line), and calls
// check(placed, where) each time, where naming the placement. input.size() + gaps must fit.
template <typename Check>
void at_each_guard(const GuardedPages& pages, std::span<const unsigned char> input,
                   std::size_t gaps, Check check) {
    for (std::size_t gap = 0; gap < gaps; ++gap) {
        for (const bool before_guard : {true, false}) {
            const std::span<unsigned char> placed =
                before_guard ? pages.ending_before_guard(input.size(), gap)
                             : pages.starting_after_guard(input.size(), gap);
            std::copy(input.begin(), input.end(), placed.begin());
            check(std::span<const unsigned char>(placed),
                  before_guard ? "ending before the guard page" : "starting after the guard page");
        }
    }
}

}  // namespace filedigest::test
