/*
 * Tests DocumentSink, which regroups appended pieces into blocks handed to take_block, and
 * publish_document, which writes a whole document to a target path. The publish tests look only at
 * the target's final bytes and the folder's names, so a leftover temporary file or a partly
 * written target shows as a failure. A file size limit makes a write fail midway, as a full disk
 * would.
 */
#include "output/publish.h"
#include "../support/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace filedigest::output {
namespace {

std::string contents(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Text of no meaning whose every piece differs from its neighbours, so that a piece lost, repeated
// or moved shows.
std::string numbered(std::size_t size, char first) {
    std::string text;
    // Appends the letter and a counter until the size is reached, then cuts: numbered(5, 'a')
    // builds "a0a1a2" and keeps "a0a1a"; a size of 0 gives empty text.
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += first;
        text += std::to_string(i);
    }
    text.resize(size);
    return text;
}

// Records each block the sink hands to its take_block override, so the test sees how the appended
// pieces were grouped.
class BlockRecorder final : public DocumentSink {
  public:
    std::vector<std::string> blocks;

  private:
    void take_block(std::string_view block) override { blocks.emplace_back(block); }
};

TEST(DocumentSink, HandsOnThePiecesInBlocksNoLargerThanABlockButForALargerPiece) {
    constexpr std::size_t block = DocumentSink::block_size;
    const std::vector<std::string> pieces = {"a",
                                             numbered(block - 1, 'b'),
                                             "c",
                                             numbered(3 * block, 'd'),
                                             numbered(block / 2, 'e'),
                                             numbered(block / 2, 'f'),
                                             numbered(block / 2, 'g'),
                                             ""};
    BlockRecorder sink;
    std::string whole;
    for (const std::string& piece : pieces) {
        sink.append(piece);
        whole += piece;
    }
    EXPECT_EQ(sink.blocks.size(), 4u);  // the last half block waits for more
    sink.finish();
    std::string joined;
    for (const std::string& each : sink.blocks) {
        joined += each;
    }
    EXPECT_EQ(joined, whole);
    // Traced: "a" and the block-1 "b" piece fill one block; "c" goes alone, as the 3-block "d"
    // piece would overflow it, and "d" goes whole; "e" and "f" fill a block; "g" waits for finish,
    // and the empty piece adds nothing.
    const std::vector<std::size_t> sizes = {block, 1, 3 * block, block, block / 2};
    ASSERT_EQ(sink.blocks.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sink.blocks[i].size(), sizes[i]) << i;
    }
}

TEST(PublishDocument, PutsAWritersPiecesInOrderWhateverTheirSizes) {
    constexpr std::size_t mebibyte = std::size_t{1} << 20;
    std::vector<std::string> pieces = {"",
                                       "head\n",
                                       numbered(mebibyte - 5, 'a'),
                                       "x",
                                       numbered(3 * mebibyte + 7, 'b'),
                                       numbered(mebibyte, 'c')};
    for (int i = 0; i < 20000; ++i) {
        // Lines of 0 to 96 digits plus a line feed, giving many small appends between the
        // mebibyte-sized pieces.
        pieces.push_back(numbered(static_cast<std::size_t>(i % 97), 'd') + "\n");
    }
    pieces.push_back(numbered(mebibyte - 1, 'e'));
    pieces.push_back("]}\n");
    std::string whole;
    for (const std::string& piece : pieces) {
        whole += piece;
    }
    const ScratchFolder folder("publish");
    const DocumentWriter write = [&pieces](DocumentSink& sink) {
        for (const std::string& piece : pieces) {
            sink.append(piece);
        }
    };
    const auto published = publish_document(write, folder.file("doc.json"));
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(contents(folder.file("doc.json")), whole);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"doc.json"});
}

// A file size limit with its signal ignored makes a write fail part way, as a full disk would.
class FileSizeLimit {
  public:
    // Saves the whole limit and ignores SIGXFSZ before lowering only the soft limit, so a write
    // past the size fails with an error rather than ending the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Puts the limit back before the handler, restoring both as they were before construction.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST(PublishDocument, AWriteThatFailsPartWayLeavesTheTargetAsItWasAndNoFile) {
    const ScratchFolder folder("publish");
    // A first publish gives the target known content for the failing publish to leave untouched.
    ASSERT_TRUE(publish_document(std::string("before\n"), folder.file("doc.json")));
    const std::string piece = numbered(1000, 'p');
    const DocumentWriter write = [&piece](DocumentSink& sink) {
        for (int i = 0; i < 5000; ++i) {
            sink.append(piece);
        }
    };
    Result<void> published;
    {
        // 2 << 20 is 2,097,152 bytes, while the writer appends 5000 pieces of 1000 bytes,
        // 5,000,000 in all. The limit is lifted when this scope ends, before the checks read any
        // files.
        const FileSizeLimit limit(2 << 20);
        published = publish_document(write, folder.file("doc.json"));
    }
    ASSERT_FALSE(published);
    // The message must start with the context "Publish output".
    EXPECT_EQ(published.error().message.rfind("Publish output", 0), 0u)
        << published.error().message;
    EXPECT_EQ(contents(folder.file("doc.json")), "before\n");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"doc.json"});
}

}  // namespace
}  // namespace filedigest::output
