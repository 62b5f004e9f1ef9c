// Many files at once: each file's digests, or its failure, exactly as the single pass gives them
// for that file alone, whichever thread hashed it; and only the file the walk listed, whatever
// took its name since.
#include "hashing/tree_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../support/scratch_folder.h"
#include "hashing/pass_parameters.h"
#include "platform/failure_texts.h"

namespace filedigest::hashing {
namespace {

std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 31 % 251));
    }
    return bytes;
}

// The tree below root, listed whole before anything is hashed.
platform::OsResult<platform::WalkedTree> walk_whole(const std::string& root) {
    auto tree = platform::open_walk_root(root);
    if (!tree) {
        return tree;
    }
    auto listed = platform::list_members(*tree, {}, [&tree](platform::WalkMember&& member) {
        tree->members.push_back(std::move(member));
    });
    if (!listed) {
        return unexpected(listed.error());
    }
    return tree;
}

platform::WalkedTree walked(const ScratchFolder& folder) {
    auto tree = walk_whole(folder.path());
    EXPECT_TRUE(tree);
    return std::move(*tree);
}

// The regular files of tree as the tree pass takes them.
std::vector<TreeFile> files_of(const platform::WalkedTree& tree) {
    std::vector<TreeFile> files;
    for (const platform::WalkMember& member : tree.members) {
        if (member.type == platform::MemberType::file) {
            files.push_back({member.path, member.size, member.identity});
        }
    }
    return files;
}

// A listing of files known beforehand, each found in turn. The listing is run before the call
// that takes it returns, so files need only outlive that call.
TreeListing listed_beforehand(const std::vector<TreeFile>& files) {
    return [&files](const TreeFileFound& found) {
        for (const TreeFile& file : files) {
            found(file);
        }
    };
}

TEST(HashTreeFiles, EachFileAsTheSinglePassHashesItAlone) {
    const ScratchFolder folder("tree-pass");
    const std::vector<HashAlgorithm> algorithms = {HashAlgorithm::Sha256, HashAlgorithm::Crc32,
                                                   HashAlgorithm::Blake3};
    for (int i = 0; i < 24; ++i) {
        folder.write((i % 3 == 0 ? "sub/small" : "small") + std::to_string(i),
                     pattern(static_cast<std::size_t>(i) * 4099, char(i)));
    }
    folder.write("sub/deeper/large", pattern(min_parallel_size + 12345, 'L'));
    const platform::WalkedTree tree = walked(folder);
    std::vector<TreeFile> files = files_of(tree);
    ASSERT_EQ(files.size(), 25u);
    files.push_back({"absent", 3, std::nullopt});
    files.push_back({"sub/absent/deeper", 3, std::nullopt});

    const std::vector<FileDigests> results =
        hash_tree_files(tree, listed_beforehand(files), algorithms);
    ASSERT_EQ(results.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        const FileDigests alone = hash_file((folder / files[i].path).string(), algorithms);
        ASSERT_EQ(results[i].has_value(), alone.has_value());
        if (alone) {
            EXPECT_EQ(*results[i], *alone);
        } else {
            EXPECT_EQ(results[i].error().message, alone.error().message);
        }
    }
}

