// The facts of tests/data/known_answers.json, which the end-to-end tests read too: the eight
// algorithms in canonical order, with their names and published digests.
#pragma once

#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hashing/catalogue.h"

namespace filedigest::test {

struct KnownAnswer {
    hashing::HashAlgorithm algorithm;  // the place in the file
    std::string option_name;
    std::string display_name;
    std::string empty;  // digest of no bytes, lower-case hex in document order
    std::string abc;    // digest of the three bytes "abc"
};

inline void PrintTo(const KnownAnswer& answer, std::ostream* out) {
    *out << answer.option_name;
}

// A file that cannot be read ends the test program with the JSON library's message.
inline const std::vector<KnownAnswer>& known_answers() {
    static const std::vector<KnownAnswer> answers = [] {
        std::ifstream file(FILEDIGEST_TEST_DATA_DIR "/known_answers.json");
        const nlohmann::json document = nlohmann::json::parse(file);
        std::vector<KnownAnswer> read;
        for (const auto& entry : document.at("algorithms")) {
            read.push_back({static_cast<hashing::HashAlgorithm>(read.size()),
                            entry.at("option_name"), entry.at("display_name"), entry.at("empty"),
                            entry.at("abc")});
        }
        return read;
    }();
    return answers;
}

// A test name for an algorithm: its option name with the hyphen, which test names cannot hold,
// made an underscore.
inline std::string test_name(const KnownAnswer& answer) {
    std::string name = answer.option_name;
    for (char& unit : name) {
        if (unit == '-') {
            unit = '_';
        }
    }
    return name;
}

}  // namespace filedigest::test
