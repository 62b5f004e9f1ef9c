#include <blake3.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../support/cavp.h"
#include "../support/guarded_pages.h"
#include "../support/known_answers.h"
#include "hashing/catalogue.h"
#include "hashing/hash_sink.h"
#include "hashing/pass_parameters.h"

namespace filedigest::hashing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t block_size = hash_block_size;

using test::known_answers;
using test::KnownAnswer;

template <typename Register>
Bytes big_endian_bytes(Register value) {
    Bytes bytes;
    for (int byte = static_cast<int>(sizeof(Register)) - 1; byte >= 0; --byte) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
    }
    return bytes;
}

// The reflected CRC one bit at a time: start all ones, final complement.
template <typename Register>
Bytes crc_bitwise(Register reflected_polynomial, const Bytes& data) {
    Register crc = static_cast<Register>(~Register{0});
    for (const std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<Register>((crc >> 1) ^ reflected_polynomial)
                                 : static_cast<Register>(crc >> 1);
        }
    }
    return big_endian_bytes(static_cast<Register>(~crc));
}

// The digest by a route that shares nothing with the sink, where there is one: the libraries'
// one-shot functions and a bit-at-a-time CRC.
std::optional<Bytes> independent_digest(HashAlgorithm algorithm, const Bytes& data) {
    switch (algorithm) {
        case HashAlgorithm::Crc32:
            return crc_bitwise<std::uint32_t>(0xEDB88320u, data);
        case HashAlgorithm::Crc64:
            return crc_bitwise<std::uint64_t>(0xC96C5795D7870F42u, data);
        case HashAlgorithm::XxHash: {
            XXH64_canonical_t canonical;
            XXH64_canonicalFromHash(&canonical, XXH64(data.data(), data.size(), 0));
            return Bytes(std::begin(canonical.digest), std::end(canonical.digest));
        }
        case HashAlgorithm::Blake3: {
            blake3_hasher hasher;
            blake3_hasher_init(&hasher);
            blake3_hasher_update(&hasher, data.data(), data.size());
            Bytes digest(BLAKE3_OUT_LEN);
            blake3_hasher_finalize(&hasher, digest.data(), digest.size());
            return digest;
        }
        case HashAlgorithm::Sha3_256: {
            Bytes digest(EVP_MAX_MD_SIZE);
            unsigned int length = 0;
            if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha3_256(),
                           nullptr) != 1) {
                ADD_FAILURE() << "OpenSSL's one-shot SHA3-256 failed";
            }
            digest.resize(length);
            return digest;
        }
        default:
            return std::nullopt;
    }
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes random_bytes(std::mt19937_64& random, std::size_t count) {
    Bytes bytes(count);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

std::unique_ptr<HashSink> make_sink(HashAlgorithm algorithm) {
    auto sink = create_hash_sink(algorithm);
    if (!sink) {
        ADD_FAILURE() << sink.error().message;
        return nullptr;
    }
    return std::move(*sink);
}

Bytes finalized(HashSink& sink) {
    auto digest = sink.finalize();
    if (!digest) {
        ADD_FAILURE() << digest.error().message;
        return {};
    }
    return std::move(*digest);
}

// Feeds data in pieces of the given lengths and finalizes; every call must succeed.
Bytes digest_in_pieces(HashAlgorithm algorithm, const Bytes& data,
                       const std::vector<std::size_t>& pieces) {
    const std::unique_ptr<HashSink> sink = make_sink(algorithm);
    if (!sink) {
        return {};
    }
    std::size_t done = 0;
    for (const std::size_t piece : pieces) {
        const auto fed = sink->update(std::span(data).subspan(done, piece));
        EXPECT_TRUE(fed) << fed.error().message;
        done += piece;
    }
    EXPECT_EQ(done, data.size());
    return finalized(*sink);
}

Bytes digest_of(HashAlgorithm algorithm, const Bytes& data) {
    return digest_in_pieces(algorithm, data, {data.size()});
}

class HashSinkTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(HashSinkTest, FinalizedAtOnceGivesTheEmptyInputDigest) {
    const std::unique_ptr<HashSink> sink = make_sink(GetParam().algorithm);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(cavp::hex_of(finalized(*sink)), GetParam().empty);
}

TEST_P(HashSinkTest, ZeroLengthUpdatesGiveTheEmptyInputDigest) {
    const std::unique_ptr<HashSink> sink = make_sink(GetParam().algorithm);
    ASSERT_NE(sink, nullptr);
    const unsigned char byte = 0x61;
    ASSERT_TRUE(sink->update(std::span(&byte, 0)));
    ASSERT_TRUE(sink->update({}));
    EXPECT_EQ(cavp::hex_of(finalized(*sink)), GetParam().empty);
}

TEST_P(HashSinkTest, AbcGivesItsDigest) {
    EXPECT_EQ(cavp::hex_of(digest_of(GetParam().algorithm, bytes_of("abc"))), GetParam().abc);
}

// Sizes around the SHA-3 block (136), the BLAKE3 chunk (1024), the xxHash stripe (32) and the
// file pass's block; each is cut into pieces in several ways.
TEST_P(HashSinkTest, DigestDoesNotDependOnHowTheInputIsSplit) {
    const HashAlgorithm algorithm = GetParam().algorithm;
    std::mt19937_64 random(0xD16E57u + static_cast<std::uint64_t>(algorithm));
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
          std::size_t{135}, std::size_t{136}, std::size_t{137}, std::size_t{1023},
          std::size_t{1024}, std::size_t{1025}, block_size + 3}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const Bytes data = random_bytes(random, size);
        const Bytes whole = digest_of(algorithm, data);
        if (const std::optional<Bytes> expected = independent_digest(algorithm, data)) {
            EXPECT_EQ(cavp::hex_of(whole), cavp::hex_of(*expected));
        }

        std::vector<std::size_t> blocks(size / block_size, block_size);
        blocks.push_back(size % block_size);
        EXPECT_EQ(digest_in_pieces(algorithm, data, blocks), whole) << "1 MiB blocks";

        if (size <= 1025) {
            EXPECT_EQ(digest_in_pieces(algorithm, data, std::vector<std::size_t>(size, 1)), whole)
                << "single bytes";
        }

        // Empty pieces too, and on the large input pieces both smaller and larger than a block.
        std::uniform_int_distribution<std::size_t> piece(
            0, size > block_size ? 3 * block_size / 2 : 300);
        std::vector<std::size_t> pieces;
        for (std::size_t done = 0; done < size;) {
            pieces.push_back(std::min(piece(random), size - done));
            done += pieces.back();
        }
        EXPECT_EQ(digest_in_pieces(algorithm, data, pieces), whole) << "random pieces";
    }
}

