// The guard pages are mapped with no access at all, and stay mapped, so that no other mapping
// can take their place while the pages between them are in use.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "guarded_pages.h"

namespace filedigest::test {

std::unique_ptr<GuardedPages> GuardedPages::map(std::size_t capacity) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (capacity + page - 1) / page * page;
    void* const mapping =
        mmap(nullptr, size + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    auto* const begin = static_cast<unsigned char*>(mapping) + page;
    if (mprotect(begin, size, PROT_READ | PROT_WRITE) != 0) {
        const int error = errno;
        munmap(mapping, size + 2 * page);
        errno = error;
        return nullptr;
    }
    return std::unique_ptr<GuardedPages>(new GuardedPages(begin, size));
}

GuardedPages::~GuardedPages() {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    munmap(begin_ - page, size_ + 2 * page);
}

}  // namespace filedigest::test
