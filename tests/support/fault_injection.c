/* Preloaded into the tool by the end-to-end tests to make chosen calls into the C library, OpenSSL
 * and xxHash fail or misbehave, so that failure paths no real situation reaches on demand can be
 * driven from a test.
 *
 * FILEDIGEST_FAULTS holds rules separated by ';', each "call:action[:n]": the n-th call (default 1)
 * of that call does the action. Only calls the tool could make on its own files are counted: read
 * (and pread, counted with it as "read"), write and fstat on descriptors above 2, every open,
 * fsync and readdir (readdir64 counted with it), and every call of the library functions; the
 * kernel's own files under /proc and /sys (what the tool reads to count the processors it may
 * use), and the calls on their descriptors, are left alone. Actions:
 *   an errno name (EIO, ENOSPC, EINTR, ...)  open read write fstat fsync rename: fail with it;
 *                                             readdir: end the listing with it;
 *                                             pthread_create: refuse the thread with it
 *   short                                     read write: transfer half of what was asked (>= 1)
 *   zero                                      write: report 0 bytes written
 *   pause                                     fsync: log the call as "fsync -> paused", then
 *                                             wait up to 60 s (a second more after a handled
 *                                             signal) before flushing: a signal sent once the
 *                                             line is in the log arrives while the file is open
 *   append | mtime | atime | chmod            read: first append a byte through another
 *                                             descriptor, move only the last-write or only the
 *                                             last-access time by one second, or flip the group's
 *                                             write permission; then read
 *   fail                                      SHA_Init, SHA_Update, SHA_Final (each counting the
 *                                             SHA256_, SHA384_ and SHA512_ forms together),
 *                                             XXH64_createState, XXH64_update: report failure
 *
 * FILEDIGEST_FAULT_LOG, when set, names a file that gets one line per counted call, such as
 * "read 1048576 -> 1048576" or "pread 1048576 at 2097152 -> 1048576", with " [injected]" on the
 * calls a rule changed.
 *
 * A rule that cannot be parsed ends the process with status 125, so that a typing error in a test
 * fails it instead of silently injecting nothing.
 *
 * Calls may come from several threads at once; each is counted once, and every log line is written
 * whole. A test inside the process (the unit tests, preloaded) replaces the rules and restarts the
 * counts through fault_injection_set_rules, while no other thread makes a counted call. */

#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

/* Declared here rather than through the libraries' headers: only the calling convention matters,
 * and the library builds without either package's development files. */
int SHA256_Init(void* context);
int SHA256_Update(void* context, const void* data, size_t count);
int SHA256_Final(unsigned char* digest, void* context);
int SHA384_Init(void* context);
int SHA384_Update(void* context, const void* data, size_t count);
int SHA384_Final(unsigned char* digest, void* context);
int SHA512_Init(void* context);
int SHA512_Update(void* context, const void* data, size_t count);
int SHA512_Final(unsigned char* digest, void* context);
void* XXH64_createState(void);
int XXH64_update(void* state, const void* input, size_t length);

enum { xxh_error = 1 };

enum call {
    OPEN,
    READ,
    WRITE,
    FSTAT,
    FSYNC,
    RENAME,
    READDIR,
    THREAD_CREATE,
    SHA_INIT,
    SHA_UPDATE,
    SHA_FINAL,
    XXH_CREATE,
    XXH_UPDATE,
    CALL_COUNT
};

static const char* const call_names[CALL_COUNT] = {
    "open",         "read",           "write",    "fstat",      "fsync",     "rename",
    "readdir",      "pthread_create", "SHA_Init", "SHA_Update", "SHA_Final", "XXH64_createState",
    "XXH64_update",
};

#define BIT(call) (1u << (call))
#define OS_CALLS                                                                                 \
    (BIT(OPEN) | BIT(READ) | BIT(WRITE) | BIT(FSTAT) | BIT(FSYNC) | BIT(RENAME) | BIT(READDIR) | \
     BIT(THREAD_CREATE))
#define LIBRARY_CALLS \
    (BIT(SHA_INIT) | BIT(SHA_UPDATE) | BIT(SHA_FINAL) | BIT(XXH_CREATE) | BIT(XXH_UPDATE))

enum action { FAIL_WITH_ERRNO, FAIL, SHORT, ZERO, PAUSE, APPEND, MTIME, ATIME, CHMOD };

static const struct {
    const char* name;
    enum action action;
    unsigned calls;
} named_actions[] = {
    {"fail", FAIL, LIBRARY_CALLS}, {"short", SHORT, BIT(READ) | BIT(WRITE)},
    {"zero", ZERO, BIT(WRITE)},    {"pause", PAUSE, BIT(FSYNC)},
    {"append", APPEND, BIT(READ)}, {"mtime", MTIME, BIT(READ)},
    {"atime", ATIME, BIT(READ)},   {"chmod", CHMOD, BIT(READ)},
};

