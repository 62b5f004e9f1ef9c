// filedigest-tree's progress for a person watching: one line on standard error, redrawn in place
// while a tree is hashed, when standard error is a terminal and the run takes more than a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hashing/tree_pass.h"

namespace filedigest::cli {

// "3/10 files, 1.5 MiB of 4.0 MiB, 12.0 MiB/s, 0:01 left": what is done out of what was listed,
// the rate since the run began (files are hashed while the tree is still listed), and the time
// left at that rate.
std::string progress_text(const hashing::TreeCounts& done, const hashing::TreeCounts& listed,
                          std::chrono::steady_clock::duration elapsed);

class TreeProgressLine {
  public:
    // wanted: false for --quiet. The clock starts here, before the tree is listed.
    explicit TreeProgressLine(bool wanted);
    TreeProgressLine(const TreeProgressLine&) = delete;
    TreeProgressLine& operator=(const TreeProgressLine&) = delete;
    ~TreeProgressLine() { erase(); }

    // What is to be hashed, once the tree has been listed.
    void listed(const hashing::TreeCounts& files);

    // Redraws the line when the run has lasted a moment and the last drawing is old enough.
    void show(const hashing::TreeCounts& done);

    // Takes the line away, so that whatever is written next starts on a clean line.
    void erase();

  private:
    bool shown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawn_;
    hashing::TreeCounts listed_;
    std::size_t width_ = 0;  // of the line on the terminal; 0 when none is
};

}  // namespace filedigest::cli
