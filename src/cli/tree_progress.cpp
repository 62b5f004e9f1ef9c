/*
 * Builds and draws filedigest-tree's progress line. progress_text turns the done and listed counts
 * and the elapsed time into one line, with sizes in binary units and a remaining-time estimate at
 * the average rate so far. TreeProgressLine keeps the start time, the time of the last drawing,
 * the listed totals and the width now on the terminal. show redraws over the same line with a
 * carriage return, and erase blanks it. Callers erase before writing anything else to standard
 * error; the destructor erases too.
 */
#include "cli/tree_progress.h"

#include <array>
#include <cmath>

#include "platform/console.h"

namespace filedigest::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Nothing for a run shorter than this; then no more often than every redraw_interval.
constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto redraw_interval = std::chrono::milliseconds(250);

std::string one_decimal(double value) {
    // Rounds to whole tenths before splitting, so a carry lands in the integer part: 1.96 gives
    // 19.6, rounded to 20 tenths, which prints "2.0".
    const auto tenths = static_cast<std::uint64_t>(std::llround(value * 10));
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string size_text(double bytes) {
    constexpr std::array<const char*, 5> units = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Divides while a larger unit remains, stopping at TiB, where larger values keep growing
    // digits. For example, 1536 bytes becomes 1.5, printed "1.5 KiB". Values below 1024 stay in B
    // and print as whole numbers.
    while (bytes >= 1024 && unit + 1 < units.size()) {
        bytes /= 1024;
        ++unit;
    }
    return (unit == 0 ? std::to_string(static_cast<std::uint64_t>(bytes)) : one_decimal(bytes)) +
           " " + units[unit];
}

std::string two_digits(std::uint64_t value) {
    return (value < 10 ? "0" : "") + std::to_string(value);
}

// m:ss, or h:mm:ss from an hour.
std::string duration_text(std::uint64_t seconds) {
    const std::uint64_t minutes = seconds / 60;
    const std::string below_an_hour = ":" + two_digits(seconds % 60);
    if (minutes < 60) {
        return std::to_string(minutes) + below_an_hour;
    }
    return std::to_string(minutes / 60) + ":" + two_digits(minutes % 60) + below_an_hour;
}

}  // namespace

std::string progress_text(const hashing::TreeCounts& done, const hashing::TreeCounts& listed,
                          Clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(done.bytes) / seconds : 0;
    std::string text = std::to_string(done.files) + "/" + std::to_string(listed.files) +
                       " files, " + size_text(static_cast<double>(done.bytes)) + " of " +
                       size_text(static_cast<double>(listed.bytes)) + ", " + size_text(rate) +
                       "/s, ";
    // Before listed is called the listed totals are zero, so done usually exceeds them; this test
    // also keeps the unsigned subtraction below from wrapping.
    if (rate <= 0 || done.bytes > listed.bytes) {
        return text + "time left unknown";
    }
    const double left = static_cast<double>(listed.bytes - done.bytes) / rate;
    // Adding 0.5 before truncating rounds to the nearest second.
    return text + duration_text(static_cast<std::uint64_t>(left + 0.5)) + " left";
}

TreeProgressLine::TreeProgressLine(bool wanted)
    : shown_(wanted && platform::standard_error_is_terminal()), started_(Clock::now()) {}

void TreeProgressLine::listed(const hashing::TreeCounts& files) {
    listed_ = files;
}

void TreeProgressLine::show(const hashing::TreeCounts& done) {
    const Clock::time_point now = Clock::now();
    // The redraw interval applies only while a line is shown (width_ above 0). After erase, the
    // next call past the first second draws at once.
    if (!shown_ || now - started_ < quiet_start || (width_ > 0 && now - drawn_ < redraw_interval)) {
        return;
    }
    const std::string text = progress_text(done, listed_, now - started_);
    // Blanks over what a longer line before it left on the terminal.
    const std::size_t blanks = width_ > text.size() ? width_ - text.size() : 0;
    platform::write_standard_error("\r" + text + std::string(blanks, ' '));
    // The width keeps the padding, so it never shrinks while a line is up. A 50-character line
    // followed by 45 characters of text gets 5 blanks, and the width stays 50.
    width_ = text.size() + blanks;
    drawn_ = now;
}

void TreeProgressLine::erase() {
    if (width_ > 0) {
        platform::write_standard_error("\r" + std::string(width_, ' ') + "\r");
        width_ = 0;
    }
}

}  // namespace filedigest::cli