#define ERRNO_ENTRY(name) \
    { #name, name }
static const struct {
    const char* name;
    int value;
} errno_names[] = {
    ERRNO_ENTRY(EPERM), ERRNO_ENTRY(ENOENT), ERRNO_ENTRY(EINTR),     ERRNO_ENTRY(EIO),
    ERRNO_ENTRY(EBADF), ERRNO_ENTRY(ENOMEM), ERRNO_ENTRY(EACCES),    ERRNO_ENTRY(EEXIST),
    ERRNO_ENTRY(EXDEV), ERRNO_ENTRY(EISDIR), ERRNO_ENTRY(EINVAL),    ERRNO_ENTRY(EMFILE),
    ERRNO_ENTRY(EFBIG), ERRNO_ENTRY(ENOSPC), ERRNO_ENTRY(EROFS),     ERRNO_ENTRY(EDQUOT),
    ERRNO_ENTRY(EBUSY), ERRNO_ENTRY(ESTALE), ERRNO_ENTRY(EOVERFLOW), ERRNO_ENTRY(EAGAIN),
};

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

struct rule {
    enum call call;
    enum action action;
    int error;
    unsigned long nth;
};

static struct rule rules[64];
static size_t rule_count;
static unsigned long call_counts[CALL_COUNT];
static pthread_once_t initialised = PTHREAD_ONCE_INIT;
static int log_descriptor = -1;

/* Descriptors of the kernel's files that the tool has open, whose calls are not counted. */
enum { tracked_descriptors = 1024 };
static unsigned char kernel_file[tracked_descriptors];

static void* resolve(const char* name);

/* The next definition of a function we shadow, looked up once (by whichever thread gets there
 * first; they all find the same one). */
#define REAL(name)                                                                 \
    ({                                                                             \
        static __typeof__(&name) real_##name;                                      \
        __typeof__(&name) found = __atomic_load_n(&real_##name, __ATOMIC_ACQUIRE); \
        if (found == NULL) {                                                       \
            found = (__typeof__(&name))resolve(#name);                             \
            __atomic_store_n(&real_##name, found, __ATOMIC_RELEASE);               \
        }                                                                          \
        found;                                                                     \
    })

static void die(const char* what, const char* detail) {
    char line[512];
    int length = snprintf(line, sizeof line, "fault_injection: %s: %s\n", what, detail);
    if (length > (int)sizeof line - 1)
        length = (int)sizeof line - 1;
    if (length > 0) {
        ssize_t (*real_write)(int, const void*, size_t) = dlsym(RTLD_NEXT, "write");
        if (real_write != NULL)
            real_write(STDERR_FILENO, line, (size_t)length);
    }
    _exit(125);
}

static void* resolve(const char* name) {
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL)
        die("no next definition of", name);
    return symbol;
}

static const char* errno_name(int value) {
    for (size_t i = 0; i < COUNT_OF(errno_names); ++i) {
        if (errno_names[i].value == value)
            return errno_names[i].name;
    }
    return "?";
}

static void parse_rule(char* text) {
    char* saved = NULL;
    const char* call_name = strtok_r(text, ":", &saved);
    const char* action_name = strtok_r(NULL, ":", &saved);
    const char* nth_text = strtok_r(NULL, ":", &saved);
    if (call_name == NULL || action_name == NULL || strtok_r(NULL, ":", &saved) != NULL) {
        die("malformed rule", text);
    }
    if (rule_count == COUNT_OF(rules))
        die("too many rules at", call_name);
    struct rule* rule = &rules[rule_count];
    rule->call = CALL_COUNT;
    for (int call = 0; call < CALL_COUNT; ++call) {
        if (strcmp(call_names[call], call_name) == 0)
            rule->call = (enum call)call;
    }
    if (rule->call == CALL_COUNT)
        die("unknown call", call_name);

    unsigned allowed = 0;
    for (size_t i = 0; i < COUNT_OF(named_actions) && allowed == 0; ++i) {
        if (strcmp(named_actions[i].name, action_name) == 0) {
            rule->action = named_actions[i].action;
            allowed = named_actions[i].calls;
        }
    }
    for (size_t i = 0; i < COUNT_OF(errno_names) && allowed == 0; ++i) {
        if (strcmp(errno_names[i].name, action_name) == 0) {
            rule->action = FAIL_WITH_ERRNO;
            rule->error = errno_names[i].value;
            allowed = OS_CALLS;
        }
    }
    if ((allowed & BIT(rule->call)) == 0)
        die("action not available for this call", action_name);

    rule->nth = 1;
    if (nth_text != NULL) {
        char* end = NULL;
        rule->nth = strtoul(nth_text, &end, 10);
        if (*end != '\0' || rule->nth == 0)
            die("bad call number", nth_text);
    }
    ++rule_count;
}

static void parse_rules(const char* faults) {
    static char copy[4096];
    if (strlen(faults) >= sizeof copy)
        die("FILEDIGEST_FAULTS too long", "");
    strcpy(copy, faults);
    char* saved = NULL;
    for (char* text = strtok_r(copy, ";", &saved); text != NULL;
         text = strtok_r(NULL, ";", &saved)) {
        parse_rule(text);
    }
}

static void read_environment(void) {
    const char* faults = getenv("FILEDIGEST_FAULTS");
    if (faults != NULL)
        parse_rules(faults);
    const char* log_path = getenv("FILEDIGEST_FAULT_LOG");
    if (log_path != NULL && *log_path != '\0') {
        log_descriptor = REAL(open)(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log_descriptor < 0)
            die("cannot open the log", log_path);
    }
}

static void initialise(void) {
    pthread_once(&initialised, read_environment);
}

__attribute__((visibility("default"))) void fault_injection_set_rules(const char* faults) {
    initialise();
    rule_count = 0;
    for (int call = 0; call < CALL_COUNT; ++call) {
        __atomic_store_n(&call_counts[call], 0, __ATOMIC_SEQ_CST);
    }
    parse_rules(faults);
}

/* Counts the call and returns the rule meant for this one, if any. */
static const struct rule* fault_for(enum call call) {
    initialise();
    const unsigned long nth = __atomic_add_fetch(&call_counts[call], 1, __ATOMIC_SEQ_CST);
    for (size_t i = 0; i < rule_count; ++i) {
        if (rules[i].call == call && rules[i].nth == nth)
            return &rules[i];
    }
    return NULL;
}

__attribute__((format(printf, 2, 3))) static void log_call(const struct rule* rule,
                                                           const char* format, ...) {
    if (log_descriptor < 0)
        return;
    const int saved_errno = errno;
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line - 16, format, arguments);
    va_end(arguments);
    if (length < 0)
        length = 0;
    if ((size_t)length >= sizeof line - 16)
        length = (int)(sizeof line - 17);
    length += snprintf(line + length, 16, "%s\n", rule != NULL ? " [injected]" : "");
    REAL(write)(log_descriptor, line, (size_t)length);
    errno = saved_errno;
}

/* "-> 12" for a success, "-> -1 EIO" for a failure. */
static const char* outcome(long result, int error, char* text, size_t size) {
    if (result < 0) {
        snprintf(text, size, "%ld %s", result, errno_name(error));
    } else {
        snprintf(text, size, "%ld", result);
    }
    return text;
}

static long fail_with(int error) {
    errno = error;
    return -1;
}

static size_t shortened(size_t count) {
    return count > 1 ? count / 2 : count;
}

/* What a concurrent writer would do to the input between two of the tool's reads. */
static void disturb_input(int descriptor, enum action action) {
    if (action == APPEND) {
        char path[64];
        snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
        const int writer = REAL(open)(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (writer < 0 || REAL(write)(writer, "+", 1) != 1)
            die("cannot append to", path);
        close(writer);
        return;
    }
    struct stat info;
    if (REAL(fstat)(descriptor, &info) != 0)
        die("cannot inspect the input", "fstat");
    if (action == CHMOD) {
        if (fchmod(descriptor, (info.st_mode & 07777) ^ S_IWGRP) != 0)
            die("cannot change the permissions of the input", "fchmod");
        return;
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    const int which = action == MTIME ? 1 : 0;
    times[which] = action == MTIME ? info.st_mtim : info.st_atim;
    times[which].tv_sec += 1;
    if (futimens(descriptor, times) != 0)
        die("cannot move a time of the input", "futimens");
}

static int is_kernel_file(int descriptor) {
    return descriptor >= 0 && descriptor < tracked_descriptors &&
           __atomic_load_n(&kernel_file[descriptor], __ATOMIC_ACQUIRE);
}

static void mark_kernel_file(int descriptor, int kernel) {
    if (descriptor >= 0 && descriptor < tracked_descriptors) {
        __atomic_store_n(&kernel_file[descriptor], (unsigned char)kernel, __ATOMIC_RELEASE);
    }
}

static int counted_read(int descriptor) {
    return descriptor > STDERR_FILENO && !is_kernel_file(descriptor);
}

/* What the rule of a read or pread does before the system reads: 0 when it fails the call (errno
 * set); otherwise the count to ask the system for. */
static int rule_lets_read(const struct rule* rule, int descriptor, size_t* count) {
    if (rule == NULL)
        return 1;
    if (rule->action == FAIL_WITH_ERRNO) {
        fail_with(rule->error);
        return 0;
    }
    if (rule->action == SHORT) {
        *count = shortened(*count);
    } else {
        disturb_input(descriptor, rule->action);
    }
    return 1;
}

ssize_t read(int descriptor, void* buffer, size_t count) {
    if (!counted_read(descriptor)) {
        return REAL(read)(descriptor, buffer, count);
    }
    const struct rule* rule = fault_for(READ);
    size_t asked = count;
    const ssize_t result =
        rule_lets_read(rule, descriptor, &asked) ? REAL(read)(descriptor, buffer, asked) : -1;
    char text[32];
    log_call(rule, "read %zu -> %s", count, outcome(result, errno, text, sizeof text));
    return result;
}

static ssize_t faulty_pread(int descriptor, void* buffer, size_t count, off_t offset) {
    if (!counted_read(descriptor)) {
        return REAL(pread)(descriptor, buffer, count, offset);
    }
    const struct rule* rule = fault_for(READ);
    size_t asked = count;
    const ssize_t result = rule_lets_read(rule, descriptor, &asked)
                               ? REAL(pread)(descriptor, buffer, asked, offset)
                               : -1;
    char text[32];
    log_call(rule, "pread %zu at %lld -> %s", count, (long long)offset,
             outcome(result, errno, text, sizeof text));
    return result;
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
    return faulty_pread(descriptor, buffer, count, offset);
}

/* The same call on 64-bit Linux; shadowed too in case a build calls this name. */
ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset) {
    return faulty_pread(descriptor, buffer, count, (off_t)offset);
}

ssize_t write(int descriptor, const void* data, size_t count) {
    if (descriptor <= STDERR_FILENO)
        return REAL(write)(descriptor, data, count);
    const struct rule* rule = fault_for(WRITE);
    ssize_t result;
    if (rule == NULL) {
        result = REAL(write)(descriptor, data, count);
    } else if (rule->action == FAIL_WITH_ERRNO) {
        result = fail_with(rule->error);
    } else if (rule->action == ZERO) {
        result = 0;
    } else {
        result = REAL(write)(descriptor, data, shortened(count));
    }
    char text[32];
    log_call(rule, "write %zu -> %s", count, outcome(result, errno, text, sizeof text));
    return result;
}

static int faulty_fstat(int descriptor, struct stat* info) {
    if (descriptor <= STDERR_FILENO || is_kernel_file(descriptor)) {
        return REAL(fstat)(descriptor, info);
    }
    const struct rule* rule = fault_for(FSTAT);
    const int result = rule != NULL ? (int)fail_with(rule->error) : REAL(fstat)(descriptor, info);
    char text[32];
    log_call(rule, "fstat -> %s", outcome(result, errno, text, sizeof text));
    return result;
}

int fstat(int descriptor, struct stat* info) {
    return faulty_fstat(descriptor, info);
}

/* The same structure on 64-bit Linux; shadowed too in case a build calls this name. */
int fstat64(int descriptor, struct stat64* info) {
    return faulty_fstat(descriptor, (struct stat*)info);
}

/* Long enough for any test to act, short enough that a forgotten pause ends on its own. After a
 * handled signal the flush still waits a second, so that a handler the signal started on a thread
 * of its own (Wine runs a console control handler so) is under way before the flush returns. */
static void pause_for_a_signal(const struct rule* rule) {
    log_call(rule, "fsync -> paused");
    struct timespec wait = {60, 0};
    if (nanosleep(&wait, NULL) == 0)
        return;
    struct timespec grace = {1, 0};
    while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
    }
}

int fsync(int descriptor) {
    const struct rule* rule = fault_for(FSYNC);
    if (rule != NULL && rule->action == PAUSE) {
        pause_for_a_signal(rule);
        rule = NULL;
    }
    const int result = rule != NULL ? (int)fail_with(rule->error) : REAL(fsync)(descriptor);
    char text[32];
    log_call(rule, "fsync -> %s", outcome(result, errno, text, sizeof text));
    return result;
}

int rename(const char* source, const char* target) {
    const struct rule* rule = fault_for(RENAME);
    const int result = rule != NULL ? (int)fail_with(rule->error) : REAL(rename)(source, target);
    char text[32];
    log_call(rule, "rename %s %s -> %s", source, target, outcome(result, errno, text, sizeof text));
    return result;
}

static struct dirent* faulty_readdir(DIR* folder, struct dirent* (*real)(DIR*)) {
    const struct rule* rule = fault_for(READDIR);
    struct dirent* entry = NULL;
    if (rule != NULL) {
        errno = rule->error;
    } else {
        entry = real(folder);
    }
    log_call(rule, "readdir -> %s", entry != NULL ? entry->d_name : "end");
    return entry;
}

struct dirent* readdir(DIR* folder) {
    return faulty_readdir(folder, REAL(readdir));
}

/* The same call on 64-bit Linux; shadowed too in case a build calls this name. */
struct dirent64* readdir64(DIR* folder) {
    return (struct dirent64*)faulty_readdir(folder, (struct dirent * (*)(DIR*)) REAL(readdir64));
}

static int names_kernel_file(const char* path) {
    return strncmp(path, "/proc/", 6) == 0 || strncmp(path, "/sys/", 5) == 0;
}

static int faulty_open(int directory, const char* path, int flags, mode_t mode) {
    if (names_kernel_file(path)) {
        const int result = REAL(openat)(directory, path, flags, mode);
        mark_kernel_file(result, 1);
        return result;
    }
    const struct rule* rule = fault_for(OPEN);
    const int result =
        rule != NULL ? (int)fail_with(rule->error) : REAL(openat)(directory, path, flags, mode);
    char text[32];
    log_call(rule, "open %s -> %s", path, outcome(result, errno, text, sizeof text));
    return result;
}

static int needs_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

/* The four spellings of open that a program or library may call; all count as "open". */
#define MODE_OF(flags, mode)                   \
    mode_t mode = 0;                           \
    if (needs_mode(flags)) {                   \
        va_list arguments;                     \
        va_start(arguments, flags);            \
        mode = (mode_t)va_arg(arguments, int); \
        va_end(arguments);                     \
    }

int open(const char* path, int flags, ...) {
    MODE_OF(flags, mode);
    return faulty_open(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    MODE_OF(flags, mode);
    return faulty_open(AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    MODE_OF(flags, mode);
    return faulty_open(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    MODE_OF(flags, mode);
    return faulty_open(directory, path, flags, mode);
}

int close(int descriptor) {
    mark_kernel_file(descriptor, 0);
    return REAL(close)(descriptor);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    const struct rule* rule = fault_for(THREAD_CREATE);
    const int result =
        rule != NULL ? rule->error : REAL(pthread_create)(thread, attributes, start, argument);
    log_call(rule, "pthread_create -> %s", result == 0 ? "0" : errno_name(result));
    return result;
}

/* OpenSSL's direct SHA-2 functions, for the three sizes alike; a context is opaque here. */
#define SHA2_FAULTS(bits)                                                                     \
    int SHA##bits##_Init(void* context) {                                                     \
        const struct rule* rule = fault_for(SHA_INIT);                                        \
        const int result = rule != NULL ? 0 : REAL(SHA##bits##_Init)(context);                \
        log_call(rule, "SHA" #bits "_Init -> %d", result);                                    \
        return result;                                                                        \
    }                                                                                         \
    int SHA##bits##_Update(void* context, const void* data, size_t count) {                   \
        const struct rule* rule = fault_for(SHA_UPDATE);                                      \
        const int result = rule != NULL ? 0 : REAL(SHA##bits##_Update)(context, data, count); \
        log_call(rule, "SHA" #bits "_Update %zu -> %d", count, result);                       \
        return result;                                                                        \
    }                                                                                         \
    int SHA##bits##_Final(unsigned char* digest, void* context) {                             \
        const struct rule* rule = fault_for(SHA_FINAL);                                       \
        const int result = rule != NULL ? 0 : REAL(SHA##bits##_Final)(digest, context);       \
        log_call(rule, "SHA" #bits "_Final -> %d", result);                                   \
        return result;                                                                        \
    }

SHA2_FAULTS(256)
SHA2_FAULTS(384)
SHA2_FAULTS(512)

void* XXH64_createState(void) {
    const struct rule* rule = fault_for(XXH_CREATE);
    void* result = rule != NULL ? NULL : REAL(XXH64_createState)();
    log_call(rule, "XXH64_createState -> %s", result != NULL ? "ok" : "NULL");
    return result;
}

int XXH64_update(void* state, const void* input, size_t length) {
    const struct rule* rule = fault_for(XXH_UPDATE);
    const int result = rule != NULL ? xxh_error : REAL(XXH64_update)(state, input, length);
    log_call(rule, "XXH64_update %zu -> %d", length, result);
    return result;
}
