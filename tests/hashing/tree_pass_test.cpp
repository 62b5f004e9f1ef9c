// Many files at once: each file's digests, or its failure, exactly as the single pass gives them
// for that file alone, whichever thread hashed it.
#include "hashing/tree_pass.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hashing/pass_parameters.h"

namespace filedigest::hashing {
namespace {

// A folder of the test's own, removed with the object.
class ScratchFolder {
  public:
    ScratchFolder()
        : path_(std::filesystem::temp_directory_path() /
                ("filedigest-tree-pass-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() { std::filesystem::remove_all(path_); }

    TreeFile write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return {file.string(), bytes.size()};
    }
    std::string path() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
    }
    return bytes;
}

TEST(HashTreeFiles, EachFileAsTheSinglePassHashesItAlone) {
    const ScratchFolder folder;
    const std::vector<HashAlgorithm> algorithms = {HashAlgorithm::Sha256, HashAlgorithm::Crc32,
                                                   HashAlgorithm::Blake3};
    std::vector<TreeFile> files;
    for (int i = 0; i < 24; ++i) {
        files.push_back(folder.write("small" + std::to_string(i),
                                     pattern(static_cast<std::size_t>(i) * 4099, char(i))));
    }
    files.insert(files.begin() + 5, folder.write("large", pattern(min_parallel_size + 12345, 'L')));
    files.push_back({folder.path() + "/absent", 3});
    files.push_back({folder.path(), 0});  // a folder: opened, it cannot be read as a file

    const std::vector<FileDigests> results = hash_tree_files(files, algorithms);
    ASSERT_EQ(results.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].location);
        const FileDigests alone = hash_file(files[i].location, algorithms);
        ASSERT_EQ(results[i].has_value(), alone.has_value());
        if (alone) {
            EXPECT_EQ(*results[i], *alone);
        } else {
            EXPECT_EQ(results[i].error().message, alone.error().message);
        }
    }
}

TEST(HashTreeFiles, NoFilesNoResults) {
    EXPECT_TRUE(hash_tree_files({}, {HashAlgorithm::Sha256}).empty());
}

TEST(HashTreeFiles, TheKnownAnswerOfAbc) {
    const ScratchFolder folder;
    const std::vector<FileDigests> results =
        hash_tree_files({folder.write("abc", "abc")}, {HashAlgorithm::Crc32});
    ASSERT_TRUE(results[0]) << results[0].error().message;
    EXPECT_EQ((*results[0])[0].digest, (Digest{0x35, 0x24, 0x41, 0xc2}));
}

}  // namespace
}  // namespace filedigest::hashing