// A sink that prepares blocks, given data as its one block, prepared first as the pass does.
Bytes digest_prepared(PreparingSink& sink, std::span<const unsigned char> data) {
    EXPECT_TRUE(sink.make_room_to_prepare(1, block_size));
    sink.prepare_block(0, 0, data);
    const auto fed = sink.update_prepared(0, data);
    EXPECT_TRUE(fed) << fed.error().message;
    return finalized(sink);
}

// Input right against a page that cannot be touched, after it or before it: a read beyond either
// end faults at once. Every length up to two BLAKE3 chunks and a cache line, which passes the
// SHA-2 and SHA-3 blocks and xxHash's stripes, right against each guard; then BLAKE3's trees of 4,
// 8 and 16 chunks and beyond the 16 it hashes at once, at every alignment to a cache line. The
// digest is the independent one where there is one; for SHA-2, whose sink is OpenSSL's own, the
// sink's digest of the same bytes in ordinary memory, since what is checked here is only that
// the placement changes nothing.
TEST_P(HashSinkTest, ReadsNothingBeyondEitherEndOfItsInput) {
    constexpr std::size_t alignments = 64;
    constexpr std::size_t every_length_up_to = 2 * 1024 + 64;
    constexpr std::size_t long_lengths[] = {4 * 1024 - 1,  4 * 1024 + 1,   8 * 1024 + 1,
                                            16 * 1024 - 1, 16 * 1024,      16 * 1024 + 1,
                                            17 * 1024 + 1, 32 * 1024 + 33, 64 * 1024 + 7};
    constexpr std::size_t longest = std::end(long_lengths)[-1];
    const HashAlgorithm algorithm = GetParam().algorithm;
    const auto pages = test::GuardedPages::map(longest + alignments);
    ASSERT_NE(pages, nullptr) << std::strerror(errno);
    std::mt19937_64 random(0x6A4D + static_cast<std::uint64_t>(algorithm));
    const Bytes data = random_bytes(random, longest);

    const auto check_length = [&](std::size_t length, std::size_t gaps) {
        const Bytes input(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
        const std::optional<Bytes> independent = independent_digest(algorithm, input);
        const std::string expected =
            cavp::hex_of(independent ? *independent : digest_of(algorithm, input));
        test::at_each_guard(*pages, input, gaps, [&](auto placed, const char* where) {
            const std::string place =
                std::to_string(length) + " bytes at " +
                std::to_string(reinterpret_cast<std::uintptr_t>(placed.data()) % alignments) +
                " past a cache line, " + where;
            const std::unique_ptr<HashSink> sink = make_sink(algorithm);
            ASSERT_NE(sink, nullptr);
            const auto fed = sink->update(placed);
            ASSERT_TRUE(fed) << fed.error().message;
            ASSERT_EQ(cavp::hex_of(finalized(*sink)), expected) << place;
            const std::unique_ptr<HashSink> preparing = make_sink(algorithm);
            if (auto* prepares = dynamic_cast<PreparingSink*>(preparing.get())) {
                ASSERT_EQ(cavp::hex_of(digest_prepared(*prepares, placed)), expected)
                    << place << ", prepared";
            }
        });
    };
    for (std::size_t length = 0; length <= every_length_up_to && !HasFailure(); ++length) {
        check_length(length, 1);
    }
    for (const std::size_t length : long_lengths) {
        if (HasFailure()) {
            return;
        }
        check_length(length, alignments);
    }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, HashSinkTest, ::testing::ValuesIn(known_answers()),
                         [](const auto& param_info) { return test_name(param_info.param); });

struct CavpFile {
    HashAlgorithm algorithm;
    std::string_view file;
};

void PrintTo(const CavpFile& test, std::ostream* out) {
    *out << test.file;
}

class Sha2SinkCavpTest : public ::testing::TestWithParam<CavpFile> {};

TEST_P(Sha2SinkCavpTest, EveryRecordGivesItsDigest) {
    std::vector<cavp::Record> records;
    std::string error;
    ASSERT_TRUE(cavp::read_file(cavp::vector_path(GetParam().file), records, error)) << error;
    cavp::expect_every_record(
        records, [](const Bytes& message) { return digest_of(GetParam().algorithm, message); });
}

INSTANTIATE_TEST_SUITE_P(
    NistVectors, Sha2SinkCavpTest,
    ::testing::Values(CavpFile{HashAlgorithm::Sha256, "SHA2/SHA256ShortMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha256, "SHA2/SHA256LongMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha384, "SHA2/SHA384ShortMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha384, "SHA2/SHA384LongMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha512, "SHA2/SHA512ShortMsg.rsp"},
                      CavpFile{HashAlgorithm::Sha512, "SHA2/SHA512LongMsg.rsp"}),
    [](const auto& param_info) {
        const std::string_view file = param_info.param.file;
        return std::string(file.substr(5, file.size() - 5 - 4));  // "SHA256ShortMsg"
    });

TEST(CreateHashSink, UnknownIdFails) {
    for (const std::int32_t id : {8, -1}) {
        SCOPED_TRACE(id);
        const auto sink = create_hash_sink(static_cast<HashAlgorithm>(id));
        ASSERT_FALSE(sink);
        EXPECT_EQ(sink.error().message, "Unknown hash algorithm");
    }
}

TEST(CreateHashSink, EverySinkStartsFresh) {
    for (const KnownAnswer& test : known_answers()) {
        SCOPED_TRACE(test.option_name);
        const std::unique_ptr<HashSink> fed = make_sink(test.algorithm);
        ASSERT_NE(fed, nullptr);
        ASSERT_TRUE(fed->update(bytes_of("abc")));
        const std::unique_ptr<HashSink> fresh = make_sink(test.algorithm);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(cavp::hex_of(finalized(*fresh)), test.empty);
        EXPECT_EQ(cavp::hex_of(finalized(*fed)), test.abc);
    }
}

// One update over more than 4 GiB, from an anonymous mapping that only ever reads as zero pages.
// A count cut to 32 bits on the way would hash the last three bytes alone. The expected value is
// coreutils' sha256sum of 4294967299 zero bytes (head -c 4294967299 /dev/zero | sha256sum).
TEST(Sha2HashSink, HashesASpanBeyond4GiBWhole) {
    constexpr std::size_t size = (std::size_t{1} << 32) + 3;
    const std::unique_ptr<HashSink> sink = make_sink(HashAlgorithm::Sha256);
    ASSERT_NE(sink, nullptr);
    void* const mapping =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED) << std::strerror(errno);
    const auto fed = sink->update(std::span(static_cast<const unsigned char*>(mapping), size));
    munmap(mapping, size);
    ASSERT_TRUE(fed);
    EXPECT_EQ(cavp::hex_of(finalized(*sink)),
              "930fa067940ff8d9f427e3a116b7598503c70ce7380d66ff65f8de33d558f7f3");
}

}  // namespace
}  // namespace filedigest::hashing