// Files handed on by a walk still going on, some with pauses long enough for every other thread
// to run out of work and sleep, and a last few too few to wake one: each result in the order
// found, as the single pass gives it, and no thread left waiting.
TEST(HashTreeFiles, FilesFoundWhileTheWalkGoesOnEachAsTheSinglePassHashesIt) {
    const ScratchFolder folder("tree-pass");
    const std::vector<HashAlgorithm> algorithms = {HashAlgorithm::Sha256, HashAlgorithm::XxHash};
    for (int i = 0; i < 37; ++i) {
        folder.write("d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                     pattern(static_cast<std::size_t>(i) * 977, char(i)));
    }
    folder.write("d0/large", pattern(min_parallel_size + 1, 'L'));
    auto tree = platform::open_walk_root(folder.path());
    ASSERT_TRUE(tree);
    std::vector<std::string> found_paths;
    const TreeListing listing = [&](const TreeFileFound& found) {
        const auto listed = platform::list_members(*tree, {}, [&](platform::WalkMember&& member) {
            if (found_paths.size() % 5 == 4) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            found_paths.push_back(member.path);
            found({member.path, member.size, member.identity});
        });
        EXPECT_TRUE(listed);
    };
    const std::vector<FileDigests> results = hash_tree_files(*tree, listing, algorithms);
    ASSERT_EQ(found_paths.size(), 38u);
    ASSERT_EQ(results.size(), found_paths.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(found_paths[i]);
        const FileDigests alone = hash_file((folder / found_paths[i]).string(), algorithms);
        ASSERT_TRUE(results[i]) << results[i].error().message;
        ASSERT_TRUE(alone);
        EXPECT_EQ(*results[i], *alone);
    }
}

TEST(HashTreeFiles, NoFilesNoResults) {
    const ScratchFolder folder("tree-pass");
    EXPECT_TRUE(
        hash_tree_files(walked(folder), listed_beforehand({}), {HashAlgorithm::Sha256}).empty());
}

TEST(HashTreeFiles, TheKnownAnswerOfAbc) {
    const ScratchFolder folder("tree-pass");
    folder.write("abc", "abc");
    const platform::WalkedTree tree = walked(folder);
    const std::vector<FileDigests> results =
        hash_tree_files(tree, listed_beforehand(files_of(tree)), {HashAlgorithm::Crc32});
    ASSERT_TRUE(results[0]) << results[0].error().message;
    EXPECT_EQ((*results[0])[0].digest, (Digest{0x35, 0x24, 0x41, 0xc2}));
}

// Between the walk and the hashing, each listed file's name is given to something else; none of
// them is read as the file listed, and none blocks the pass.
TEST(HashTreeFiles, ANameTakenByAnotherFileSinceTheWalkIsNotFollowed) {
    const ScratchFolder folder("tree-pass");
    const std::string secret = "what the tree must not read";
    folder.write("outside/secret", secret);
    folder.write("tree/kept", "kept");
    const char* const swapped[] = {"renamed-over", "to-link", "to-fifo", "to-folder",
                                   "parent/to-link"};
    for (const char* name : swapped) {
        folder.write(std::string("tree/") + name, "listed");
    }
    auto tree = walk_whole((folder / "tree").string());
    ASSERT_TRUE(tree);
    const std::vector<TreeFile> files = files_of(*tree);
    ASSERT_EQ(files.size(), 6u);

    const auto at = [&folder](const std::string& name) { return folder / ("tree/" + name); };
    folder.write("replacement", "listed");
    std::filesystem::rename(folder / "replacement", at("renamed-over"));
    std::filesystem::remove(at("to-link"));
    std::filesystem::create_symlink(folder / "outside/secret", at("to-link"));
    std::filesystem::remove(at("to-fifo"));
    ASSERT_EQ(mkfifo(at("to-fifo").c_str(), 0600), 0);
    std::filesystem::remove(at("to-folder"));
    std::filesystem::create_directory(at("to-folder"));
    std::filesystem::rename(at("parent"), folder / "parent-moved");
    std::filesystem::create_directory_symlink(folder / "outside", at("parent"));
    std::filesystem::copy_file(folder / "outside/secret", folder / "outside/to-link");

    const std::vector<FileDigests> results =
        hash_tree_files(*tree, listed_beforehand(files), {HashAlgorithm::Crc32});
    const std::string replaced = platform::input_replaced_text;
    const std::string a_link = "CreateFileW failed: Too many levels of symbolic links";
    const std::string through_link = "CreateFileW failed: Not a directory";
    const std::map<std::string, std::string> expected = {{"renamed-over", replaced},
                                                         {"to-link", a_link},
                                                         {"to-fifo", replaced},
                                                         {"to-folder", replaced},
                                                         {"parent/to-link", through_link}};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        if (files[i].path == "kept") {
            EXPECT_TRUE(results[i]);
            continue;
        }
        ASSERT_FALSE(results[i]);
        EXPECT_EQ(results[i].error().message, expected.at(files[i].path));
    }
}

TEST(HashTreeFiles, ProgressIsToldOnTheCallingThreadAlone) {
    const ScratchFolder folder("tree-pass");
    std::uint64_t bytes = 0;
    for (int i = 0; i < 40; ++i) {
        folder.write("file" + std::to_string(i), pattern(static_cast<std::size_t>(i) * 1000, 'p'));
        bytes += static_cast<std::uint64_t>(i) * 1000;
    }
    folder.write("large", pattern(min_parallel_size, 'q'));
    bytes += min_parallel_size;
    const platform::WalkedTree tree = walked(folder);
    const std::vector<TreeFile> files = files_of(tree);
    const std::thread::id calling = std::this_thread::get_id();
    std::vector<TreeCounts> told;
    hash_tree_files(tree, listed_beforehand(files), {HashAlgorithm::Sha256},
                    [&](const TreeCounts& counts) {
                        EXPECT_EQ(std::this_thread::get_id(), calling);
                        told.push_back(counts);
                    });
    ASSERT_FALSE(told.empty());
    // The large file is hashed last, on the calling thread, after every small one.
    EXPECT_EQ(told.back().files, files.size());
    EXPECT_EQ(told.back().bytes, bytes);
    for (std::size_t i = 1; i < told.size(); ++i) {
        EXPECT_LT(told[i - 1].files, told[i].files);
        EXPECT_LE(told[i - 1].bytes, told[i].bytes);
    }
}

}  // namespace
}  // namespace filedigest::hashing
